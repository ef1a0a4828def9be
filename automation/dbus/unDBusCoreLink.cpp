/*
 * Implements TCoreLink on top of a TNameLink that watches the core service, passing its state,
 * signal and drop callbacks on to the owner's handlers. Each asynchronous operation is a QObject
 * parented to the link's Ops, and the bus calls it makes are tied to that object, so deleting it
 * drops their replies. All calls of one operation share a single QDeadlineTimer, and each call
 * gets Remaining(deadline) as its timeout. The module list's address is cached per linked core and
 * cleared on drop. LinkInner builds local objects whose queue sends back through Sender, which a
 * QPointer guards, while RemoveModuleWithin is the one path that blocks.
 */
#include "unDBusCoreLink.h"

#include "unDBusLinkPrivate.h"
#include "unDBusNameLink.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace zem::dbus {

namespace {

// The bus daemon's own name and path; WakeCore sends StartServiceByName to them.
constexpr QLatin1String BusService("org.freedesktop.DBus");
constexpr QLatin1String BusPath("/org/freedesktop/DBus");
// Failure text for every operation started while the state is not Linked.
constexpr const char* TextNoCore = "No core service is linked";
// How long the end of a link waits for a connection step under way.
constexpr std::chrono::milliseconds ConnectStepWaitAtEnd{500};
// Used for timed-out replies, and by Finish when a listing's deadline passes before the core
// answered at all.
constexpr const char* TextCoreSilent = "The core service did not answer in time";
constexpr const char* TextQueueNotRead = "The core's queue is read by the core, not from here";

// One listing under way; deleting it drops the calls it waits for.
struct TListingRun : QObject {
    // The one deadline for every call of the run; each call gets Remaining(Deadline) as its
    // timeout.
    QDeadlineTimer Deadline;
    // Moved out in Finish, so it runs at most once, and never if the run is deleted before
    // finishing.
    std::function<void(TModuleListing)> Done;
    TModuleListing Result;
    // Set once the core has answered GetCount or WithList has failed; while false, Finish reports
    // TextCoreSilent.
    bool CoreAnswered = false;
    // Set first in Finish; every late reply checks it and returns, so nothing touches a finished
    // run's Result.
    bool Finished = false;
    std::size_t Next = 0; // the next index to ask for
    int InFlight = 0;     // calls waiting
    // Counted down by Settle; reaching zero finishes the run before the deadline.
    std::size_t Open = 0; // entries without an outcome yet
    // Address of the module list that WithList found, used for each GetItem call.
    QString ListService;
    QString ListPath;
};

} // namespace

