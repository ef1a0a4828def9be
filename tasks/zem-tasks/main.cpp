// zem-tasks: the family's tasks service. It owns org.zem.Tasks on the session
// bus and serves the tasks object at /org/zem/Tasks over its store, the one
// SQLite file that is its only state: a restarted service shows the same list.
// After every change it emits Changed with the task's id.

#include "unCommandLine.h"
#include "unDBusLink.h"
#include "unDBusMethods.h"
#include "unDBusProgram.h"
#include "zemTaskStore.h"
#include "zemTaskXml.h"
#include "zemTasksService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <variant>

using namespace zem::dbus;
using zem::tasks::TTaskStore;

namespace {

// The lease timer never sleeps longer, so a clock set back is noticed.
constexpr int MaxLeaseCheckMs = 60000;
// After leases could not be given back (a read-only or failing store).
constexpr int FailedLeaseCheckMs = 10000;

constexpr QLatin1String BusService("org.freedesktop.DBus");
constexpr QLatin1String BusPath("/org/freedesktop/DBus");

void Log(const std::string& text) {
    std::fprintf(stderr, "zem-tasks: %s\n", text.c_str());
    std::fflush(stderr);
}

std::string Usage() {
    return "Usage: zem-tasks [--address ADDRESS] [--database PATH] [--lease SECONDS]\n"
           "\n"
           "The tasks service of the Zem family. It owns the name " +
           std::string(TasksService) + " on the session bus and\nserves the tasks object at " +
           TasksPath +
           ": the core adds the tasks that workbenches send, agents\n"
           "take and finish them. The tasks are kept in an SQLite file, by default\n"
           "Tasks/tasks.sqlite in the family's home folder ($ZEM_HOME, else\n"
           "$XDG_DATA_HOME/Zem_Developer or ~/.local/share/Zem_Developer).\n"
           "\n"
           "  --address ADDRESS  use this bus instead of the session bus\n"
           "                     ($DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus)\n"
           "  --database PATH    keep the tasks in this file\n"
           "  --lease SECONDS    how long a taken task stays with its agent before it\n"
           "                     waits again (1 to 86400, default 60)\n"
           "  -h, --help         show this text and exit\n"
           "  -V, --version      show the version and exit\n"
           "\n"
           "Logs to standard error. Every change is committed before it is answered, so\n"
           "a stop at any moment (a signal, a kill) loses no acknowledged task; SIGTERM\n"
           "and SIGINT close the store cleanly.\n"
           "Installed, the session bus starts it on the first call to " +
           std::string(TasksService) + ".\n";
}

// The tasks object: a module named "Tasks" whose operations are the store's,
// each one transaction.
class TTasksObject : public TZemModule, public virtual IZemTasks {
public:
    explicit TTasksObject(TTaskStore& store)
        : TZemModule(nullptr, zem::RegisterCoreTypeLib(), IZemTasks::IID, false), store_(store) {
        Name = "Tasks";
    }

