/*
 * Implements TTasksLink on a TNameLink that watches the tasks service's name, listens for its
 * Changed signal with a gap of ChangedGapMs, and passes state changes and coalesced signals to the
 * owner's callbacks. Each read or removal is an asynchronous call parented to a QObject under the
 * link's Ops object, so deleting that object drops its calls and their callbacks. ReadAll asks
 * GetCount first, then asks for pages with at most MaxPagesInFlight GetItems calls outstanding,
 * storing each page by its index so the result keeps list order. The owner holds the shared bus
 * link's asynchronous use for its whole life.
 */
#include "unDBusTasksLink.h"

#include "unDBusLinkPrivate.h"
#include "unDBusNameLink.h"
#include "zemTasksService.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace zem::dbus {

namespace {

constexpr const char* TextNoService = "No tasks service is attached";
constexpr const char* TextServiceSilent = "The tasks service did not answer in time";
// A list beyond the service's own bound of waiting tasks is read no further.
constexpr std::int32_t MaxReadTasks = 1000000;
// At most this many GetItems calls are outstanding for one read; AskPages tops up after each
// answer.
constexpr int MaxPagesInFlight = 8;

// A call message to the fixed name, path and interface of the tasks service.
QDBusMessage TasksCall(const char* member, const QVariantList& args = {}) {
    return Method(QString::fromLatin1(TasksService), QString::fromLatin1(TasksPath), TasksInterface,
                  member, args);
}

// A refusal keeps its error name as the failure's name.
kiv::Status Failure(const QDBusMessage& reply) {
    // Checked in this order: a timed-out call reads as the service being silent, an error reply
    // keeps its error name through ReplyFailure, and any other reply (one without the expected
    // signature) is described by ErrorText.
    if (TimedOut(reply))
        return kiv::Status::Fail(TextServiceSilent);
    if (reply.type() == QDBusMessage::ErrorMessage)
        return ReplyFailure(reply);
    return kiv::Status::Fail(ErrorText(reply));
}

// One read of the list under way; deleting it drops the calls it waits for.
struct TReadRun : QObject {
    // One deadline for the whole read; every call gets only the time that remains of it.
    QDeadlineTimer Deadline;
    std::function<void(kiv::Result<std::vector<std::string>>)> Done;
    std::vector<std::string> Pages;
    std::size_t Next = 0; // the next page to ask for
    std::size_t Open = 0; // pages without an answer yet
    int InFlight = 0;
    // Set by the first Finish; replies or the deadline timer that arrive after it are ignored.
    bool Finished = false;
};

} // namespace

class TTasksLink::TImpl {
public:
    explicit TImpl(TTasksLink& owner);

    void Start() { link_.Start(); }
    void Stop(bool notify) { link_.Stop(notify); }
    TState State() const { return static_cast<TState>(link_.State()); }
    void ReadAll(int deadlineMs, std::function<void(kiv::Result<std::vector<std::string>>)> done);
    void Remove(std::int32_t id, int deadlineMs, std::function<void(kiv::Result<bool>)> done);

private:
    void Async(QObject* parent, const QDBusMessage& call, int timeoutMs, TNameLink::TReplied done) {
        link_.Async(parent, call, timeoutMs, std::move(done));
    }
    void AskPages(TReadRun* run);
    void Finish(TReadRun* run, kiv::Result<std::vector<std::string>> result);

    TNameLink link_;
    // A QPointer, so it turns null by itself once the run is deleted.
    QPointer<TReadRun> reading_; // the read under way, a child of the link's Ops
};

static_assert(SameStates(TTasksLink::TState::NoService, TTasksLink::TState::Attached));

TTasksLink::TImpl::TImpl(TTasksLink& owner)
    : link_(TasksService, {TasksPath, TasksInterface, {"Changed"}, ChangedGapMs}) {
    link_.OnState = [&owner](TNameLink::TState state) {
        if (owner.OnState)
            owner.OnState(static_cast<TState>(state));
    };
    // A burst of changes (an agent at work, a thousand adds) costs one read
    // per gap, not one per change.
    link_.OnSignalled = [&owner] {
        if (owner.OnChanged)
            owner.OnChanged();
    };
    // When the link drops its operations, the read under way is deleted without its done ever
    // running.
    link_.OnDrop = [this] {
        if (reading_)
            reading_->deleteLater();
        reading_ = nullptr;
    };
}

// A read already under way is deleted without calling its done. When not attached, the failure
// still comes from a zero timer, so done never runs inside this call.
void TTasksLink::TImpl::ReadAll(int deadlineMs,
                                std::function<void(kiv::Result<std::vector<std::string>>)> done) {
    if (reading_)
        reading_->deleteLater();
    auto* run = new TReadRun;
    run->setParent(link_.Ops());
    reading_ = run;
    run->Deadline = QDeadlineTimer(deadlineMs);
    run->Done = std::move(done);
    if (State() != TState::Attached) {
        QTimer::singleShot(0, run, [this, run] { Finish(run, kiv::Status::Fail(TextNoService)); });
        return;
    }
    // The deadline timer is a child of the run: if the calls finish first, the run's deletion
    // takes the timer with it.
    QTimer::singleShot(deadlineMs, run,
                       [this, run] { Finish(run, kiv::Status::Fail(TextServiceSilent)); });
    Async(run, TasksCall("GetCount"), Remaining(run->Deadline),
          [this, run](const QDBusMessage& reply) {
              if (run->Finished)
                  return;
              if (!IsReply(reply, "i")) {
                  Finish(run, Failure(reply));
                  return;
              }
              // The count is clamped to 0..MaxReadTasks before pages are counted; with a page size
              // of 100, a count of 250 gives (250 + 99) / 100 = 3 pages.
              const std::int32_t count =
                  std::clamp(reply.arguments().at(0).toInt(), 0, MaxReadTasks);
              const std::int32_t page = zem::tasks::MaxItemsPerCall;
              run->Pages.resize(static_cast<std::size_t>((count + page - 1) / page));
              run->Open = run->Pages.size();
              // No tasks: done gets an empty list at once and no GetItems is sent.
              if (run->Open == 0)
                  Finish(run, std::vector<std::string>());
              else
                  AskPages(run);
          });
}