namespace {

// Sends a text to the queue at an address and tells the outcome; the link's.
using TQueueSend =
    std::function<void(const QString& service, const QString& path, const std::string& text,
                       std::function<void(kiv::Status)> done)>;

// The stand-in of the core's queue for this client: Add goes out without
// waiting, through the link that found it.
class TLinkedQueue : public kiv::TInterfacedObject,
                     public virtual IZemMessages,
                     public virtual IAsyncMessages,
                     public virtual IBusAddress {
public:
    // send comes from TImpl::Sender; capacity is the value GetCapacity answered when the inner
    // module was linked, and is not asked again.
    TLinkedQueue(TQueueSend send, QString service, QString path, std::int32_t capacity)
        : send_(std::move(send)), service_(std::move(service)), path_(std::move(path)),
          capacity_(capacity) {}

    // done may be empty; AddToQueue checks for that before calling it.
    void AddAsync(const std::string& text, std::function<void(kiv::Status)> done) override {
        send_(service_, path_, text, std::move(done));
    }
    // Sent without waiting; whether it arrived is not told (AddAsync tells it).
    kiv::Status Add(const std::string& text) override {
        // The empty callback drops the outcome, so Ok only means the send was started.
        AddAsync(text, {});
        return kiv::Status::Ok();
    }
    // Always fails: the queue is read on the core's side.
    kiv::Result<std::string> Next() override { return kiv::Status::Fail(TextQueueNotRead); }
    kiv::Result<std::int32_t> GetCapacity() override { return capacity_; }
    QString Service() const override { return service_; }
    QString Path() const override { return path_; }

protected:
    // Answers the queue, async-queue and bus-address interfaces; any other IID goes to the base
    // class.
    void* GetInterface(const kiv::Guid& iid) override {
        if (iid == IZemMessages::IID)
            return static_cast<IZemMessages*>(this);
        if (iid == IAsyncMessages::IID)
            return static_cast<IAsyncMessages*>(this);
        if (iid == IBusAddress::IID)
            return static_cast<IBusAddress*>(this);
        return TInterfacedObject::GetInterface(iid);
    }

private:
    TQueueSend send_;
    QString service_;
    QString path_;
    std::int32_t capacity_;
};

// The stand-in of the core's inner module for this client. The core's answers
// are a module's defaults; they are answered here without the bus, so that
// the core client, which forwards its getters to it, never waits.
class TLinkedInner : public kiv::TInterfacedObject,
                     public virtual IZemModule,
                     public virtual IBusAddress {
public:
    // queue is empty when the core's inner module had no queue.
    TLinkedInner(QString service, QString path, kiv::Ptr<IZemMessages> queue)
        : service_(std::move(service)), path_(std::move(path)), queue_(std::move(queue)) {}

    // Every getter and action below answers a module's default value locally, so a caller never
    // waits on the bus.
    kiv::Result<std::int32_t> GetIdentifier() override { return 0; }
    kiv::Result<std::string> GetName() override { return std::string(); }
    kiv::Result<std::string> GetText1() override { return std::string(); }
    kiv::Result<std::string> GetText2() override { return std::string(); }
    kiv::Result<std::string> GetText3() override { return std::string(); }
    kiv::Result<std::string> GetText4() override { return std::string(); }
    kiv::Result<std::string> GetText5() override { return std::string(); }
    kiv::Result<std::int32_t> GetNumber1() override { return 0; }
    kiv::Result<std::int32_t> GetNumber2() override { return 0; }
    kiv::Result<std::int32_t> GetNumber3() override { return 0; }
    kiv::Result<std::int32_t> GetNumber4() override { return 0; }
    kiv::Result<double> GetReal1() override { return 0.0; }
    kiv::Result<double> GetReal2() override { return 0.0; }
    kiv::Result<kiv::Ptr<IZemObject>> GetLink() override { return kiv::Ptr<IZemObject>(); }
    kiv::Result<bool> ModuleFlag1() override { return false; }
    kiv::Status ModuleAction1(std::int32_t) override { return kiv::Status::Ok(); }
    kiv::Result<bool> ModuleFlag2() override { return false; }
    kiv::Status ModuleAction2(std::int32_t) override { return kiv::Status::Ok(); }
    kiv::Result<std::int32_t> ModuleNumber() override { return 0; }
    // The local queue, or an empty pointer when the core gave none.
    kiv::Result<kiv::Ptr<IZemMessages>> GetMessages() override { return queue_; }
    QString Service() const override { return service_; }
    QString Path() const override { return path_; }

protected:
    // Unlike the queue, this object also answers IZemObject, which IZemModule callers may ask for.
    void* GetInterface(const kiv::Guid& iid) override {
        if (iid == IZemObject::IID)
            return static_cast<IZemObject*>(this);
        if (iid == IZemModule::IID)
            return static_cast<IZemModule*>(this);
        if (iid == IBusAddress::IID)
            return static_cast<IBusAddress*>(this);
        return TInterfacedObject::GetInterface(iid);
    }

private:
    QString service_;
    QString path_;
    kiv::Ptr<IZemMessages> queue_;
};

} // namespace

