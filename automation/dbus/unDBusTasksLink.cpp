#include "unDBusTasksLink.h"

#include "unDBusLinkPrivate.h"
#include "zemTasksService.h"

#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace zem::dbus {

namespace {

constexpr QLatin1String BusService("org.freedesktop.DBus");
constexpr QLatin1String BusPath("/org/freedesktop/DBus");
constexpr const char* TextNoService = "No tasks service is attached";
constexpr const char* TextServiceSilent = "The tasks service did not answer in time";
// A list beyond the service's own bound of waiting tasks is read no further.
constexpr std::int32_t MaxReadTasks = 1000000;
constexpr int MaxPagesInFlight = 8;

QDBusMessage TasksCall(const char* member, const QVariantList& args = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(TasksService), QString::fromLatin1(TasksPath),
        QString::fromLatin1(TasksInterface), QString::fromLatin1(member));
    call.setArguments(args);
    return call;
}

bool IsReply(const QDBusMessage& reply, const char* signature) {
    return reply.type() == QDBusMessage::ReplyMessage &&
           reply.signature() == QLatin1String(signature);
}

std::string Failure(const QDBusMessage& reply) {
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        return TextServiceSilent;
    if (reply.type() != QDBusMessage::ErrorMessage)
        return "Unexpected answer " + FromQ(reply.signature());
    if (reply.errorName() == QLatin1String(ErrorFailed))
        return FromQ(reply.errorMessage());
    return FromQ(reply.errorName() + QStringLiteral(": ") + reply.errorMessage());
}

int Remaining(const QDeadlineTimer& deadline) {
    return static_cast<int>(std::max<qint64>(1, deadline.remainingTime()));
}

// One read of the list under way; deleting it drops the calls it waits for.
struct TReadRun : QObject {
    QDeadlineTimer Deadline;
    std::function<void(kiv::Result<std::vector<std::string>>)> Done;
    std::vector<std::string> Pages;
    std::size_t Next = 0; // the next page to ask for
    std::size_t Open = 0; // pages without an answer yet
    int InFlight = 0;
    bool Finished = false;
};

} // namespace

class TTasksLink::TImpl : public QObject {
public:
    explicit TImpl(TTasksLink& owner) : owner_(owner), ops_(new QObject(this)) {}

    void Start();
    void Stop(bool notify);
    void ReadAll(int deadlineMs, std::function<void(kiv::Result<std::vector<std::string>>)> done);
    void Remove(std::int32_t id, int deadlineMs, std::function<void(kiv::Result<bool>)> done);

    TState State = TState::Off;

private:
    using TReplied = std::function<void(const QDBusMessage& reply)>;

    void SetState(TState state);
    void Watch();
    void OwnerIs(const QString& owner);
    void Async(QObject* parent, const QDBusMessage& call, int timeoutMs, TReplied done);
    void AskPages(TReadRun* run);
    void Finish(TReadRun* run, kiv::Result<std::vector<std::string>> result);

    TTasksLink& owner_;
    QDBusConnection connection_{QString()};
    QObject* ops_; // parent of every call under way
    QDBusServiceWatcher* watcher_ = nullptr;
    TSignalRelay* relay_ = nullptr;
    QTimer* changed_ = nullptr;
    QPointer<TReadRun> reading_;
    QString serviceOwner_; // the unique name of the attached service
    int ownerChanges_ = 0;
    int epoch_ = 0;
};

void TTasksLink::TImpl::SetState(TState state) {
    State = state;
    if (owner_.OnState)
        owner_.OnState(state);
}

void TTasksLink::TImpl::Async(QObject* parent, const QDBusMessage& call, int timeoutMs,
                              TReplied done) {
    auto* pending = new QDBusPendingCallWatcher(connection_.asyncCall(call, timeoutMs), parent);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, pending,
                     [this, epoch = epoch_, done = std::move(done)](QDBusPendingCallWatcher* call) {
                         call->deleteLater();
                         if (epoch == epoch_)
                             done(call->reply());
                     });
}

void TTasksLink::TImpl::Start() {
    if (State == TState::Connecting || State == TState::NoService || State == TState::Attached)
        return;
    SetState(TState::Connecting);
    TBusLink::Instance().ConnectAsync([self = QPointer<TImpl>(this)](bool connected) {
        if (!self || self->State != TState::Connecting)
            return;
        if (connected)
            self->Watch();
        else
            self->SetState(TState::NoBus);
    });
}

