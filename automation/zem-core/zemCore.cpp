#include "zemCore.h"

#include "unCommandLine.h"
#include "unDBusLink.h"
#include "unDBusMethods.h"
#include "unDBusNameWatcher.h"
#include "unDBusProgram.h"
#include "zemCoreModules.h"
#include "zemCoreQueue.h"
#include "zemCoreRules.h"
#include "zemCoreService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QTimer>

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <variant>
#include <vector>

using namespace zem::dbus;
using namespace zem::core;

namespace {

// The log stays readable whatever clients send: a line is cut after this many
// characters, and the lines about one client are limited per period.
constexpr qsizetype MaxLogLine = 300;
constexpr int MaxLinesPerClient = 20;
constexpr qint64 ClientLogPeriodMs = 10000;

constexpr QLatin1String ClientsPath("/org/zem/Core/Clients");
// A hand-over waits this long for the tasks service, which the bus may have
// to start first.
constexpr int HandOverTimeoutMs = 10000;

constexpr QLatin1String BusService("org.freedesktop.DBus");
constexpr QLatin1String BusPath("/org/freedesktop/DBus");

void Log(const QString& text) {
    const QString line =
        text.size() > MaxLogLine ? text.left(MaxLogLine) + QStringLiteral("...") : text;
    std::fprintf(stderr, "zem-core: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

std::string Usage() {
    return QStringLiteral(
               "Usage: zem-core [--address ADDRESS] [--idle-timeout SECONDS] [--no-inner]\n"
               "\n"
               "The reference core service of the Zem family. It owns the name %1 on the\n"
               "session bus, serves the core object at %2 and keeps the list of the\n"
               "running modules at %3. Modules are registered in the name of the\n"
               "connection that registers them and dropped when it leaves the bus.\n"
               "Each client gets an inner module with a message queue; the tasks queued\n"
               "there go to the tasks service (org.zem.Tasks).\n"
               "\n"
               "  --address ADDRESS      use this bus instead of the session bus\n"
               "                         ($DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus)\n"
               "  --idle-timeout SECONDS stop after this long without modules (default\n"
               "                         $ZEM_CORE_IDLE_TIMEOUT, else 0: never)\n"
               "  --no-inner             offer clients no inner module (as older cores)\n"
               "  -h, --help             show this text and exit\n"
               "  -V, --version          show the version and exit\n"
               "\n"
               "Logs to standard error; stops cleanly on SIGTERM and SIGINT, and when its bus\n"
               "goes away. Installed, the session bus starts it on the first call to %1.\n")
        .arg(QLatin1String(CoreService), QLatin1String(CorePath), QLatin1String(ModuleListPath))
        .toStdString();
}

// Logs a line about a client, unless that client has had its share of lines
// in this period; the first line held back says so.
class TClientLog {
public:
    void Line(const QString& client, const QString& text) {
        Share& share = shares_[client];
        if (!share.Period.isValid() || share.Period.hasExpired(ClientLogPeriodMs)) {
            share.Period.start();
            share.Lines = 0;
        }
        ++share.Lines;
        if (share.Lines <= MaxLinesPerClient)
            Log(text);
        else if (share.Lines == MaxLinesPerClient + 1)
            Log(QStringLiteral("more lines about %1 are left out for a while").arg(client));
    }
    void Forget(const QString& client) { shares_.erase(client); }

private:
    struct Share {
        QElapsedTimer Period;
        int Lines = 0;
    };
    std::map<QString, Share> shares_; // whom lines were about; forgotten as they leave
};

// Hands the pending tasks to the tasks service's Add, oldest first, one call
// at a time (the bus starts the service when it can). A task that could not
// be handed over stays first and is tried again after a pause, and at once
// when the service appears on the bus.
class THandOver : public QObject {
public:
    THandOver(QDBusConnection connection, TPendingTasks& pending)
        : connection_(std::move(connection)), pending_(pending) {
        retry_.setSingleShot(true);
        QObject::connect(&retry_, &QTimer::timeout, this, [this] { Pump(); });
        pending_.OnPushed = [this] { Pump(); };
    }
    ~THandOver() override { pending_.OnPushed = nullptr; }

    void Pump() {
        if (inFlight_ || retry_.isActive() || pending_.Empty())
            return;
        QDBusMessage add = QDBusMessage::createMethodCall(
            QString::fromLatin1(TasksService), QString::fromLatin1(TasksPath),
            QString::fromLatin1(TasksInterface), QStringLiteral("Add"));
        add << QString::fromStdString(pending_.Front().Text);
        inFlight_ = true;
        auto* call =
            new QDBusPendingCallWatcher(connection_.asyncCall(add, HandOverTimeoutMs), this);
        QObject::connect(call, &QDBusPendingCallWatcher::finished, this,
                         [this](QDBusPendingCallWatcher* done) {
                             done->deleteLater();
                             inFlight_ = false;
                             Handed(done->reply());
                         });
    }

    // The tasks service came (back): no need to wait for the pause.
    void ServiceAppeared() {
        if (!retry_.isActive())
            return;
        retry_.stop();
        Pump();
    }

private:
    void Handed(const QDBusMessage& reply) {
        if (pending_.Empty())
            return;
        const TPendingTasks::TTask& task = pending_.Front();
        const QString client = QString::fromStdString(task.Client);
        const bool handed =
            reply.type() == QDBusMessage::ReplyMessage && reply.signature() == QLatin1String("i");
        switch (ReadHandOverAnswer(handed, reply.errorName().toStdString())) {
        case THandOverAnswer::Handed:
            if (pace_.Succeeded())
                Log(QStringLiteral("the tasks service takes tasks again"));
            log_.Line(client, QStringLiteral("task %1 of %2 handed over")
                                  .arg(reply.arguments().at(0).toInt())
                                  .arg(client));
            pending_.Pop();
            Pump();
            return;
        case THandOverAnswer::Refused:
            Log(QStringLiteral("a task of %1 is refused by the tasks service and left out: %2: %3")
                    .arg(client, reply.errorName(), reply.errorMessage()));
            pending_.Pop();
            Pump();
            return;
        case THandOverAnswer::MaybeKept:
            Log(QStringLiteral("a task of %1 may or may not be kept by the tasks service; it is "
                               "not handed over again, so that it is not kept twice: %2: %3")
                    .arg(client, reply.errorName(), reply.errorMessage()));
            pending_.Pop();
            Pump();
            return;
        case THandOverAnswer::Failed:
            break;
        }
        if (!pace_.Failing())
            Log(QStringLiteral("cannot hand tasks over (%1 waiting), trying again: %2: %3")
                    .arg(pending_.Size())
                    .arg(reply.errorName(), reply.errorMessage()));
        retry_.start(pace_.Failed());
    }

    QDBusConnection connection_;
    TPendingTasks& pending_; // the core's; outlives the hand-over
    QTimer retry_;
    bool inFlight_ = false;
    THandOverPace pace_;
    TClientLog log_;
};

// A client's message queue. A task message goes to the core's pending tasks,
// whole (no narrowing) and never dropped: a full core refuses it instead, so
// the client can say the task was not added. Any other message stays in the
// family's ring, as every queue keeps it.
class TClientQueue : public TZemMessages {
public:
    TClientQueue(std::string client, TPendingTasks& pending)
        : TZemMessages(zem::RegisterCoreTypeLib(), IZemMessages::IID, InnerQueueCapacity),
          client_(std::move(client)), pending_(pending) {}

    kiv::Status Add(const std::string& text) override {
        std::optional<std::string> task = TaskText(text);
        if (!task)
            return TZemMessages::Add(text);
        return kiv::SafeCall([&] {
            // What the tasks service would refuse for good is refused here,
            // where the client still hears of it.
            if (const std::string refusal = TaskTextRefusal(*task); !refusal.empty())
                throw kiv::EKivError(refusal);
            pending_.Push(client_, std::move(*task));
        });
    }

private:
    std::string client_;
    TPendingTasks& pending_; // the core's; outlives every queue
};

// The inner module the core keeps for one client: the defaults of a module,
// and the client's queue.
class TInnerModule : public TZemModule {
public:
    explicit TInnerModule(kiv::Ptr<IZemMessages> queue)
        : TZemModule(nullptr, zem::RegisterCoreTypeLib(), IZemModule::IID, false),
          queue_(std::move(queue)) {}

    kiv::Result<kiv::Ptr<IZemMessages>> GetMessages() override { return queue_; }

private:
    kiv::Ptr<IZemMessages> queue_;
};

// The core object: a module named "Core" that answers the defaults of a module
// and, for GetModules, the module list.
class TCoreObject : public TZemModule, public virtual IZemCore {
public:
    explicit TCoreObject(kiv::Ptr<IZemModuleList> modules)
        : TZemModule(nullptr, zem::RegisterCoreTypeLib(), IZemCore::IID, false),
          modules_(std::move(modules)) {
        Name = "Core";
    }

    kiv::Result<kiv::Ptr<IZemModuleList>> GetModules() override { return modules_; }
    kiv::Result<kiv::Ptr<IZemModule>> LinkInner(const zem::TBusCaller& caller) override {
        return kiv::SafeCall([&] {
            if (!OnLinkInner)
                return kiv::Ptr<IZemModule>();
            return OnLinkInner(caller);
        });
    }

    // Makes or finds the caller's inner module; empty: the core offers none.
    std::function<kiv::Ptr<IZemModule>(const zem::TBusCaller&)> OnLinkInner;

protected:
    void* GetInterface(const kiv::Guid& iid) override {
        if (iid == IZemCore::IID)
            return static_cast<IZemCore*>(this);
        return TZemModule::GetInterface(iid);
    }

private:
    kiv::Ptr<IZemModuleList> modules_;
};

// The running modules in registration order. A module is known by its address
// only: the core never calls it. The method table hands AddModule and
// RemoveModule the caller's own module at the path it names (a proxy that
// carries the address, see TCore::Resolve), so nobody can register a module in
// another process's name.
class TModuleList : public kiv::TInterfacedObject, public virtual IZemModuleList {
public:
    explicit TModuleList(QDBusConnection connection) : connection_(std::move(connection)) {}

    kiv::Result<std::int32_t> GetCount() override {
        return static_cast<std::int32_t>(modules_.Count());
    }

    kiv::Result<kiv::Ptr<IZemObject>> GetItem(std::int32_t index) override {
        return kiv::SafeCall([&] {
            const TModuleEntry& module = modules_.At(index);
            return kiv::Supports<IZemObject>(
                NewProxy(TRefKind::Module, ToQ(module.Owner), ToQ(module.Path)));
        });
    }

    kiv::Result<bool> AddModule(const kiv::Ptr<IZemModule>& module) override {
        return kiv::SafeCall([&] {
            if (!module)
                throw kiv::EKivError("No module to register");
            const TModuleEntry added = AddressOf(module);
            if (!modules_.Add(added))
                return false;
            log_.Line(ToQ(added.Owner),
                      QStringLiteral("module %1 %2 added").arg(ToQ(added.Owner), ToQ(added.Path)));
            Emit("ModuleAdded", added);
            return true;
        });
    }

    kiv::Result<bool> RemoveModule(const kiv::Ptr<IZemModule>& module) override {
        return kiv::SafeCall([&] {
            if (!module)
                return false;
            const TModuleEntry removed = AddressOf(module);
            if (!modules_.Remove(removed))
                return false;
            log_.Line(
                ToQ(removed.Owner),
                QStringLiteral("module %1 %2 removed").arg(ToQ(removed.Owner), ToQ(removed.Path)));
            Emit("ModuleRemoved", removed);
            return true;
        });
    }

    // Drops every module of a connection that left the bus.
    void DropOwner(const QString& owner) {
        for (const TModuleEntry& gone : modules_.DropOwner(FromQ(owner))) {
            log_.Line(owner, QStringLiteral("module %1 %2 dropped: its connection left")
                                 .arg(owner, ToQ(gone.Path)));
            Emit("ModuleRemoved", gone);
        }
        log_.Forget(owner);
    }

protected:
    void* GetInterface(const kiv::Guid& iid) override {
        if (iid == IZemModuleList::IID)
            return static_cast<IZemModuleList*>(this);
        return TInterfacedObject::GetInterface(iid);
    }

private:
    static TModuleEntry AddressOf(const kiv::Ptr<IZemModule>& module) {
        const kiv::Ptr<IBusAddress> address = kiv::Supports<IBusAddress>(module);
        if (!address)
            throw kiv::EKivError("The core lists modules of other programs only");
        return TModuleEntry{FromQ(address->Service()), FromQ(address->Path())};
    }

    void Emit(const char* signal, const TModuleEntry& module) {
        QDBusMessage message = QDBusMessage::createSignal(QString::fromLatin1(ModuleListPath),
                                                          QString::fromLatin1(ModuleListInterface),
                                                          QString::fromLatin1(signal));
        message << ToQ(module.Owner) << QVariant::fromValue(QDBusObjectPath(ToQ(module.Path)));
        connection_.send(message);
        if (OnCountChanged)
            OnCountChanged(modules_.Count());
    }

    QDBusConnection connection_;
    TModuleRegistry modules_;
    TClientLog log_;

public:
    // Told the number of modules after every change (the idle timer listens).
    std::function<void(std::size_t)> OnCountChanged;
};

// Serves the core object and the module list through the bus's method table,
// and hands out references to them under the core's well-known name.
class TCore : public INameOwnerListener, public IBusReferences {
public:
    TCore(QDBusConnection connection, bool offerInner)
        : connection_(std::move(connection)), modules_(kiv::Make<TModuleList>(connection_)),
          core_(kiv::Make<TCoreObject>(modules_)), handOver_(connection_, pending_),
          watcher_(this) {
        if (offerInner)
            core_->OnLinkInner = [this](const zem::TBusCaller& caller) {
                return LinkInner(caller);
            };
    }

    bool Start() {
        const TMethodTable& methods = ServedMethods();
        auto* core = new TBusObject(
            methods.InterfacesOf(*core_),
            [this](const kiv::TInterfaceInfo&) -> kiv::Ptr<kiv::IInterface> { return core_; },
            *this);
        auto* list = new TBusObject(
            methods.InterfacesOf(*modules_),
            [this](const kiv::TInterfaceInfo&) -> kiv::Ptr<kiv::IInterface> { return modules_; },
            *this);
        core->setParent(&watcher_);
        list->setParent(&watcher_);
        if (!connection_.registerVirtualObject(QString::fromLatin1(CorePath), core) ||
            !connection_.registerVirtualObject(QString::fromLatin1(ModuleListPath), list)) {
            Log(QStringLiteral("cannot register the core objects"));
            return false;
        }
        watcher_.Watch(connection_);
        QDBusMessage request = QDBusMessage::createMethodCall(BusService, BusPath, BusService,
                                                              QStringLiteral("RequestName"));
        request << QString::fromLatin1(CoreService) << 4u; // do not queue
        const QDBusMessage reply = connection_.call(request, QDBus::Block, DefaultCallTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage ||
            (reply.arguments().value(0).toUInt() != 1 &&
             reply.arguments().value(0).toUInt() != 4)) {
            Log(QStringLiteral("the name %1 belongs to another process")
                    .arg(QLatin1String(CoreService)));
            return false;
        }
        Log(QStringLiteral("serving %1 as %2")
                .arg(QLatin1String(CoreService), connection_.baseService()));
        return true;
    }

    void Stop() {
        while (!clients_.empty())
            DropClient(clients_.begin()->first);
        connection_.unregisterObject(QString::fromLatin1(ModuleListPath));
        connection_.unregisterObject(QString::fromLatin1(CorePath));
        QDBusMessage release = QDBusMessage::createMethodCall(BusService, BusPath, BusService,
                                                              QStringLiteral("ReleaseName"));
        release << QString::fromLatin1(CoreService);
        connection_.call(release, QDBus::Block, DefaultCallTimeoutMs);
    }

    TModuleList& Modules() { return *modules_; }
    TPendingTasks& Pending() { return pending_; }

    // A connection that leaves the bus takes its modules and its inner module
    // with it; the tasks it queued stay until they are handed over.
    void NameOwnerChanged(const QString& name, const QString& oldOwner,
                          const QString& newOwner) override {
        if (name == QLatin1String(TasksService) && !newOwner.isEmpty())
            handOver_.ServiceAppeared();
        if (!newOwner.isEmpty() || oldOwner.isEmpty())
            return;
        modules_->DropOwner(name);
        DropClient(name);
    }

    // The core's own objects go by the well-known name; a module by the
    // address it was registered at.
    QVariant RefOf(const kiv::Ptr<kiv::IInterface>& object) override {
        if (!object)
            return ObjectRef(QString(), QStringLiteral("/"));
        if (const kiv::Ptr<IBusAddress> address = kiv::Supports<IBusAddress>(object))
            return ObjectRef(address->Service(), address->Path());
        const kiv::Ptr<kiv::IInterface> identity = kiv::Supports<kiv::IInterface>(object);
        if (identity == kiv::Supports<kiv::IInterface>(modules_))
            return ObjectRef(QString::fromLatin1(CoreService), QString::fromLatin1(ModuleListPath));
        if (identity == kiv::Supports<kiv::IInterface>(core_))
            return ObjectRef(QString::fromLatin1(CoreService), QString::fromLatin1(CorePath));
        // A client's objects go by this core's unique name: a core that comes
        // after it does not know them.
        for (const auto& [owner, client] : clients_) {
            if (identity == kiv::Supports<kiv::IInterface>(client.Module))
                return ObjectRef(connection_.baseService(), client.Path);
            if (identity == kiv::Supports<kiv::IInterface>(client.Queue))
                return ObjectRef(connection_.baseService(),
                                 client.Path + QStringLiteral("/Messages"));
        }
        throw kiv::EKivError("The core serves no such object");
    }

    // A module named in a call lives in the caller's process: the core keeps
    // its address and never calls it.
    kiv::Ptr<kiv::IInterface> Resolve(const QString& service, const QString& path,
                                      TRefKind kind) override {
        if (path == QLatin1String("/"))
            return {};
        if (service.isEmpty())
            throw kiv::EKivError(
                FromQ(QStringLiteral("Object reference without a bus name: ") + path));
        return NewProxy(kind, service, path);
    }

private:
    struct Client {
        kiv::Ptr<TInnerModule> Module;
        kiv::Ptr<TClientQueue> Queue;
        QString Path;
        TBusObject* ModuleNode = nullptr; // children of watcher_
        TBusObject* QueueNode = nullptr;
    };

    kiv::Ptr<IZemModule> LinkInner(const zem::TBusCaller& caller) {
        const QString owner = QString::fromStdString(caller.Name);
        if (owner.isEmpty())
            throw kiv::EKivError("Only a client on the bus gets an inner module");
        if (auto found = clients_.find(owner); found != clients_.end())
            return found->second.Module;
        if (clients_.size() >= static_cast<std::size_t>(MaxModules))
            throw kiv::EKivError("Too many clients");
        Client client;
        client.Queue = kiv::Make<TClientQueue>(owner.toStdString(), pending_);
        client.Module = kiv::Make<TInnerModule>(client.Queue);
        client.Path = QStringLiteral("%1/%2").arg(ClientsPath).arg(nextClient_++);
        // Only its client uses it: another connection that guesses the path
        // cannot queue in its name.
        auto onlyOwner = [owner](const QDBusMessage& message, const QDBusConnection& connection,
                                 TBusObject&) {
            if (message.service() == owner)
                return true;
            connection.send(message.createErrorReply(
                QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                QStringLiteral("Only the client the core keeps this object for may call it")));
            return false;
        };
        const TMethodTable& methods = ServedMethods();
        kiv::Ptr<kiv::IInterface> module = client.Module, queue = client.Queue;
        client.ModuleNode = new TBusObject(
            methods.InterfacesOf(*module), [module](const kiv::TInterfaceInfo&) { return module; },
            *this, onlyOwner);
        client.QueueNode = new TBusObject(
            methods.InterfacesOf(*queue), [queue](const kiv::TInterfaceInfo&) { return queue; },
            *this, onlyOwner);
        client.ModuleNode->setParent(&watcher_);
        client.QueueNode->setParent(&watcher_);
        if (!connection_.registerVirtualObject(client.Path, client.ModuleNode) ||
            !connection_.registerVirtualObject(client.Path + QStringLiteral("/Messages"),
                                               client.QueueNode)) {
            connection_.unregisterObject(client.Path);
            delete client.ModuleNode;
            delete client.QueueNode;
            throw kiv::EKivError("Cannot serve the inner module");
        }
        log_.Line(owner, QStringLiteral("inner module %1 for %2").arg(client.Path, owner));
        clients_.emplace(owner, client);
        return client.Module;
    }

    void DropClient(const QString& owner) {
        auto it = clients_.find(owner);
        if (it == clients_.end())
            return;
        connection_.unregisterObject(it->second.Path + QStringLiteral("/Messages"));
        connection_.unregisterObject(it->second.Path);
        // A call of that node may be running.
        it->second.ModuleNode->deleteLater();
        it->second.QueueNode->deleteLater();
        log_.Line(owner,
                  QStringLiteral("inner module %1 dropped: its client left").arg(it->second.Path));
        log_.Forget(owner);
        clients_.erase(it);
    }

    QDBusConnection connection_;
    TPendingTasks pending_; // before the queues that push into it
    kiv::Ptr<TModuleList> modules_;
    kiv::Ptr<TCoreObject> core_;
    THandOver handOver_;
    TNameOwnerWatcher watcher_;         // also parent of the served objects, which go first
    std::map<QString, Client> clients_; // by the client's unique name
    int nextClient_ = 1;
    TClientLog log_;
};

// The command line and $ZEM_CORE_IDLE_TIMEOUT: the bus address ("" for the
// session bus) and the idle timeout in seconds; none with the exit status
// when the program ends here (help, version, a usage error).
struct TSettings {
    QString Address;
    double IdleSeconds = 0;
    bool OfferInner = true;
};
std::variant<TSettings, int> ReadSettings(int argc, char** argv) {
    static constexpr kiv::TCommandOption Options[] = {
        {"--address", true}, {"--idle-timeout", true}, {"--no-inner", false}};
    kiv::TCommandLine line = kiv::ParseCommandLine(argc, argv, Options);
    if (line.Error.empty() && !line.Arguments.empty())
        line.Error = "unexpected argument \"" + line.Arguments.front() + "\"";
    const char* idleEnv = std::getenv("ZEM_CORE_IDLE_TIMEOUT");
    const std::string idleText =
        line.Value("--idle-timeout").value_or(idleEnv && *idleEnv ? idleEnv : "0");
    const std::optional<double> idleSeconds = ParseIdleTimeout(idleText);
    if (line.Error.empty() && !idleSeconds)
        line.Error = "the idle timeout \"" + idleText + "\" is not a number of seconds from 0 to " +
                     std::to_string(static_cast<int>(MaxIdleTimeoutSeconds));
    if (const std::optional<int> status = kiv::AnswerCommonOptions(line, "zem-core", Usage()))
        return *status;
    return TSettings{QString::fromStdString(line.Value("--address").value_or(std::string())),
                     *idleSeconds, !line.Has("--no-inner")};
}

// No modules for the idle time: nobody needs the core now, and the bus
// starts it again on the next call when it is installed.
void StopWhenIdle(TCore& core, QTimer& idle, double seconds, QCoreApplication& app) {
    if (seconds <= 0)
        return;
    idle.setSingleShot(true);
    idle.setInterval(static_cast<int>(seconds * 1000));
    QObject::connect(&idle, &QTimer::timeout, &app, [&app, &idle, &core, seconds] {
        if (!MayStopWhenIdle(core.Pending().Size())) {
            idle.start();
            return;
        }
        Log(QStringLiteral("no modules for %1 s; stopping").arg(seconds));
        app.quit();
    });
    core.Modules().OnCountChanged = [&idle](std::size_t count) {
        if (count == 0)
            idle.start();
        else
            idle.stop();
    };
}

} // namespace

namespace zem::core {

int RunCoreService(int argc, char** argv) {
    const std::variant<TSettings, int> settings = ReadSettings(argc, argv);
    if (const int* status = std::get_if<int>(&settings))
        return *status;
    const QString address = std::get<TSettings>(settings).Address;
    const double idleSeconds = std::get<TSettings>(settings).IdleSeconds;

    QCoreApplication app(argc, argv);
    QString error;
    QDBusConnection connection = ConnectProgramBus(address, QStringLiteral("zem-core"), error);
    if (!error.isEmpty()) {
        Log(error);
        return 1;
    }
    // The core then stops as after its last client, giving its name back.
    TStopSignals stopSignals(app, [] { Log(QStringLiteral("stopping")); });
    if (!stopSignals.Installed()) {
        Log(QStringLiteral("cannot set up signal handling"));
        return 1;
    }

    int code = 1;
    {
        TCore core(connection, std::get<TSettings>(settings).OfferInner);
        QTimer idle;
        StopWhenIdle(core, idle, idleSeconds, app);
        QuitWithBus(connection, app);
        if (core.Start()) {
            if (idleSeconds > 0)
                idle.start();
            code = app.exec();
            if (!core.Pending().Empty())
                Log(QStringLiteral("%1 tasks not handed over to the tasks service are lost")
                        .arg(core.Pending().Size()));
            if (connection.isConnected())
                core.Stop();
            else
                Log(QStringLiteral("the bus has gone; stopping"));
        }
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("zem-core"));
    return code;
}

} // namespace zem::core