// A QObject, so that Sender can watch its lifetime through a QPointer.
class TCoreLink::TImpl : public QObject {
public:
    explicit TImpl(TCoreLink& owner);

    void Start() { link_.Start(); }
    void Stop(bool notify) { link_.Stop(notify); }
    // The cast is valid only because of the compile-time state check below.
    TState State() const { return static_cast<TState>(link_.State()); }
    void ListModules(int deadlineMs, std::function<void(TModuleListing)> done);
    void CallList(const char* member, const std::string& path, int deadlineMs,
                  std::function<void(kiv::Result<bool>)> done);
    kiv::Result<bool> RemoveModuleWithin(const std::string& path, int milliseconds);
    void WakeCore(std::function<void(kiv::Status)> done);
    void LinkInner(int deadlineMs, std::function<void(kiv::Result<kiv::Ptr<IZemModule>>)> done);
    // Sends the text to the queue at the address, for the stand-in queue.
    void AddToQueue(const QString& service, const QString& path, const std::string& text,
                    std::function<void(kiv::Status)> done);
    // AddToQueue while this link lives.
    TQueueSend Sender();

private:
    using TListFound =
        std::function<void(const QString& service, const QString& path, const std::string& error)>;

    // parent ties the call to an operation: once the parent is deleted, the reply is dropped.
    void Async(QObject* parent, const QDBusMessage& call, int timeoutMs, TNameLink::TReplied done) {
        link_.Async(parent, call, timeoutMs, std::move(done));
    }
    // The core's module list, asked for once per core.
    void WithList(const QDeadlineTimer& deadline, QObject* parent, TListFound done);
    void AskItems(TListingRun* run);
    void Settle(TListingRun* run);
    void Finish(TListingRun* run);

    // Owns the watch of CoreService, the connection and the Ops parent of every operation.
    TNameLink link_;
    // Becomes null by itself once the run object is deleted.
    QPointer<TListingRun> listing_; // the listing under way, a child of the link's Ops
    // Cached by WithList and cleared by OnDrop, so a core that replaces another is asked again.
    QString listService_;           // the module list the linked core answered
    QString listPath_;
};

// The static_casts between TNameLink's and TCoreLink's states depend on the two enums agreeing;
// this check guards that at compile time.
static_assert(SameStates(TCoreLink::TState::NoCore, TCoreLink::TState::Linked));

// The link watches the module list path for ModuleAdded and ModuleRemoved, and rate-limits
// OnSignalled to ModulesChangedGapMs.
TCoreLink::TImpl::TImpl(TCoreLink& owner)
    : link_(CoreService, {ModuleListPath,
                          ModuleListInterface,
                          {"ModuleAdded", "ModuleRemoved"},
                          ModulesChangedGapMs}) {
    // owner is captured by reference; the destructor clears the owner's handlers before stopping,
    // so none runs during teardown.
    link_.OnState = [&owner](TNameLink::TState state) {
        if (owner.OnState)
            owner.OnState(static_cast<TState>(state));
    };
    link_.OnSignalled = [&owner] {
        if (owner.OnModulesChanged)
            owner.OnModulesChanged();
    };
    // On loss of the core, the cached list address and any listing under way are discarded; the
    // listing's callback never runs.
    link_.OnDrop = [this] {
        listService_.clear();
        listPath_.clear();
        if (listing_)
            listing_->deleteLater();
        listing_ = nullptr;
    };
}