// Asks for pages from Next on until MaxPagesInFlight calls are outstanding or every page has been
// asked for; page i asks for items from i * page, count page, and the last page may hold fewer.
void TTasksLink::TImpl::AskPages(TReadRun* run) {
    const std::int32_t page = zem::tasks::MaxItemsPerCall;
    while (run->InFlight < MaxPagesInFlight && run->Next < run->Pages.size()) {
        const std::size_t index = run->Next++;
        ++run->InFlight;
        Async(run, TasksCall("GetItems", {static_cast<std::int32_t>(index) * page, page}),
              Remaining(run->Deadline), [this, run, index](const QDBusMessage& reply) {
                  if (run->Finished)
                      return;
                  --run->InFlight;
                  if (!IsReply(reply, "s")) {
                      Finish(run, Failure(reply));
                      return;
                  }
                  // Stored by index, so pages that answer out of order still end up in list order.
                  run->Pages[index] = FromQ(reply.arguments().at(0).toString());
                  // When the last open page arrives, the pages are moved into the result.
                  if (--run->Open == 0)
                      Finish(run, std::move(run->Pages));
                  else
                      AskPages(run);
              });
    }
}

// Runs at most once per run. reading_ is cleared only when it still points at this run, so a
// replaced run cannot clear the read that replaced it. deleteLater defers the deletion, so Done
// can still be moved out; moving it to a local first means done runs only once.
void TTasksLink::TImpl::Finish(TReadRun* run, kiv::Result<std::vector<std::string>> result) {
    if (run->Finished)
        return;
    run->Finished = true;
    if (reading_ == run)
        reading_ = nullptr;
    run->deleteLater(); // the calls still under way go with it
    const auto done = std::move(run->Done);
    if (done)
        done(std::move(result));
}

void TTasksLink::TImpl::Remove(std::int32_t id, int deadlineMs,
                               std::function<void(kiv::Result<bool>)> done) {
    // Each removal owns its own QObject under Ops; finish deletes it and then calls done.
    auto* operation = new QObject(link_.Ops());
    auto finish = [operation, done = std::move(done)](kiv::Result<bool> removed) {
        operation->deleteLater();
        if (done)
            done(std::move(removed));
    };
    if (State() != TState::Attached) {
        QTimer::singleShot(0, operation, [finish] { finish(kiv::Status::Fail(TextNoService)); });
        return;
    }
    // The call gets the whole deadline; a "b" reply says whether a task with that id existed.
    Async(operation, TasksCall("Remove", {id}), deadlineMs, [finish](const QDBusMessage& reply) {
        if (IsReply(reply, "b"))
            finish(reply.arguments().at(0).toBool());
        else
            finish(Failure(reply));
    });
}

// TTasksLink ---------------------------------------------------------------------

TTasksLink::TTasksLink() {
    // The shared link's asynchronous use is held before the name link is made and released only
    // after impl_ is gone.
    TBusLink::Instance().HoldAsync();
    impl_ = std::make_unique<TImpl>(*this);
}

TTasksLink::~TTasksLink() {
    // The callbacks are cleared first, so stopping (with notify false) reports nothing to an owner
    // that is being destroyed.
    OnState = nullptr;
    OnChanged = nullptr;
    impl_->Stop(false);
    impl_.reset();
    TBusLink::Instance().ReleaseAsync();
}

void TTasksLink::Start() {
    impl_->Start();
}

void TTasksLink::Stop() {
    impl_->Stop(true);
}

TTasksLink::TState TTasksLink::State() const {
    return impl_->State();
}

// Empty unless attached; making the proxy sends nothing, and Supports gives its IZemTasks face.
kiv::Ptr<IZemTasks> TTasksLink::Tasks() const {
    if (impl_->State() != TState::Attached)
        return {};
    return kiv::Supports<IZemTasks>(NewProxy(TRefKind::Tasks, QString::fromLatin1(TasksService),
                                             QString::fromLatin1(TasksPath)));
}

void TTasksLink::ReadAll(int deadlineMs,
                         std::function<void(kiv::Result<std::vector<std::string>>)> done) {
    impl_->ReadAll(deadlineMs, std::move(done));
}

void TTasksLink::Remove(std::int32_t id, int deadlineMs,
                        std::function<void(kiv::Result<bool>)> done) {
    impl_->Remove(id, deadlineMs, std::move(done));
}

} // namespace zem::dbus