    kiv::Result<std::int32_t> Add(const std::string& text) override {
        return kiv::SafeCall([&] { return store_.Add(text); });
    }
    kiv::Result<std::int32_t> GetCount() override {
        return kiv::SafeCall([&] { return store_.Count(); });
    }
    kiv::Result<std::string> GetItems(std::int32_t from, std::int32_t count) override {
        return kiv::SafeCall([&] {
            std::int32_t total = 0;
            const std::vector<zem::tasks::TTask> items = store_.Items(from, count, &total);
            return zem::tasks::TasksXml(total, items);
        });
    }
    kiv::Result<std::string> Take(const zem::TBusCaller& caller,
                                  const std::string& agent) override {
        return kiv::SafeCall([&] {
            const std::optional<zem::tasks::TTask> task = store_.Take(caller.Name, agent);
            return task ? zem::tasks::TaskXml(*task) : std::string();
        });
    }
    kiv::Status Finish(const zem::TBusCaller& caller, std::int32_t id, bool succeeded,
                       const std::string& result) override {
        return kiv::SafeCall([&] { store_.Finish(caller.Name, id, succeeded, result); });
    }
    kiv::Result<bool> Remove(std::int32_t id) override {
        return kiv::SafeCall([&] { return store_.Remove(id); });
    }

protected:
    void* GetInterface(const kiv::Guid& iid) override {
        if (iid == IZemTasks::IID)
            return static_cast<IZemTasks*>(this);
        return TZemModule::GetInterface(iid);
    }

private:
    TTaskStore& store_; // the service's, which outlives the object's service
};

// Serves the tasks object, tells each change on the bus and gives expired
// leases back on a timer.
class TTasksService : public IBusReferences {
public:
    TTasksService(QDBusConnection connection, TTaskStore& store)
        : connection_(std::move(connection)), store_(store),
          object_(kiv::Make<TTasksObject>(store)) {
        store_.OnChanged = [this](std::int32_t id) {
            Emit(id);
            // A take or a finish moves the next lease end.
            ScheduleLeaseCheck();
        };
        leases_.setSingleShot(true);
        QObject::connect(&leases_, &QTimer::timeout, [this] {
            try {
                store_.ExpireLeases();
                leasesFailing_ = false;
            } catch (const std::exception& e) {
                if (!leasesFailing_)
                    Log("cannot give expired leases back: " + kiv::Described(e));
                leasesFailing_ = true;
            }
            ScheduleLeaseCheck();
        });
    }

    bool Start() {
        auto* node = new TBusObject(
            ServedMethods().InterfacesOf(*object_),
            [this](const kiv::TInterfaceInfo&) -> kiv::Ptr<kiv::IInterface> { return object_; },
            *this);
        node->setParent(&leases_);
        if (!connection_.registerVirtualObject(QString::fromLatin1(TasksPath), node)) {
            Log("cannot register the tasks object");
            return false;
        }
        QDBusMessage request = QDBusMessage::createMethodCall(BusService, BusPath, BusService,
                                                              QStringLiteral("RequestName"));
        request << QString::fromLatin1(TasksService) << 4u; // do not queue
        const QDBusMessage reply = connection_.call(request, QDBus::Block, DefaultCallTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage ||
            (reply.arguments().value(0).toUInt() != 1 &&
             reply.arguments().value(0).toUInt() != 4)) {
            Log(std::string("the name ") + TasksService + " belongs to another process");
            return false;
        }
        Log(std::string("serving ") + TasksService + " as " +
            connection_.baseService().toStdString() + " from " + store_.Path());
        // Leases that ran out while no service ran go back at once.
        leases_.start(0);
        return true;
    }

    void Stop() {
        leases_.stop();
        connection_.unregisterObject(QString::fromLatin1(TasksPath));
        QDBusMessage release = QDBusMessage::createMethodCall(BusService, BusPath, BusService,
                                                              QStringLiteral("ReleaseName"));
        release << QString::fromLatin1(TasksService);
        connection_.call(release, QDBus::Block, DefaultCallTimeoutMs);
    }

    // The service hands out no references but none.
    QVariant RefOf(const kiv::Ptr<kiv::IInterface>& object) override {
        if (!object)
            return ObjectRef(QString(), QStringLiteral("/"));
        if (const kiv::Ptr<IBusAddress> address = kiv::Supports<IBusAddress>(object))
            return ObjectRef(address->Service(), address->Path());
        throw kiv::EKivError("The tasks service serves no such object");
    }
    kiv::Ptr<kiv::IInterface> Resolve(const QString& service, const QString& path,
                                      TRefKind kind) override {
        if (path == QLatin1String("/"))
            return {};
        return NewProxy(kind, service, path);
    }

private:
    void Emit(std::int32_t id) {
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(TasksPath),
                                                         QString::fromLatin1(TasksInterface),
                                                         QStringLiteral("Changed"));
        signal << id;
        connection_.send(signal);
    }