// When the address is cached, done runs at once, inside this call; otherwise the core is asked
// GetModules.
void TCoreLink::TImpl::WithList(const QDeadlineTimer& deadline, QObject* parent, TListFound done) {
    if (!listPath_.isEmpty()) {
        done(listService_, listPath_, {});
        return;
    }
    Async(parent,
          Method(QString::fromLatin1(CoreService), QString::fromLatin1(CorePath), CoreInterface,
                 "GetModules"),
          Remaining(deadline),
          [this, owner = link_.Owner(), done = std::move(done)](const QDBusMessage& reply) {
              QString service, path;
              // The reply must carry one (service, object path) pair.
              if (!IsReply(reply, "(so)") ||
                  !ReadObjectRef(reply.arguments().at(0), service, path)) {
                  done({}, {}, TimedOut(reply) ? TextCoreSilent : ErrorText(reply));
                  return;
              }
              // A path of "/" or an empty service is the core's way of saying it has no list.
              if (path == QLatin1String("/") || service.isEmpty()) {
                  done({}, {}, "The core service answered no module list");
                  return;
              }
              if (owner == link_.Owner()) {
                  listService_ = service;
                  listPath_ = path;
              }
              done(service, path, {});
          });
}

// Steps: get the list address, then GetCount, then GetItem for each index, and GetName for each
// module not in this process. Entries fill in as replies come, until all have settled or the
// deadline passes.
void TCoreLink::TImpl::ListModules(int deadlineMs, std::function<void(TModuleListing)> done) {
    // A listing still under way is dropped; its done never runs.
    if (listing_)
        listing_->deleteLater();
    auto* run = new TListingRun;
    run->setParent(link_.Ops());
    listing_ = run;
    run->Deadline = QDeadlineTimer(deadlineMs);
    run->Done = std::move(done);
    // Not linked: the failure is reported from the event loop, never inside this call.
    // CoreAnswered keeps Finish from replacing TextNoCore.
    if (State() != TState::Linked) {
        run->Result.Error = TextNoCore;
        run->CoreAnswered = true;
        QTimer::singleShot(0, run, [this, run] { Finish(run); });
        return;
    }
    // At the deadline the run finishes with whatever has arrived; the timer is a child of the run
    // and goes with it.
    QTimer::singleShot(deadlineMs, run, [this, run] { Finish(run); });
    WithList(run->Deadline, run,
             [this, run](const QString& service, const QString& path, const std::string& error) {
                 if (run->Finished)
                     return;
                 if (!error.empty()) {
                     run->Result.Error = error;
                     run->CoreAnswered = true;
                     Finish(run);
                     return;
                 }
                 run->ListService = service;
                 run->ListPath = path;
                 Async(run, Method(service, path, ModuleListInterface, "GetCount"),
                       Remaining(run->Deadline), [this, run](const QDBusMessage& reply) {
                           if (run->Finished)
                               return;
                           run->CoreAnswered = true;
                           if (!IsReply(reply, "i")) {
                               run->Result.Error =
                                   TimedOut(reply) ? TextCoreSilent : ErrorText(reply);
                               Finish(run);
                               return;
                           }
                           // A count beyond the cap, or below zero, costs no more.
                           run->Result.Count = reply.arguments().at(0).toInt();
                           // For example, a count of 5000 reads 4096 entries, and -3 reads none;
                           // Count keeps the value the core sent either way.
                           const int read = std::clamp(run->Result.Count, 0, MaxListedModules);
                           run->Result.Modules.resize(static_cast<std::size_t>(read));
                           run->Open = run->Result.Modules.size();
                           // An empty list finishes here without any GetItem call.
                           if (run->Open == 0)
                               Finish(run);
                           else
                               AskItems(run);
                       });
             });
}

