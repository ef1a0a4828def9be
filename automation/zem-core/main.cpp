// zem-core: the project's reference core service. It owns org.zem.Core on the
// session bus and keeps the list of the running modules at
// /org/zem/Core/Modules. A module is registered in the name of the connection
// that registers it, and dropped when that connection leaves the bus.

#include "unDBusLink.h"
#include "unDBusNameWatcher.h"
#include "unDBusProtocol.h"
#include "zemCoreService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace zem::dbus;

namespace {

// Beyond these, AddModule fails: a client cannot make the core grow without bound.
constexpr int MaxModulesPerConnection = 64;
constexpr int MaxModules = 4096;

constexpr QLatin1String BusService("org.freedesktop.DBus");
constexpr QLatin1String BusPath("/org/freedesktop/DBus");

int signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    // Nothing else is safe in a signal handler; the loop picks the byte up.
    [[maybe_unused]] ssize_t written = ::write(signalPipe[1], &byte, 1);
}

void Log(const QString& text) {
    std::fprintf(stderr, "zem-core: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

void PrintHelp(std::FILE* out) {
    std::fprintf(out,
                 "Usage: zem-core [--address ADDRESS] [--help]\n"
                 "\n"
                 "The reference core service of the Zem family. It owns the name %s on the\n"
                 "session bus, serves the core object at %s and keeps the list of the\n"
                 "running modules at %s. Modules are registered in the name of the\n"
                 "connection that registers them and dropped when it leaves the bus.\n"
                 "\n"
                 "  --address ADDRESS  use this bus instead of the session bus\n"
                 "                     ($DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus)\n"
                 "  --help             show this text\n"
                 "\n"
                 "Logs to standard error; stops cleanly on SIGTERM and SIGINT.\n",
                 CoreService, CorePath, ModuleListPath);
}

QString SessionBusAddress() {
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty())
        return QString::fromLocal8Bit(address);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime.isEmpty() || ::stat((runtime + "/bus").constData(), &info) != 0 ||
        !S_ISSOCK(info.st_mode))
        return {};
    return QStringLiteral("unix:path=") + QString::fromLocal8Bit(runtime + "/bus");
}

const kiv::TInterfaceInfo* Info(const char* name) {
    return InterfaceByBusName(QString::fromLatin1(name));
}

struct Module {
    QString Owner; // the unique bus name of the registering connection
    QString Path;
};

class TCore : public INameOwnerListener {
public:
    explicit TCore(QDBusConnection connection)
        : connection_(std::move(connection)), watcher_(this) {}

    bool Start() {
        auto* core =
            new TBusObject({Info(ObjectInterface), Info(ModuleInterface), Info(CoreInterface)},
                           [this](const kiv::TInterfaceInfo&, const kiv::TMethodInfo& method,
                                  const QDBusMessage&) { return CoreCall(method); });
        auto* list = new TBusObject(
            {Info(ModuleListInterface)},
            [this](const kiv::TInterfaceInfo&, const kiv::TMethodInfo& method,
                   const QDBusMessage& message) { return ListCall(method, message); });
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
        connection_.unregisterObject(QString::fromLatin1(ModuleListPath));
        connection_.unregisterObject(QString::fromLatin1(CorePath));
        QDBusMessage release = QDBusMessage::createMethodCall(BusService, BusPath, BusService,
                                                              QStringLiteral("ReleaseName"));
        release << QString::fromLatin1(CoreService);
        connection_.call(release, QDBus::Block, DefaultCallTimeoutMs);
    }

    // A connection that leaves the bus takes its modules with it.
    void NameOwnerChanged(const QString& name, const QString& oldOwner,
                          const QString& newOwner) override {
        if (!newOwner.isEmpty() || oldOwner.isEmpty())
            return;
        for (auto it = modules_.begin(); it != modules_.end();) {
            if (it->Owner != name) {
                ++it;
                continue;
            }
            Log(QStringLiteral("module %1 %2 dropped: its connection left")
                    .arg(it->Owner, it->Path));
            const Module gone = *it;
            it = modules_.erase(it);
            Emit("ModuleRemoved", gone);
        }
    }

private:
    QVariantList CoreCall(const kiv::TMethodInfo& method) {
        const std::string& name = method.Name;
        if (name == "GetIdentifier" || name == "ModuleNumber" || name.rfind("GetNumber", 0) == 0)
            return {0};
        if (name == "GetName")
            return {QStringLiteral("Core")};
        if (name.rfind("GetText", 0) == 0)
            return {QString()};
        if (name.rfind("GetReal", 0) == 0)
            return {0.0};
        if (name == "GetLink" || name == "GetMessages")
            return {ObjectRef(QString(), QStringLiteral("/"))};
        if (name == "ModuleFlag1" || name == "ModuleFlag2")
            return {false};
        if (name == "ModuleAction1" || name == "ModuleAction2")
            return {};
        if (name == "GetModules")
            return {
                ObjectRef(QString::fromLatin1(CoreService), QString::fromLatin1(ModuleListPath))};
        throw TBusCallError("No method " + name);
    }