    void ScheduleLeaseCheck() {
        std::optional<std::int64_t> next;
        try {
            next = store_.NextLeaseEnd();
        } catch (const std::exception& e) {
            Log("cannot read the leases: " + kiv::Described(e));
            next = store_.Now() + MaxLeaseCheckMs;
        }
        if (!next) {
            leases_.stop();
            return;
        }
        // After a failure the lease that ran out is still there: a store that
        // cannot be written is asked again after a pause, not at once.
        const std::int64_t wait = std::clamp<std::int64_t>(
            *next - store_.Now(), leasesFailing_ ? FailedLeaseCheckMs : 0, MaxLeaseCheckMs);
        leases_.start(static_cast<int>(wait));
    }

    QDBusConnection connection_;
    TTaskStore& store_; // main's, which outlives the service
    kiv::Ptr<TTasksObject> object_;
    QTimer leases_;              // also parent of the served node, which goes first
    bool leasesFailing_ = false; // said once a spell
};

struct TSettings {
    QString Address;
    std::string Database;
    int LeaseSeconds = zem::tasks::DefaultLeaseSeconds;
};

// The command line; the exit status when the program ends here (help,
// version, a usage error).
std::variant<TSettings, int> ReadSettings(int argc, char** argv) {
    static constexpr kiv::TCommandOption Options[] = {
        {"--address", true}, {"--database", true}, {"--lease", true}};
    kiv::TCommandLine line = kiv::ParseCommandLine(argc, argv, Options);
    if (line.Error.empty() && !line.Arguments.empty())
        line.Error = "unexpected argument \"" + line.Arguments.front() + "\"";
    TSettings settings;
    if (const std::optional<std::string> lease = line.Value("--lease");
        lease && line.Error.empty()) {
        if (const std::optional<int> seconds = zem::tasks::ParseLeaseSeconds(*lease))
            settings.LeaseSeconds = *seconds;
        else
            line.Error = "the lease \"" + *lease + "\" is not a number of seconds from 1 to " +
                         std::to_string(zem::tasks::MaxLeaseSeconds);
    }
    if (line.Error.empty() && line.Value("--database").value_or("x").empty())
        line.Error = "the database path is empty";
    if (const std::optional<int> status = kiv::AnswerCommonOptions(line, "zem-tasks", Usage()))
        return *status;
    settings.Address = QString::fromStdString(line.Value("--address").value_or(std::string()));
    settings.Database = line.Value("--database").value_or(std::string());
    return settings;
}

} // namespace

int main(int argc, char** argv) {
    const std::variant<TSettings, int> read = ReadSettings(argc, argv);
    if (const int* status = std::get_if<int>(&read))
        return *status;
    const TSettings& settings = std::get<TSettings>(read);

    QCoreApplication app(argc, argv);
    std::unique_ptr<TTaskStore> store;
    try {
        store = std::make_unique<TTaskStore>(
            settings.Database.empty() ? zem::tasks::DefaultStorePath() : settings.Database,
            settings.LeaseSeconds);
    } catch (const std::exception& e) {
        Log(kiv::Described(e));
        return 1;
    }
    for (const std::string& note : store->Notes())
        Log(note);
    // The loop ends and the store is closed as after the bus went.
    TStopSignals stopSignals(app, [] { Log("stopping"); });
    if (!stopSignals.Installed()) {
        Log("cannot set up signal handling");
        return 1;
    }
    QString error;
    QDBusConnection connection =
        ConnectProgramBus(settings.Address, QStringLiteral("zem-tasks"), error);
    if (!error.isEmpty()) {
        Log(error.toStdString());
        return 1;
    }

    int code = 1;
    {
        TTasksService service(connection, *store);
        QuitWithBus(connection, app);
        if (service.Start()) {
            code = app.exec();
            if (connection.isConnected())
                service.Stop();
            else
                Log("the bus has gone; stopping");
        }
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("zem-tasks"));
    // The last connection closes the store: its log is checkpointed and removed.
    store.reset();
    return code;
}