// Keeps at most MaxCallsInFlight calls waiting. For 300 entries it sends GetItem for indexes 0 to
// 127, and each Settle refills the freed slot from Next.
void TCoreLink::TImpl::AskItems(TListingRun* run) {
    while (run->InFlight < MaxCallsInFlight && run->Next < run->Result.Modules.size()) {
        // Next only grows, so each index is asked for once.
        const std::size_t index = run->Next++;
        ++run->InFlight;
        Async(run,
              Method(run->ListService, run->ListPath, ModuleListInterface, "GetItem",
                     {static_cast<std::int32_t>(index)}),
              Remaining(run->Deadline), [this, run, index](const QDBusMessage& reply) {
                  if (run->Finished)
                      return;
                  --run->InFlight;
                  TListedModule& entry = run->Result.Modules[index];
                  QString service, path;
                  if (!IsReply(reply, "(so)") ||
                      !ReadObjectRef(reply.arguments().at(0), service, path)) {
                      // A timeout leaves Error empty, which marks the entry as not answered in
                      // time rather than failed.
                      entry.Error = TimedOut(reply) ? std::string() : ErrorText(reply);
                      Settle(run);
                      return;
                  }
                  entry.Owner = FromQ(service);
                  entry.Path = FromQ(path);
                  // A "/" path marks an empty slot: it counts as answered, with an empty name.
                  if (path == QLatin1String("/")) {
                      entry.Answered = true; // no module: an empty name, as always
                      Settle(run);
                      return;
                  }
                  // A module owned by this process is resolved and named synchronously; any
                  // exception becomes the entry's Error.
                  if (TBusLink::Instance().IsOwnService(service)) {
                      // This process's own module, asked without the bus.
                      try {
                          const kiv::Ptr<IZemObject> module = kiv::Supports<IZemObject>(
                              TBusLink::Instance().Resolve(service, path, TRefKind::Module));
                          if (!module)
                              throw kiv::EKivError("No module at " + entry.Path);
                          entry.Name = module->GetName().get();
                          entry.Answered = true;
                      } catch (const std::exception& e) {
                          entry.Error = e.what();
                      }
                      Settle(run);
                      return;
                  }
                  // The GetName call takes over the slot its GetItem has just freed, so an entry
                  // never holds more than one slot.
                  ++run->InFlight;
                  Async(run, Method(service, path, ObjectInterface, "GetName"),
                        Remaining(run->Deadline), [this, run, index](const QDBusMessage& named) {
                            if (run->Finished)
                                return;
                            --run->InFlight;
                            TListedModule& module = run->Result.Modules[index];
                            if (IsReply(named, "s")) {
                                module.Name = FromQ(named.arguments().at(0).toString());
                                module.Answered = true;
                            } else {
                                module.Error = TimedOut(named) ? std::string() : ErrorText(named);
                            }
                            Settle(run);
                        });
              });
    }
}

// Called once per entry, when its outcome is known; the run either ends or fills the freed slots.
void TCoreLink::TImpl::Settle(TListingRun* run) {
    --run->Open;
    if (run->Open == 0)
        Finish(run);
    else
        AskItems(run);
}

// Reached from the deadline timer, from a failure of the core, or from the last Settle; Finished
// makes every call after the first do nothing.
void TCoreLink::TImpl::Finish(TListingRun* run) {
    if (run->Finished)
        return;
    run->Finished = true;
    // Cleared only when this run is the current one, so a newer listing stays tracked.
    if (listing_ == run)
        listing_ = nullptr;
    if (!run->CoreAnswered && run->Result.Error.empty())
        run->Result.Error = TextCoreSilent;
    // The calls still under way go with the run.
    run->deleteLater();
    const auto done = std::move(run->Done);
    if (done)
        done(std::move(run->Result));
}