void TTasksLink::TImpl::Watch() {
    connection_ = TBusLink::Instance().Connection();
    watcher_ = new QDBusServiceWatcher(QString::fromLatin1(TasksService), connection_,
                                       QDBusServiceWatcher::WatchForOwnerChange, this);
    QObject::connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                     [this](const QString&, const QString&, const QString& owner) {
                         ++ownerChanges_;
                         OwnerIs(owner);
                     });
    if (!changed_) {
        // A burst of changes (an agent at work, a thousand adds) costs one
        // read per gap, not one per change.
        changed_ = new QTimer(this);
        changed_->setSingleShot(true);
        changed_->setInterval(ChangedGapMs);
        QObject::connect(changed_, &QTimer::timeout, this, [this] {
            if (State == TState::Attached && owner_.OnChanged)
                owner_.OnChanged();
        });
    }
    // Any sender, filtered by the owner: naming the well-known name would make
    // Qt ask the bus for its owner, blocking.
    relay_ = new TSignalRelay(this);
    relay_->OnSignal = [this](const QDBusMessage& message) {
        if (State == TState::Attached && message.service() == serviceOwner_ &&
            !changed_->isActive())
            changed_->start();
    };
    connection_.connect(QString(), QString::fromLatin1(TasksPath),
                        QString::fromLatin1(TasksInterface), QStringLiteral("Changed"), relay_,
                        SLOT(Relay(QDBusMessage)));
    QDBusMessage ask = QDBusMessage::createMethodCall(BusService, BusPath, BusService,
                                                      QStringLiteral("GetNameOwner"));
    ask << QString::fromLatin1(TasksService);
    Async(ops_, ask, TBusLink::Instance().Timeout,
          [this, changes = ownerChanges_](const QDBusMessage& reply) {
              if (changes != ownerChanges_)
                  return; // the watcher has told a newer owner
              OwnerIs(IsReply(reply, "s") ? reply.arguments().at(0).toString() : QString());
          });
}

void TTasksLink::TImpl::OwnerIs(const QString& owner) {
    if (State == TState::Off || (owner == serviceOwner_ && State != TState::Connecting))
        return;
    const bool replaced = !serviceOwner_.isEmpty();
    serviceOwner_ = owner;
    if (reading_)
        reading_->deleteLater();
    reading_ = nullptr;
    if (replaced)
        SetState(TState::NoService);
    if (!owner.isEmpty() || !replaced)
        SetState(owner.isEmpty() ? TState::NoService : TState::Attached);
}

void TTasksLink::TImpl::Stop(bool notify) {
    if (State == TState::Off)
        return;
    ++epoch_;
    ops_->deleteLater();
    ops_ = new QObject(this);
    reading_ = nullptr;
    if (watcher_)
        watcher_->deleteLater();
    watcher_ = nullptr;
    if (relay_) {
        connection_.disconnect(QString(), QString::fromLatin1(TasksPath),
                               QString::fromLatin1(TasksInterface), QStringLiteral("Changed"),
                               relay_, SLOT(Relay(QDBusMessage)));
        relay_->deleteLater();
    }
    relay_ = nullptr;
    serviceOwner_.clear();
    if (changed_)
        changed_->stop();
    if (notify)
        SetState(TState::Off);
    else
        State = TState::Off;
}

void TTasksLink::TImpl::ReadAll(int deadlineMs,
                                std::function<void(kiv::Result<std::vector<std::string>>)> done) {
    if (reading_)
        reading_->deleteLater();
    auto* run = new TReadRun;
    run->setParent(ops_);
    reading_ = run;
    run->Deadline = QDeadlineTimer(deadlineMs);
    run->Done = std::move(done);
    if (State != TState::Attached) {
        QTimer::singleShot(0, run, [this, run] { Finish(run, kiv::Status::Fail(TextNoService)); });
        return;
    }
    QTimer::singleShot(deadlineMs, run,
                       [this, run] { Finish(run, kiv::Status::Fail(TextServiceSilent)); });
    Async(run, TasksCall("GetCount"), Remaining(run->Deadline),
          [this, run](const QDBusMessage& reply) {
              if (run->Finished)
                  return;
              if (!IsReply(reply, "i")) {
                  Finish(run, kiv::Status::Fail(Failure(reply)));
                  return;
              }
              const std::int32_t count =
                  std::clamp(reply.arguments().at(0).toInt(), 0, MaxReadTasks);
              const std::int32_t page = zem::tasks::MaxItemsPerCall;
              run->Pages.resize(static_cast<std::size_t>((count + page - 1) / page));
              run->Open = run->Pages.size();
              if (run->Open == 0)
                  Finish(run, std::vector<std::string>());
              else
                  AskPages(run);
          });
}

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
                      Finish(run, kiv::Status::Fail(Failure(reply)));
                      return;
                  }
                  run->Pages[index] = FromQ(reply.arguments().at(0).toString());
                  if (--run->Open == 0)
                      Finish(run, std::move(run->Pages));
                  else
                      AskPages(run);
              });
    }
}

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
    auto* operation = new QObject(ops_);
    auto finish = [operation, done = std::move(done)](kiv::Result<bool> removed) {
        operation->deleteLater();
        if (done)
            done(std::move(removed));
    };
    if (State != TState::Attached) {
        QTimer::singleShot(0, operation, [finish] { finish(kiv::Status::Fail(TextNoService)); });
        return;
    }
    Async(operation, TasksCall("Remove", {id}), deadlineMs, [finish](const QDBusMessage& reply) {
        if (IsReply(reply, "b"))
            finish(reply.arguments().at(0).toBool());
        else
            finish(kiv::Status::Fail(Failure(reply)));
    });
}

// TTasksLink ---------------------------------------------------------------------

TTasksLink::TTasksLink() {
    TBusLink::Instance().HoldAsync();
    impl_ = std::make_unique<TImpl>(*this);
}

TTasksLink::~TTasksLink() {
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
    return impl_->State;
}

kiv::Ptr<IZemTasks> TTasksLink::Tasks() const {
    if (impl_->State != TState::Attached)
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