    QVariantList ListCall(const kiv::TMethodInfo& method, const QDBusMessage& message) {
        const std::string& name = method.Name;
        if (name == "GetCount")
            return {static_cast<int>(modules_.size())};
        if (name == "GetItem") {
            const int index = message.arguments().at(0).toInt();
            if (index < 0 || index >= static_cast<int>(modules_.size()))
                throw TBusCallError(QStringLiteral("No module at index %1 (count %2)")
                                        .arg(index)
                                        .arg(modules_.size())
                                        .toStdString());
            const Module& module = modules_[static_cast<std::size_t>(index)];
            return {ObjectRef(module.Owner, module.Path)};
        }
        // Registration always happens in the caller's own name.
        const Module module{message.service(),
                            qvariant_cast<QDBusObjectPath>(message.arguments().at(0)).path()};
        auto found = std::find_if(modules_.begin(), modules_.end(), [&](const Module& m) {
            return m.Owner == module.Owner && m.Path == module.Path;
        });
        if (name == "AddModule") {
            if (module.Path == QLatin1String("/"))
                throw TBusCallError("No module to register");
            if (found != modules_.end())
                return {false};
            const auto ofOwner =
                std::count_if(modules_.begin(), modules_.end(),
                              [&](const Module& m) { return m.Owner == module.Owner; });
            if (ofOwner >= MaxModulesPerConnection || modules_.size() >= MaxModules)
                throw TBusCallError("Too many modules");
            modules_.push_back(module);
            Log(QStringLiteral("module %1 %2 added").arg(module.Owner, module.Path));
            Emit("ModuleAdded", module);
            return {true};
        }
        if (name == "RemoveModule") {
            if (found == modules_.end())
                return {false};
            modules_.erase(found);
            Log(QStringLiteral("module %1 %2 removed").arg(module.Owner, module.Path));
            Emit("ModuleRemoved", module);
            return {true};
        }
        throw TBusCallError("No method " + name);
    }

    void Emit(const char* signal, const Module& module) {
        QDBusMessage message = QDBusMessage::createSignal(QString::fromLatin1(ModuleListPath),
                                                          QString::fromLatin1(ModuleListInterface),
                                                          QString::fromLatin1(signal));
        message << module.Owner << QVariant::fromValue(QDBusObjectPath(module.Path));
        connection_.send(message);
    }

    QDBusConnection connection_;
    TNameOwnerWatcher watcher_;   // also parent of the served objects
    std::vector<Module> modules_; // in registration order
};

} // namespace

int main(int argc, char** argv) {
    QString address;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintHelp(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--address") == 0 && i + 1 < argc) {
            address = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        std::fprintf(stderr, "zem-core: unknown argument \"%s\"\n\n", argv[i]);
        PrintHelp(stderr);
        return 2;
    }

    QCoreApplication app(argc, argv);
    if (address.isEmpty())
        address = SessionBusAddress();
    if (address.isEmpty()) {
        Log(QStringLiteral("no session bus (DBUS_SESSION_BUS_ADDRESS is not set)"));
        return 1;
    }
    QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("zem-core"));
    if (!connection.isConnected()) {
        Log(QStringLiteral("cannot connect to %1: %2")
                .arg(address, connection.lastError().message()));
        return 1;
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        Log(QStringLiteral("cannot set up signal handling"));
        return 1;
    }
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char byte = 0;
        [[maybe_unused]] ssize_t got = ::read(signalPipe[0], &byte, 1);
        Log(QStringLiteral("stopping"));
        app.quit();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    int code = 1;
    {
        TCore core(connection);
        if (core.Start()) {
            code = app.exec();
            core.Stop();
        }
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("zem-core"));
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    return code;
}