// WithList, then the named list member with the module's object path; done gets the boolean the
// core answered. AddModule and RemoveModule both go through here.
void TCoreLink::TImpl::CallList(const char* member, const std::string& path, int deadlineMs,
                                std::function<void(kiv::Result<bool>)> done) {
    auto* operation = new QObject(link_.Ops());
    if (State() != TState::Linked) {
        // Reported from the event loop, so done never runs inside CallList.
        QTimer::singleShot(0, operation, [operation, done = std::move(done)] {
            operation->deleteLater();
            done(kiv::Status::Fail(TextNoCore));
        });
        return;
    }
    // Captured by value below, so both calls share one deadline.
    const QDeadlineTimer deadline(deadlineMs);
    WithList(deadline, operation,
             [this, operation, member, path, deadline, done = std::move(done)](
                 const QString& service, const QString& list, const std::string& error) {
                 if (!error.empty()) {
                     operation->deleteLater();
                     done(kiv::Status::Fail(error));
                     return;
                 }
                 Async(operation,
                       Method(service, list, ModuleListInterface, member,
                              {QVariant::fromValue(QDBusObjectPath(ToQ(path)))}),
                       Remaining(deadline), [operation, done](const QDBusMessage& reply) {
                           operation->deleteLater();
                           if (IsReply(reply, "b"))
                               done(reply.arguments().at(0).toBool());
                           else
                               done(kiv::Status::Fail(TimedOut(reply) ? TextCoreSilent
                                                                      : ErrorText(reply)));
                       });
             });
}

// Blocks the calling thread for at most milliseconds in total; SafeCall turns each thrown
// EKivError into a failed Result.
kiv::Result<bool> TCoreLink::TImpl::RemoveModuleWithin(const std::string& path, int milliseconds) {
    return kiv::SafeCall([&] {
        if (State() != TState::Linked)
            throw kiv::EKivError(TextNoCore);
        const QVariant module = QVariant::fromValue(QDBusObjectPath(ToQ(path)));
        // With no wait, the call is sent without waiting for a reply and answered true. It goes to
        // the cached list, or to ModuleListPath on CoreService when none is cached.
        if (milliseconds <= 0) {
            // The list the core answered, else where the contract puts it.
            link_.Connection().send(
                Method(listPath_.isEmpty() ? QString::fromLatin1(CoreService) : listService_,
                       listPath_.isEmpty() ? QString::fromLatin1(ModuleListPath) : listPath_,
                       ModuleListInterface, "RemoveModule", {module}));
            return true;
        }
        const QDeadlineTimer deadline(milliseconds);
        // Checks the deadline before each blocking call and gives the call only the time that
        // remains; throws unless the reply has the expected signature.
        auto call = [&](const QDBusMessage& message, const char* signature) {
            if (deadline.hasExpired())
                throw kiv::EKivError(TextCoreSilent);
            const QDBusMessage reply =
                link_.Connection().call(message, QDBus::Block, Remaining(deadline));
            if (!IsReply(reply, signature))
                throw kiv::EKivError(TimedOut(reply) ? TextCoreSilent : ErrorText(reply));
            return reply.arguments().at(0);
        };
        // The GetModules answer here is used once and is not put in the cache.
        QString service = listService_, list = listPath_;
        if (list.isEmpty() &&
            !ReadObjectRef(call(Method(QString::fromLatin1(CoreService),
                                       QString::fromLatin1(CorePath), CoreInterface, "GetModules"),
                                "(so)"),
                           service, list))
            throw kiv::EKivError("The core service answered no module list");
        return call(Method(service, list, ModuleListInterface, "RemoveModule", {module}), "b")
            .toBool();
    });
}

// Not bounded by a deadline: the call uses the transport's own Timeout, and any "u" reply counts
// as success without looking at its value.
void TCoreLink::TImpl::WakeCore(std::function<void(kiv::Status)> done) {
    auto* operation = new QObject(link_.Ops());
    auto finish = [operation, done = std::move(done)](kiv::Status status) {
        operation->deleteLater();
        done(std::move(status));
    };
    // Works in NoCore as well as Linked; only states without a bus connection fail.
    if (State() == TState::Off || State() == TState::Connecting || State() == TState::NoBus) {
        QTimer::singleShot(0, operation, [finish] { finish(kiv::Status::Fail("No session bus")); });
        return;
    }
    QDBusMessage ask = QDBusMessage::createMethodCall(BusService, BusPath, BusService,
                                                      QStringLiteral("StartServiceByName"));
    ask << QString::fromLatin1(CoreService) << 0u;
    Async(operation, ask, TBusLink::Instance().Timeout, [finish](const QDBusMessage& reply) {
        if (IsReply(reply, "u"))
            finish(kiv::Status());
        else
            finish(kiv::Status::Fail(ErrorText(reply)));
    });
}

// A chain of three calls under one deadline: LinkInner on the core, GetMessages on the module it
// names, then GetCapacity on that queue.
void TCoreLink::TImpl::LinkInner(int deadlineMs,
                                 std::function<void(kiv::Result<kiv::Ptr<IZemModule>>)> done) {
    auto* operation = new QObject(link_.Ops());
    auto finish = [operation, done = std::move(done)](kiv::Result<kiv::Ptr<IZemModule>> inner) {
        operation->deleteLater();
        done(std::move(inner));
    };
    auto failed = [](const QDBusMessage& reply) {
        return kiv::Status::Fail(TimedOut(reply) ? TextCoreSilent : ErrorText(reply));
    };
    if (State() != TState::Linked) {
        QTimer::singleShot(0, operation, [finish] { finish(kiv::Status::Fail(TextNoCore)); });
        return;
    }
    const QDeadlineTimer deadline(deadlineMs);
    Async(operation,
          Method(QString::fromLatin1(CoreService), QString::fromLatin1(CorePath), CoreInterface,
                 "LinkInner"),
          Remaining(deadline),
          [this, operation, deadline, finish, failed](const QDBusMessage& reply) {
              // A core from before the tasks service does not know the method.
              if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
                  // A core without the method gives an empty module as a success, not as a
                  // failure.
                  finish(kiv::Ptr<IZemModule>());
                  return;
              }
              QString service, path;
              if (!IsReply(reply, "(so)") ||
                  !ReadObjectRef(reply.arguments().at(0), service, path)) {
                  finish(failed(reply));
                  return;
              }
              if (path == QLatin1String("/") || service.isEmpty()) {
                  finish(kiv::Ptr<IZemModule>());
                  return;
              }
              Async(operation, Method(service, path, ModuleInterface, "GetMessages"),
                    Remaining(deadline),
                    [this, operation, deadline, finish, failed, service,
                     path](const QDBusMessage& messages) {
                        QString queueService, queuePath;
                        if (!IsReply(messages, "(so)") ||
                            !ReadObjectRef(messages.arguments().at(0), queueService, queuePath)) {
                            finish(failed(messages));
                            return;
                        }
                        if (queuePath == QLatin1String("/") || queueService.isEmpty()) {
                            // A module without a queue still gets a local object, with an empty
                            // queue.
                            finish(kiv::Ptr<IZemModule>(
                                kiv::Make<TLinkedInner>(service, path, kiv::Ptr<IZemMessages>())));
                            return;
                        }
                        Async(operation,
                              Method(queueService, queuePath, MessagesInterface, "GetCapacity"),
                              Remaining(deadline),
                              [this, finish, failed, service, path, queueService,
                               queuePath](const QDBusMessage& capacity) {
                                  if (!IsReply(capacity, "i")) {
                                      finish(failed(capacity));
                                      return;
                                  }
                                  const kiv::Ptr<IZemMessages> queue =
                                      kiv::Make<TLinkedQueue>(Sender(), queueService, queuePath,
                                                              capacity.arguments().at(0).toInt());
                                  finish(kiv::Ptr<IZemModule>(
                                      kiv::Make<TLinkedInner>(service, path, queue)));
                              });
                    });
          });
}

// done may be empty, as when it comes from TLinkedQueue::Add.
void TCoreLink::TImpl::AddToQueue(const QString& service, const QString& path,
                                  const std::string& text, std::function<void(kiv::Status)> done) {
    auto* operation = new QObject(link_.Ops());
    auto finish = [operation, done = std::move(done)](kiv::Status status) {
        operation->deleteLater();
        if (done)
            done(std::move(status));
    };
    if (State() != TState::Linked) {
        QTimer::singleShot(0, operation, [finish] { finish(kiv::Status::Fail(TextNoCore)); });
        return;
    }
    Async(operation, Method(service, path, MessagesInterface, "Add", {ToQ(text)}),
          TBusLink::Instance().Timeout, [finish](const QDBusMessage& reply) {
              // An empty signature accepts only a reply without arguments.
              if (IsReply(reply, ""))
                  finish(kiv::Status::Ok());
              else
                  finish(kiv::Status::Fail(TimedOut(reply) ? TextCoreSilent : ErrorText(reply)));
          });
}

// The QPointer becomes null once the TImpl is deleted, so a stored sender never calls into freed
// memory.
TQueueSend TCoreLink::TImpl::Sender() {
    return [self = QPointer<TImpl>(this)](const QString& service, const QString& path,
                                          const std::string& text,
                                          std::function<void(kiv::Status)> done) {
        if (self) {
            self->AddToQueue(service, path, text, std::move(done));
            return;
        }
        // The link has gone with its window: nobody is left to tell.
        if (done)
            done(kiv::Status::Fail(TextNoCore));
    };
}

// TCoreLink ----------------------------------------------------------------------

TCoreLink::TCoreLink() {
    // Paired with ReleaseAsync in the destructor, so the hold covers the TImpl's whole lifetime.
    TBusLink::Instance().HoldAsync();
    impl_ = std::make_unique<TImpl>(*this);
}

TCoreLink::~TCoreLink() {
    // Cleared first, so that stopping and teardown tell the owner nothing.
    OnState = nullptr;
    OnModulesChanged = nullptr;
    // false: stops without notifying.
    impl_->Stop(false);
    impl_.reset();
    // A quick connection step ends here; one on a hung bus is left to the
    // program's exit (ConnectPending).
    (void)TBusLink::Instance().WaitConnectSteps(ConnectStepWaitAtEnd);
    TBusLink::Instance().ReleaseAsync();
}

void TCoreLink::Start() {
    impl_->Start();
}

void TCoreLink::Stop() {
    impl_->Stop(true);
}

TCoreLink::TState TCoreLink::State() const {
    return impl_->State();
}

kiv::Ptr<IZemCore> TCoreLink::Core() const {
    // Outside Linked there is no core to address, so an empty pointer is answered.
    if (impl_->State() != TState::Linked)
        return {};
    return kiv::Supports<IZemCore>(
        NewProxy(TRefKind::Core, QString::fromLatin1(CoreService), QString::fromLatin1(CorePath)));
}

void TCoreLink::ListModules(int deadlineMs, std::function<void(TModuleListing)> done) {
    impl_->ListModules(deadlineMs, std::move(done));
}

void TCoreLink::AddModule(const std::string& path, int deadlineMs,
                          std::function<void(kiv::Result<bool>)> done) {
    // Same path as RemoveModule; only the member name differs.
    impl_->CallList("AddModule", path, deadlineMs, std::move(done));
}

void TCoreLink::RemoveModule(const std::string& path, int deadlineMs,
                             std::function<void(kiv::Result<bool>)> done) {
    impl_->CallList("RemoveModule", path, deadlineMs, std::move(done));
}

kiv::Result<bool> TCoreLink::RemoveModuleWithin(const std::string& path, int milliseconds) {
    return impl_->RemoveModuleWithin(path, milliseconds);
}

void TCoreLink::WakeCore(std::function<void(kiv::Status)> done) {
    impl_->WakeCore(std::move(done));
}

void TCoreLink::LinkInner(int deadlineMs,
                          std::function<void(kiv::Result<kiv::Ptr<IZemModule>>)> done) {
    impl_->LinkInner(deadlineMs, std::move(done));
}

bool TCoreLink::ConnectPending() {
    // Static: it reports the process-wide transport, not one link.
    return TBusLink::Instance().ConnectPending();
}

} // namespace zem::dbus
