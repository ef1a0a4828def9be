// The core service link for real: a private bus, the built zem-core, raw
// clients on connections of their own, and the transport's proxies and
// published objects.

#include "ScopedEnv.h"
#include "SignalRecorder.h"
#include "TempFolder.h"
#include "ZemTestSupport.h"

#include "unDBusLimits.h"
#include "unDBusLink.h"
#include "unDBusMethods.h"
#include "zemClientCore.h"
#include "zemDeveloper.h"
#include "zemTasksService.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace zemtest;

namespace {

// Builds a method-call message with its arguments but does not send it; raw clients pass it to
// QDBusConnection::call and the tests that serve objects in this process pass it to CallServing.
QDBusMessage Method(const QString& service, const QString& path, const QString& interface,
                    const QString& member, const QVariantList& args = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, member);
    call.setArguments(args);
    return call;
}

// Every call to the core's module list goes to the same service, path and interface, so only the
// member and its arguments vary.
QDBusMessage CoreList(const QString& member, const QVariantList& args = {}) {
    return Method(zem::dbus::CoreService, zem::dbus::ModuleListPath, zem::dbus::ModuleListInterface,
                  member, args);
}

// Wraps the text as a QDBusObjectPath so the call carries bus type "o" and not "s"; AddModule and
// RemoveModule expect an object path, and a plain string gets an InvalidArgs error.
QVariant PathArg(const char* path) {
    return QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(path)));
}

// An object path of `bytes` bytes.
QVariant LongPath(qint64 bytes) {
    // Each 'm' is ASCII and so one byte in UTF-8, which the slash tops up to exactly `bytes`; for
    // example, bytes = 4 gives "/mmm".
    return QVariant::fromValue(
        QDBusObjectPath(QLatin1Char('/') + QString(bytes - 1, QLatin1Char('m'))));
}

// The (so) answer of a call, as "name path".
QString RefText(const QDBusMessage& reply) {
    // An empty reference reads " /" here: an empty service name, a space and the root path.
    // Several tests compare against that text.
    const auto [service, path] = zemtest::ObjectRefOf(reply);
    return service + QLatin1Char(' ') + path;
}

// A fresh temporary home, a reset transport and the core type library for each test; a recording
// program is made only when a test asks for one.
class BusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The transport is shut down before each test so no link from an earlier test carries
        // over. The call timeout is put back to the default because one test lowers it to 300 ms.
        PrivateBus();
        zem::dbus::Shutdown();
        zem::dbus::SetCallTimeout(zem::dbus::DefaultCallTimeoutMs);
        // Kept for the whole test, because the client cores and message queues below are built
        // from this library.
        coreLib_ = zem::RegisterCoreTypeLib();
        zem::CreateDeveloperFactory();
    }
    // The transport is shut down before the program is disposed, and only a program that Program()
    // actually created is disposed.
    void TearDown() override {
        zem::dbus::Shutdown();
        if (program_)
            program_->Dispose();
    }
    // Created on first use, so tests that never call Program() run without one and TearDown leaves
    // program_ empty.
    TRecordingProgram& Program() {
        if (!program_)
            program_ = kiv::Make<TRecordingProgram>();
        return *program_;
    }

    // Declared before zemHome_ so its path exists when that initializer runs; members are
    // destroyed in reverse order, so ZEM_HOME is restored before the folder goes.
    TTempFolder home_;
    // ZEM_HOME points at the temporary folder, with a trailing slash, for as long as the fixture
    // lives.
    TScopedEnv zemHome_{"ZEM_HOME", home_.Path() + "/"};
    kiv::Ptr<kiv::ITypeLib> coreLib_;
    kiv::Ptr<TRecordingProgram> program_;
};

// Modules are keyed by the registering connection together with the path, so two clients naming
// the same path name two different modules.
TEST_F(BusTest, CoreKeepsModulesInTheNameOfTheirOwnConnection) {
    auto core = StartCore(PrivateBus());
    QDBusConnection a = RawConnection("client-a");
    QDBusConnection b = RawConnection("client-b");

    // The first AddModule answers true and the same path again from the same connection answers
    // false, so duplicates are not listed twice.
    EXPECT_TRUE(a.call(CoreList("AddModule", {PathArg("/m")})).arguments().value(0).toBool());
    EXPECT_FALSE(a.call(CoreList("AddModule", {PathArg("/m")})).arguments().value(0).toBool())
        << "listed already";
    EXPECT_EQ(b.call(CoreList("GetCount")).arguments().value(0).toInt(), 1);
    // GetItem answers (so); the service part is the unique name of the connection that registered
    // the module, which here is a's base service.
    EXPECT_EQ(RefText(b.call(CoreList("GetItem", {0}))), a.baseService() + " /m");

    // Another connection names the same path, but that is its own (absent) module.
    EXPECT_FALSE(b.call(CoreList("RemoveModule", {PathArg("/m")})).arguments().value(0).toBool());
    // b's failed removal left a's module in place, and only a's own RemoveModule empties the list.
    EXPECT_EQ(b.call(CoreList("GetCount")).arguments().value(0).toInt(), 1);
    EXPECT_TRUE(a.call(CoreList("RemoveModule", {PathArg("/m")})).arguments().value(0).toBool());
    EXPECT_EQ(b.call(CoreList("GetCount")).arguments().value(0).toInt(), 0);

    // GetModules on the core object answers a reference under the core's well-known name, not its
    // unique name, as the expected text shows.
    QDBusMessage modules = b.call(Method(zem::dbus::CoreService, zem::dbus::CorePath,
                                         zem::dbus::CoreInterface, "GetModules"));
    EXPECT_EQ(RefText(modules), QStringLiteral("org.zem.Core /org/zem/Core/Modules"));
    EXPECT_EQ(b.call(Method(zem::dbus::CoreService, zem::dbus::CorePath, zem::dbus::ObjectInterface,
                            "GetName"))
                  .arguments()
                  .value(0)
                  .toString(),
              QStringLiteral("Core"));
}

// A second zem-core on the same bus must exit with status 1 while the first holds the name.
// SIGTERM must end the first with status 0 and release the name.
TEST_F(BusTest, CoreOwnsItsNameOnceAndStopsCleanly) {
    auto core = StartCore(PrivateBus());
    auto second = Spawn({ZEM_BINARY_DIR "/bin/zem-core"});
    // Wait returns a raw wait status, so it is decoded with WIFEXITED and WEXITSTATUS rather than
    // compared with 1.
    const int refused = second->Wait();
    EXPECT_TRUE(WIFEXITED(refused) && WEXITSTATUS(refused) == 1) << "the name is taken";

    core->Signal(SIGTERM);
    const int stopped = core->Wait();
    EXPECT_TRUE(WIFEXITED(stopped) && WEXITSTATUS(stopped) == 0);
    // After a clean stop nobody owns the core's well-known name on the private bus.
    EXPECT_FALSE(NameHasOwner(PrivateBus(), zem::dbus::CoreService));

    // The help text is read through a pipe handed to the child as its output descriptor.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    // The parent closes its own write end at once; otherwise read would never see end-of-file.
    // Reading everything before Wait keeps a long help text from filling the pipe and blocking the
    // child.
    auto help = Spawn({ZEM_BINARY_DIR "/bin/zem-core", "--help"}, {}, out[1]);
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    const int helped = help->Wait();
    EXPECT_TRUE(WIFEXITED(helped) && WEXITSTATUS(helped) == 0);
    // rfind with start position 0 finds the text only at the very beginning, so this checks that
    // the output starts with the usage line.
    EXPECT_EQ(text.rfind("Usage: zem-core", 0), 0u) << text;
}

// Each bad call must come back as an error reply of a named kind, and the core must keep its name
// afterwards.
TEST_F(BusTest, CoreAnswersBadCallsWithErrorReplies) {
    auto core = StartCore(PrivateBus());
    QDBusConnection a = RawConnection("client-a");
    struct Row {
        const char* name;
        QDBusMessage call;
        const char* error;
    };
    // The two bound rows differ by one byte. LongPath(MaxCallBytes) reaches the core's own path
    // rule and gets org.zem.Error.Failed, while MaxCallBytes + 1 gets LimitsExceeded. A text of
    // MaxCallBytes + 1 bytes is refused the same way even though GetItem expects an integer.
    const Row rows[] = {
        {"no module", CoreList("AddModule", {PathArg("/")}), "org.zem.Error.Failed"},
        {"index out of range", CoreList("GetItem", {5}), "org.zem.Error.Failed"},
        {"negative index", CoreList("GetItem", {-1}), "org.zem.Error.Failed"},
        {"wrong argument type", CoreList("GetItem", {QStringLiteral("x")}),
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"huge string", CoreList("AddModule", {QString(1 << 20, QLatin1Char('x'))}),
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"unknown method", CoreList("Shutdown"), "org.freedesktop.DBus.Error.UnknownMethod"},
        // The core's own rule refuses a path at the bound; one byte over, the
        // call is refused before anything looks at it.
        {"call at the bound", CoreList("AddModule", {LongPath(zem::dbus::MaxCallBytes)}),
         "org.zem.Error.Failed"},
        {"call over the bound", CoreList("AddModule", {LongPath(zem::dbus::MaxCallBytes + 1)}),
         "org.freedesktop.DBus.Error.LimitsExceeded"},
        {"wrong argument over the bound",
         CoreList("GetItem", {QString(zem::dbus::MaxCallBytes + 1, QLatin1Char('x'))}),
         "org.freedesktop.DBus.Error.LimitsExceeded"},
        {"unknown interface",
         Method(zem::dbus::CoreService, zem::dbus::CorePath, "org.zem.Nothing", "GetName"),
         "org.freedesktop.DBus.Error.UnknownInterface"},
    };
    // Every row goes through the same raw connection, so none of these refusals may leave anything
    // listed for it.
    for (const Row& row : rows) {
        const QDBusMessage reply = a.call(row.call);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << row.name;
        EXPECT_EQ(reply.errorName(), QString::fromLatin1(row.error)) << row.name;
    }
    // Bounded: one connection cannot register without end.
    int accepted = 0;
    // No row above listed a module, so the connection starts from zero. Of 70 distinct paths
    // exactly 64 are accepted and the last 6 are refused.
    for (int i = 0; i < 70; ++i)
        if (a.call(CoreList("AddModule",
                            {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/m%1").arg(i)))}))
                .type() == QDBusMessage::ReplyMessage)
            ++accepted;
    EXPECT_EQ(accepted, 64);
    EXPECT_TRUE(NameHasOwner(PrivateBus(), zem::dbus::CoreService)) << "the core is still there";
}

// The core's error output is captured through a pipe to check how it refuses overlong paths and
// how much it logs.
TEST_F(BusTest, CoreRefusesPathsItCannotKeepAndBoundsItsLog) {
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    // The write end goes to the core, and the parent closes its copy so that the read further down
    // ends once the core exits.
    auto core = StartCore(PrivateBus(), err[1]);
    ::close(err[1]);
    QDBusConnection a = RawConnection("client-a");
    struct Row {
        const char* name;
        QString path;
        bool accepted;
    };
    // 255 bytes is the longest path kept: a slash plus 254 x is accepted, a slash plus 255 x is
    // refused, and so is a 1 MB path.
    const Row rows[] = {
        {"a 1 MB path", QLatin1Char('/') + QString(1 << 20, QLatin1Char('x')), false},
        {"256 bytes", QLatin1Char('/') + QString(255, QLatin1Char('x')), false},
        {"255 bytes", QLatin1Char('/') + QString(254, QLatin1Char('x')), true},
    };
    for (const Row& row : rows) {
        // Blocking call with a 10000 ms timeout instead of the default, so the megabyte-sized call
        // gets longer to be answered.
        const QDBusMessage reply =
            a.call(CoreList("AddModule", {QVariant::fromValue(QDBusObjectPath(row.path))}),
                   QDBus::Block, 10000);
        if (row.accepted) {
            EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << row.name;
            continue;
        }
        // Refused rows must carry both the core's generic error name and this exact message.
        EXPECT_EQ(reply.errorName(), QStringLiteral("org.zem.Error.Failed")) << row.name;
        EXPECT_EQ(reply.errorMessage(), QStringLiteral("The object path is longer than 255 bytes"))
            << row.name;
    }
    // Only the 255-byte path was listed, so the count is 1.
    EXPECT_EQ(a.call(CoreList("GetCount")).arguments().value(0).toInt(), 1);

    // A client that registers and removes in a loop gets its share of the log.
    for (int i = 0; i < 200; ++i) {
        a.call(CoreList("AddModule", {PathArg("/loop")}));
        a.call(CoreList("RemoveModule", {PathArg("/loop")}));
    }
    // Stopping the core closes the last write end of the pipe, so the read loop below ends instead
    // of blocking.
    core->Signal(SIGTERM);
    core->Wait();
    std::string log;
    char buffer[4096];
    for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
        log.append(buffer, static_cast<std::size_t>(n));
    ::close(err[0]);
    // Empty pieces, such as the one after the final newline, are dropped so they do not count as
    // lines.
    const QStringList lines = QString::fromStdString(log).split('\n', Qt::SkipEmptyParts);
    EXPECT_LE(lines.size(), 30) << log;
    for (const QString& line : lines)
        EXPECT_LE(line.size(), 320) << line.left(80).toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("left out")).size() == 1) << log;
}

// Introspection must show child nodes, argument names and properties, and the Properties interface
// must answer Get and GetAll and refuse wrong uses with the standard error names.
TEST_F(BusTest, BusBrowsersSeeChildNodesNamedArgumentsAndProperties) {
    auto core = StartCore(PrivateBus());
    Program();
    auto module = kiv::Make<TZemDeveloper>(zem::DeveloperTypeLib());
    // The module goes onto this process's own connection under its unique name, and ServeClass
    // claims the developer service name for the class object.
    ASSERT_TRUE(zem::dbus::Publish(zem::dbus::DeveloperModulePath, module).ok());
    ASSERT_TRUE(zem::dbus::ServeClass(zem::dbus::DeveloperService, zem::dbus::DeveloperPath,
                                      zem::CLSID_ZemDeveloper));
    QDBusConnection client = RawConnection("browser");
    // One object is created first so that the Objects node has a child "1" to introspect.
    ASSERT_EQ(CallServing(client, Method(zem::dbus::DeveloperService, zem::dbus::DeveloperPath,
                                         zem::dbus::DeveloperInterface, "CreateObject"))
                  .type(),
              QDBusMessage::ReplyMessage);

    const QString coreName = QString::fromLatin1(zem::dbus::CoreService);
    const QString developer = QString::fromLatin1(zem::dbus::DeveloperService);
    struct Node {
        const char* name;
        QString service;
        const char* path;
        QStringList shows;
    };
    // Each entry lists fragments that must appear somewhere in that node's introspection XML; the
    // order of the fragments is not checked.
    const Node nodes[] = {
        {"core",
         coreName,
         zem::dbus::CorePath,
         {"<node name=\"Modules\"/>", "<arg name=\"modules\" type=\"(so)\" direction=\"out\"/>",
          "<property name=\"Name\" type=\"s\" access=\"read\"/>",
          "<interface name=\"org.freedesktop.DBus.Properties\">"}},
        {"module list",
         coreName,
         zem::dbus::ModuleListPath,
         {"<arg name=\"index\" type=\"i\" direction=\"in\"/>", "<signal name=\"ModuleAdded\">",
          "<arg name=\"owner\" type=\"s\"/>",
          "<property name=\"Count\" type=\"i\" access=\"read\"/>"}},
        {"developer class",
         developer,
         zem::dbus::DeveloperPath,
         {"<node name=\"Module\"/>", "<node name=\"Objects\"/>",
          "<arg name=\"path\" type=\"o\" direction=\"out\"/>"}},
        {"created objects", developer, zem::dbus::DeveloperObjectsPath, {"<node name=\"1\"/>"}},
    };
    // CallServing is used wherever the answering object may live in this process, as the developer
    // service and published module do here.
    for (const Node& node : nodes) {
        const QString xml =
            CallServing(client, Method(node.service, node.path,
                                       "org.freedesktop.DBus.Introspectable", "Introspect"))
                .arguments()
                .value(0)
                .toString();
        for (const QString& part : node.shows)
            EXPECT_TRUE(xml.contains(part)) << node.name << " lacks " << part.toStdString() << "\n"
                                            << xml.toStdString();
    }

    // Wraps calls to org.freedesktop.DBus.Properties, whose Get takes (interface, property) and
    // whose Set also takes a QDBusVariant value.
    auto properties = [&](const QString& service, const char* path, const char* member,
                          const QVariantList& args) {
        return CallServing(client,
                           Method(service, path, "org.freedesktop.DBus.Properties", member, args));
    };
    // The unique name of this process's connection, where Publish placed the developer module.
    const QString self = QString::fromStdString(zem::dbus::UniqueName());
    EXPECT_EQ(qvariant_cast<QDBusVariant>(
                  properties(coreName, zem::dbus::CorePath, "Get", {"org.zem.Object", "Name"})
                      .arguments()
                      .value(0))
                  .variant()
                  .toString(),
              QStringLiteral("Core"));
    EXPECT_EQ(qvariant_cast<QDBusVariant>(properties(self, zem::dbus::DeveloperModulePath, "Get",
                                                     {"org.zem.Object", "Name"})
                                              .arguments()
                                              .value(0))
                  .variant()
                  .toString(),
              QStringLiteral("Deleloper"));
    // An empty interface name asks GetAll for the properties of every interface. Reference getters
    // such as Modules count as properties, while Flag1 is not a getter and is left out.
    const QVariantMap all = qdbus_cast<QVariantMap>(
        properties(coreName, zem::dbus::CorePath, "GetAll", {QString()}).arguments().value(0));
    EXPECT_EQ(all.value("Name").toString(), QStringLiteral("Core"));
    EXPECT_EQ(all.value("Identifier").toInt(), 0);
    EXPECT_TRUE(all.contains("Text5"));
    EXPECT_TRUE(all.contains("Modules")) << "references too";
    EXPECT_FALSE(all.contains("Flag1")) << "only getters";

    struct Refusal {
        const char* name;
        QDBusMessage reply;
        const char* error;
    };
    // Item is refused as a property because the module list answers it only as the method GetItem.
    // Name is readable but Set on it is refused as read-only.
    const Refusal refusals[] = {
        {"unknown property",
         properties(coreName, zem::dbus::CorePath, "Get", {"org.zem.Object", "Colour"}),
         "org.freedesktop.DBus.Error.UnknownProperty"},
        {"a method is no property",
         properties(coreName, zem::dbus::ModuleListPath, "Get", {"org.zem.ModuleList", "Item"}),
         "org.freedesktop.DBus.Error.UnknownProperty"},
        {"unknown interface",
         properties(coreName, zem::dbus::CorePath, "GetAll", {"org.zem.Nothing"}),
         "org.freedesktop.DBus.Error.UnknownInterface"},
        {"read-only",
         properties(coreName, zem::dbus::CorePath, "Set",
                    {"org.zem.Object", "Name", QVariant::fromValue(QDBusVariant("x"))}),
         "org.freedesktop.DBus.Error.PropertyReadOnly"},
        {"setting an unknown property",
         properties(coreName, zem::dbus::CorePath, "Set",
                    {"org.zem.Object", "Colour", QVariant::fromValue(QDBusVariant("x"))}),
         "org.freedesktop.DBus.Error.UnknownProperty"},
    };
    for (const Refusal& refusal : refusals)
        EXPECT_EQ(refusal.reply.errorName(), QString::fromLatin1(refusal.error)) << refusal.name;
    // Releases the developer service name so it is not still owned when the next test starts.
    zem::dbus::StopServingClass(zem::dbus::DeveloperPath);
}

// When a client connection leaves the bus, every module it listed is removed, and each addition
// and removal reaches watchers as a signal.
TEST_F(BusTest, CoreDropsTheModulesOfAConnectionThatLeavesAndSignalsIt) {
    auto core = StartCore(PrivateBus());
    QDBusConnection watcher = RawConnection("watcher");
    // The SLOT signatures name QDBusObjectPath, so the type must be registered with the meta-type
    // system before the signals can be delivered.
    qRegisterMetaType<QDBusObjectPath>(); // the slots' argument type, by name
    TSignalRecorder recorder;
    ASSERT_TRUE(watcher.connect(zem::dbus::CoreService, zem::dbus::ModuleListPath,
                                zem::dbus::ModuleListInterface, "ModuleAdded", &recorder,
                                SLOT(Added(QString, QDBusObjectPath))));
    ASSERT_TRUE(watcher.connect(zem::dbus::CoreService, zem::dbus::ModuleListPath,
                                zem::dbus::ModuleListInterface, "ModuleRemoved", &recorder,
                                SLOT(Removed(QString, QDBusObjectPath))));

    // The handle is local to the block, but the named connection stays open until
    // disconnectFromBus drops it once no handle refers to it.
    QString leaver;
    {
        QDBusConnection gone = RawConnection("leaver");
        leaver = gone.baseService();
        gone.call(CoreList("AddModule", {PathArg("/one")}));
        gone.call(CoreList("AddModule", {PathArg("/two")}));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("leaver"));
    // The core notices the departure on its own, so the test polls until the count falls to 0.
    EXPECT_TRUE(WaitUntil(
        [&] { return watcher.call(CoreList("GetCount")).arguments().value(0).toInt() == 0; }));
    // Two ModuleAdded signals then two ModuleRemoved, each as sign, owner and path in the order of
    // registration.
    EXPECT_TRUE(WaitUntil([&] { return recorder.Seen.size() == 4; }));
    EXPECT_EQ(recorder.Seen, (QStringList{"+" + leaver + " /one", "+" + leaver + " /two",
                                          "-" + leaver + " /one", "-" + leaver + " /two"}));
}

// A module this program both published and listed is handed back from the list as the local
// object, while other clients reach it through the address the core gives out.
TEST_F(BusTest, OwnModuleFoundInTheListIsCalledWithoutTheBus) {
    auto core = StartCore(PrivateBus());
    // ConnectCore is the factory the client core uses to reach zem-core; Linked() tells whether
    // that worked.
    auto client = kiv::Make<TZemClientCore>(coreLib_, TMessageCallback(), &zem::dbus::ConnectCore);
    ASSERT_TRUE(client->Linked());
    auto module = kiv::Make<TZemDeveloper>(zem::DeveloperTypeLib());
    ASSERT_TRUE(zem::dbus::Publish(zem::dbus::DeveloperModulePath, module).ok());
    // The path is already taken by the first Publish, so a second one at the same path fails.
    EXPECT_TRUE(zem::dbus::Publish(zem::dbus::DeveloperModulePath, module).failed())
        << "path taken";

    kiv::Ptr<IZemModuleList> modules = client->GetModules();
    ASSERT_TRUE(modules);
    EXPECT_TRUE(modules->AddModule(module).get());
    ASSERT_EQ(modules->GetCount().get(), 1);
    kiv::Ptr<IZemObject> item = modules->GetItem(0).get();
    // The pointers are compared as IInterface, so GetItem must return the very same object and not
    // a proxy of it.
    EXPECT_EQ(kiv::Supports<kiv::IInterface>(item), kiv::Supports<kiv::IInterface>(module));
    EXPECT_EQ(item->GetName().get(), "Deleloper");

    // Another client reaches the module at the address the core gives out.
    QDBusConnection other = RawConnection("other");
    const QString address = RefText(other.call(CoreList("GetItem", {0})));
    EXPECT_EQ(address,
              QString::fromStdString(zem::dbus::UniqueName()) + " /org/zem/Developer/Module");
    // Keeps only the service part of the "name path" text.
    const QString owner = address.section(QLatin1Char(' '), 0, 0);
    auto call = [&](const char* interface, const char* member) {
        return CallServing(other,
                           Method(owner, zem::dbus::DeveloperModulePath,
                                  QString::fromLatin1(interface), QString::fromLatin1(member)));
    };
    EXPECT_EQ(call(zem::dbus::ObjectInterface, "GetName").arguments().value(0).toString(),
              QStringLiteral("Deleloper"));
    EXPECT_EQ(call(zem::dbus::ObjectInterface, "GetIdentifier").arguments().value(0).toInt(), 0);
    EXPECT_FALSE(call(zem::dbus::ModuleInterface, "ModuleFlag1").arguments().value(0).toBool());
    // The developer module has no message queue, so GetMessages answers the empty reference " /".
    EXPECT_EQ(RefText(call(zem::dbus::ModuleInterface, "GetMessages")), QStringLiteral(" /"));

    EXPECT_TRUE(modules->RemoveModule(module).get());
    EXPECT_FALSE(modules->RemoveModule(module).get());
    EXPECT_EQ(modules->GetCount().get(), 0);
    // Only modules of this program can be registered from here.
    EXPECT_TRUE(modules->AddModule(kiv::Ptr<IZemModule>()).failed());
    EXPECT_TRUE(modules->AddModule(kiv::Supports<IZemModule>(client->Core)).failed());
}

// Proxies of the remote core answer its plain values, and a call to an unreachable module comes
// back as a failed result carrying the bus error instead of crashing.
TEST_F(BusTest, ProxiesOfAnotherProcessAnswerOrFailWithoutHarm) {
    auto core = StartCore(PrivateBus());
    kiv::Ptr<IZemCore> remote = zem::dbus::ConnectCore();
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->GetName().get(), "Core");
    EXPECT_EQ(remote->GetIdentifier().get(), 0);
    EXPECT_EQ(remote->GetText5().get(), "");
    EXPECT_EQ(remote->GetReal1().get(), 0.0);
    EXPECT_FALSE(remote->GetLink().get());
    EXPECT_FALSE(remote->GetMessages().get());
    EXPECT_FALSE(remote->ModuleFlag2().get());
    EXPECT_TRUE(remote->ModuleAction2(1).ok());

    // A module registered by a connection that serves nothing there.
    QDBusConnection empty = RawConnection("empty");
    empty.call(CoreList("AddModule", {PathArg("/nothing/here")}));
    // The core was started for this test, so index 0 is the module just listed.
    kiv::Ptr<IZemObject> item = remote->GetModules().get()->GetItem(0).get();
    ASSERT_TRUE(item);
    kiv::Result<std::string> name = item->GetName();
    EXPECT_TRUE(name.failed());
    // The failure text carries the bus error name, here of the org.freedesktop.DBus.Error family.
    EXPECT_NE(name.status().message().find("org.freedesktop.DBus.Error"), std::string::npos)
        << name.status().message();
    // Only one module is listed, so index 7 is out of range and fails.
    EXPECT_TRUE(remote->GetModules().get()->GetItem(7).failed());
}

// A core that is stopped must make calls time out instead of blocking. A core that is killed must
// leave a client whose calls fail, which can still be disconnected.
TEST_F(BusTest, CoreThatHangsOrDiesLeavesTheClientWorking) {
    auto core = StartCore(PrivateBus());
    auto client = kiv::Make<TZemClientCore>(coreLib_, TMessageCallback(), &zem::dbus::ConnectCore);
    ASSERT_TRUE(client->Linked());
    ASSERT_TRUE(client->GetModules());

    // SIGSTOP freezes the core without closing its connection, so only the 300 ms timeout ends the
    // call.
    zem::dbus::SetCallTimeout(300);
    core->Signal(SIGSTOP);
    EXPECT_FALSE(client->GetModules()) << "a hung core times out";
    core->Signal(SIGCONT);
    // After SIGCONT the core answers again, though perhaps not at once, so the test polls.
    EXPECT_TRUE(WaitUntil([&] { return static_cast<bool>(client->GetModules()); }));

    kiv::Ptr<IZemModuleList> modules = client->GetModules();
    core->Signal(SIGKILL);
    core->Wait();
    // After SIGKILL and Wait the core is gone. Both new lookups and the list proxy taken earlier
    // fail.
    EXPECT_FALSE(client->GetModules()) << "a dead core gives none";
    EXPECT_TRUE(modules->GetCount().failed());
    // Connect answers false while the client still counts as linked, and again after Disconnect
    // because no core is there to link to.
    EXPECT_FALSE(client->Connect()) << "still counts as linked";
    client->Disconnect();
    EXPECT_FALSE(client->Connect()) << "no core to link to";
}

// Both the session bus address and the runtime directory point at nonexistent places, so no bus
// can be reached.
TEST_F(BusTest, WithoutASessionBusNothingIsReachedAndNothingBreaks) {
    TScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zem-bus");
    TScopedEnv noRuntime("XDG_RUNTIME_DIR", "/nonexistent");
    // The link made in SetUp is dropped so that what follows runs with the unreachable settings.
    zem::dbus::Shutdown();
    EXPECT_FALSE(zem::dbus::Available());
    EXPECT_EQ(zem::dbus::UniqueName(), "");
    // ConnectCore reports the missing bus by throwing EKivError rather than returning null.
    EXPECT_THROW(zem::dbus::ConnectCore(), kiv::EKivError);
    auto module = kiv::Make<TZemDeveloper>(zem::DeveloperTypeLib());
    EXPECT_TRUE(zem::dbus::Publish(zem::dbus::DeveloperModulePath, module).failed());
    EXPECT_FALSE(zem::dbus::ServeClass(zem::dbus::DeveloperService, zem::dbus::DeveloperPath,
                                       zem::CLSID_ZemDeveloper));
    auto client = kiv::Make<TZemClientCore>(coreLib_, TMessageCallback(), &zem::dbus::ConnectCore);
    EXPECT_FALSE(client->Linked());
    EXPECT_FALSE(client->GetModules());
}

// Clients create developer objects through the served class, and only the creating client may
// release them. Each client is capped, and all its objects go when it leaves.
TEST_F(BusTest, ClientsCreateAndReleaseDeveloperObjectsWithinTheirLimit) {
    TRecordingProgram& program = Program();
    ASSERT_TRUE(zem::dbus::ServeClass(zem::dbus::DeveloperService, zem::dbus::DeveloperPath,
                                      zem::CLSID_ZemDeveloper));
    EXPECT_TRUE(NameHasOwner(PrivateBus(), zem::dbus::DeveloperService));
    // Earlier messages are cleared so that only lines from CreateObject remain to check.
    program.Recorder.Messages.clear();

    QDBusConnection client = RawConnection("creator");
    const QDBusMessage create = Method(zem::dbus::DeveloperService, zem::dbus::DeveloperPath,
                                       zem::dbus::DeveloperInterface, "CreateObject");
    const QDBusMessage created = CallServing(client, create);
    ASSERT_EQ(created.type(), QDBusMessage::ReplyMessage) << created.errorMessage().toStdString();
    const QString path = qvariant_cast<QDBusObjectPath>(created.arguments().value(0)).path();
    // The first object created under this service gets number 1.
    EXPECT_EQ(path, QStringLiteral("/org/zem/Developer/Objects/1"));
    ASSERT_EQ(program.Lines().size(), 1u);
    EXPECT_NE(program.Lines()[0].find("--> Инициализация подключения клиента."), std::string::npos);

    // Calls the created object at `path`, on the given connection, through the developer service
    // name.
    auto on = [&](const QDBusConnection& connection, const char* interface, const char* member,
                  const QVariantList& args = {}) {
        return CallServing(connection,
                           Method(zem::dbus::DeveloperService, path, QString::fromLatin1(interface),
                                  QString::fromLatin1(member), args));
    };
    // A freshly created object answers the defaults: zero, empty text, and the empty reference "
    // /".
    EXPECT_EQ(on(client, zem::dbus::ObjectInterface, "GetIdentifier").arguments().value(0).toInt(),
              0);
    EXPECT_EQ(on(client, zem::dbus::ObjectInterface, "GetName").arguments().value(0).toString(),
              "");
    EXPECT_EQ(on(client, zem::dbus::ObjectInterface, "GetText4").arguments().value(0).toString(),
              "");
    EXPECT_EQ(on(client, zem::dbus::ObjectInterface, "GetNumber3").arguments().value(0).toInt(), 0);
    EXPECT_EQ(on(client, zem::dbus::ObjectInterface, "GetReal2").arguments().value(0).toDouble(),
              0.0);
    EXPECT_EQ(RefText(on(client, zem::dbus::ObjectInterface, "GetLink")), QStringLiteral(" /"));
    EXPECT_FALSE(
        on(client, zem::dbus::ModuleInterface, "ModuleFlag1").arguments().value(0).toBool());
    EXPECT_EQ(on(client, zem::dbus::ModuleInterface, "ModuleNumber").arguments().value(0).toInt(),
              0);
    EXPECT_EQ(RefText(on(client, zem::dbus::ModuleInterface, "GetMessages")), QStringLiteral(" /"));

    struct Row {
        const char* name;
        QDBusMessage reply;
        const char* error;
    };
    QDBusConnection stranger = RawConnection("stranger");
    // CreateObject takes no arguments, so a 1 MB string is refused as InvalidArgs. A Release from
    // a connection other than the creator's is refused as org.zem.Error.Failed.
    const Row rows[] = {
        {"wrong argument type",
         on(client, zem::dbus::ModuleInterface, "ModuleAction1", {QStringLiteral("1")}),
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"unknown method", on(client, zem::dbus::ObjectInterface, "SetName", {QStringLiteral("x")}),
         "org.freedesktop.DBus.Error.UnknownMethod"},
        {"huge string",
         CallServing(client, Method(zem::dbus::DeveloperService, zem::dbus::DeveloperPath,
                                    zem::dbus::DeveloperInterface, "CreateObject",
                                    {QString(1 << 20, QLatin1Char('x'))})),
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"release by another client", on(stranger, zem::dbus::DeveloperInterface, "Release"),
         "org.zem.Error.Failed"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.reply.type(), QDBusMessage::ErrorMessage) << row.name;
        EXPECT_EQ(row.reply.errorName(), QString::fromLatin1(row.error)) << row.name;
    }
    // None of the refused calls created or released anything, so the one created object is still
    // counted.
    EXPECT_EQ(zem::dbus::CreatedObjectCount(), 1);
    EXPECT_EQ(on(client, zem::dbus::DeveloperInterface, "Release").type(),
              QDBusMessage::ReplyMessage);
    EXPECT_EQ(zem::dbus::CreatedObjectCount(), 0);
    EXPECT_EQ(on(client, zem::dbus::ObjectInterface, "GetName").type(), QDBusMessage::ErrorMessage)
        << "a released object is gone";

    // Bounded service: one client holds at most the cap.
    int accepted = 0;
    // The object was released above, so the count starts at 0. Of cap + 5 attempts exactly the cap
    // is accepted.
    for (int i = 0; i < zem::dbus::MaxObjectsPerClient + 5; ++i)
        if (CallServing(client, create).type() == QDBusMessage::ReplyMessage)
            ++accepted;
    EXPECT_EQ(accepted, zem::dbus::MaxObjectsPerClient);
    EXPECT_EQ(zem::dbus::CreatedObjectCount(), zem::dbus::MaxObjectsPerClient);

    // A client that leaves the bus loses its objects (the connection closes
    // with its last handle).
    client = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(QStringLiteral("creator"));
    EXPECT_TRUE(WaitUntil([] { return zem::dbus::CreatedObjectCount() == 0; }));

    // Once it stops serving the class, the developer service name has no owner.
    zem::dbus::StopServingClass(zem::dbus::DeveloperPath);
    EXPECT_FALSE(NameHasOwner(PrivateBus(), zem::dbus::DeveloperService));
}

// A local object returned by reference from a published module is published on the spot under a
// numbered path. Later calls then reach the same object, and asking again gives the same address.
TEST_F(BusTest, LocalObjectsHandedOutByReferenceArePublished) {
    // A queue holding at most 2 messages, read back through GetCapacity below.
    auto queue = kiv::Make<TZemMessages>(coreLib_, IZemMessages::IID, 2);
    // A module that answers a local queue, which is not published yet.
    class TQueueModule : public TZemModule {
    public:
        using TZemModule::TZemModule;
        // Returns the queue stored in the public field, so the test can set it after construction.
        kiv::Result<kiv::Ptr<IZemMessages>> GetMessages() override { return Queue; }
        kiv::Ptr<IZemMessages> Queue;
    };
    auto withQueue = kiv::Make<TQueueModule>(nullptr, coreLib_, IZemModule::IID, false);
    withQueue->Queue = queue;
    ASSERT_TRUE(zem::dbus::Publish("/test/Module", withQueue).ok());

    QDBusConnection client = RawConnection("queue-client");
    const QString self = QString::fromStdString(zem::dbus::UniqueName());
    const QString ref = RefText(CallServing(
        client, Method(self, "/test/Module", zem::dbus::ModuleInterface, "GetMessages")));
    // The first object published this way gets /org/zem/Exported/1 on this process's connection.
    EXPECT_EQ(ref, self + " /org/zem/Exported/1");
    const QString queuePath = ref.section(QLatin1Char(' '), 1);
    // 100000 characters at 2 UTF-8 bytes each make a 200000-byte argument.
    const QString big(100000, QChar(0x0416)); // a long Cyrillic text
    EXPECT_EQ(
        CallServing(client, Method(self, queuePath, zem::dbus::MessagesInterface, "Add", {big}))
            .type(),
        QDBusMessage::ReplyMessage);
    // The text added through the bus comes back out of the local queue unchanged.
    EXPECT_EQ(queue->Next().get(), big.toStdString());
    EXPECT_EQ(
        CallServing(client, Method(self, queuePath, zem::dbus::MessagesInterface, "GetCapacity"))
            .arguments()
            .value(0)
            .toInt(),
        2);
    // The same object keeps its address.
    EXPECT_EQ(RefText(CallServing(
                  client, Method(self, "/test/Module", zem::dbus::ModuleInterface, "GetMessages"))),
              ref);
}

// A call's size is what it carries on the bus: texts in UTF-8, whatever kind
// of value holds them.
TEST(CallBound, CountsTheArgumentsAsTheBusCarriesThem) {
    // The three characters cover the 3-, 4- and 2-byte lengths in UTF-8 used to probe the byte
    // count.
    const QString euro = QString::fromUtf8("\u20ac");      // 3 bytes
    const QString smile = QString::fromUtf8("\U0001F600"); // 4 bytes, two UTF-16 units
    const QString eAcute = QString::fromUtf8("\u00e9");    // 2 bytes
    auto variant = [](const QVariant& value) { return QVariant::fromValue(QDBusVariant(value)); };
    struct Row {
        const char* name;
        QVariantList args;
        bool exceeds; // 12 bytes
    };
    // Fixed-size values count at their bus width: text 4 + int 4 + bool 4 makes 12, but text 4 +
    // int 4 + double 8 makes 16. Paths, signatures, byte arrays and texts inside variants or lists
    // count their content bytes, so "abcdefg" plus "hijkl" is exactly 12.
    const Row rows[] = {
        {"nothing", {}, false},
        {"12 ASCII bytes", {QString(12, QLatin1Char('a'))}, false},
        {"13 ASCII bytes", {QString(13, QLatin1Char('a'))}, true},
        {"6 two-byte characters", {eAcute.repeated(6)}, false},
        {"7 two-byte characters", {eAcute.repeated(7)}, true},
        {"4 three-byte characters", {euro.repeated(4)}, false},
        {"5 three-byte characters in 5 units", {euro.repeated(5)}, true},
        {"3 four-byte characters", {smile.repeated(3)}, false},
        {"4 four-byte characters", {smile.repeated(4)}, true},
        {"texts summed over the arguments",
         {QStringLiteral("abcdef"), QStringLiteral("ghijkl")},
         false},
        {"one byte more in the second",
         {QStringLiteral("abcdef"), QStringLiteral("ghijklm")},
         true},
        {"numbers beside a text", {QString(4, QLatin1Char('a')), 1, true}, false},
        {"numbers tip it over", {QString(4, QLatin1Char('a')), 1, 2.0}, true},
        {"an object path", {PathArg("/abcdefghijkl")}, true},
        {"a signature",
         {QVariant::fromValue(QDBusSignature(QStringLiteral("sssssssssssss")))},
         true},
        {"a text in a variant", {variant(QString(13, QLatin1Char('a')))}, true},
        {"a text in a variant in a variant",
         {variant(variant(QString(13, QLatin1Char('a'))))},
         true},
        {"a list of texts",
         {QStringList{QStringLiteral("abcdefg"), QStringLiteral("hijkl")}},
         false},
        {"a longer list of texts",
         {QStringList{QStringLiteral("abcdefg"), QStringLiteral("hijklm")}},
         true},
        {"bytes", {QByteArray(13, 'x')}, true},
    };
    // The service, path, interface and member are arbitrary; only the arguments are measured
    // against the 12-byte bound.
    for (const Row& row : rows) {
        QDBusMessage call = Method("org.example", "/", "org.example", "M", row.args);
        EXPECT_EQ(zem::dbus::ArgumentsExceed(call, 12), row.exceeds) << row.name;
    }
}

// Every call to a served object, in zem-core and in the transport, is answered
// through one table: a described method without its handler there is a method
// nobody answers.
TEST(MethodTable, EveryDescribedMethodHasItsHandler) {
    // The served table must report no problems, and each described non-signal method must map to a
    // handler entry that points at that very description.
    const zem::dbus::TMethodTable& methods = zem::dbus::ServedMethods();
    // Each problem the table found is reported as its own test failure, rather than the test
    // stopping at the first one.
    for (const std::string& problem : methods.Problems())
        ADD_FAILURE() << problem;
    for (const kiv::TInterfaceInfo* info : zem::dbus::ServedInterfaces())
        for (const kiv::TMethodInfo& method : info->Methods) {
            const zem::dbus::TMethodEntry* entry = methods.Find(
                QString::fromStdString(info->DBusName), QString::fromStdString(method.Name));
            // Signals are sent, never answered, so the table must hold no handler for one.
            if (method.IsSignal) {
                EXPECT_FALSE(entry) << "signal " << method.Name;
                continue;
            }
            ASSERT_TRUE(entry) << info->DBusName << "." << method.Name;
            // Compares addresses, so the entry must point at this very TMethodInfo and not just at
            // one with the same name.
            EXPECT_EQ(entry->Method, &method) << info->DBusName << "." << method.Name;
        }
}

TEST(MethodTable, ReportsEveryMismatchAndServesOnlyTheSoundMethods) {
    using M = kiv::TMethodInfo;
    // The description's last field is left empty, and each method except GetName carries exactly
    // one fault for the table to find.
    const kiv::TInterfaceInfo object{"IZemObject",
                                     IZemObject::IID,
                                     "org.zem.Object",
                                     {
                                         M{"GetName", "", "s"},
                                         M{"GetIdentifier", "", "s"}, // the handler answers "i"
                                         M{"GetText1", "", "s"},      // no handler
                                         M{"GetText2", "", "s"},      // two handlers
                                         M{"Changed", "s", "", true}, // a signal takes none
                                     },
                                     ""};
    const std::vector<zem::dbus::TMethodRow> rows = {
        ZEM_BUS_METHOD(IZemObject, GetName),       // sound
        ZEM_BUS_METHOD(IZemObject, GetIdentifier), // answers "i"
        ZEM_BUS_METHOD(IZemObject, GetText2),      // twice
        ZEM_BUS_METHOD(IZemObject, GetText2),
        ZEM_BUS_METHOD(IZemObject, GetLink),      // not described
        ZEM_BUS_METHOD(IZemModule, ModuleNumber), // of an interface not described
    };
    const zem::dbus::TMethodTable table({&object}, rows);
    // Problems with described methods come in description order, followed by handlers that answer
    // no described method, in row order.
    EXPECT_EQ(table.Problems(),
              (std::vector<std::string>{
                  "IZemObject.GetIdentifier (org.zem.Object) is described as \"\" -> \"s\" but "
                  "its handler takes \"\" -> \"i\"",
                  "IZemObject.GetText1 (org.zem.Object) is described but has no handler",
                  "IZemObject.GetText2 (org.zem.Object) has more than one handler",
                  "The handler of GetLink answers no described method",
                  "The handler of ModuleNumber answers no described method",
              }));
    struct Row {
        const char* method;
        bool served;
    };
    // Only a method described once and handled once with a matching signature is served;
    // mismatched, missing, doubled and signal entries are all left out.
    for (const Row& row :
         {Row{"GetName", true}, Row{"GetIdentifier", false}, Row{"GetText1", false},
          Row{"GetText2", false}, Row{"GetLink", false}, Row{"Changed", false}})
        EXPECT_EQ(table.Find(QStringLiteral("org.zem.Object"), QString::fromLatin1(row.method)) !=
                      nullptr,
                  row.served)
            << row.method;
    // ModuleNumber's interface is not described in this table, so nothing is served under
    // org.zem.Module.
    EXPECT_FALSE(table.Find(QStringLiteral("org.zem.Module"), QStringLiteral("ModuleNumber")));

    // InterfacesOf lists only the described interfaces the object supports: a module supports
    // IZemObject, while a message queue supports none of them.
    auto module =
        kiv::Make<TZemModule>(nullptr, zem::RegisterCoreTypeLib(), IZemModule::IID, false);
    EXPECT_EQ(table.InterfacesOf(*module), std::vector<const kiv::TInterfaceInfo*>{&object});
    auto queue = kiv::Make<TZemMessages>(zem::RegisterCoreTypeLib(), IZemMessages::IID, 1);
    EXPECT_TRUE(table.InterfacesOf(*queue).empty());
}

// The (so) answer of a call as its parts.
std::pair<QString, QString> RefParts(const QDBusMessage& reply) {
    const QString text = RefText(reply);
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    return {text.left(space), text.mid(space + 1)};
}

QDBusMessage LinkInner() {
    return Method(zem::dbus::CoreService, zem::dbus::CorePath, zem::dbus::CoreInterface,
                  "LinkInner");
}

// Each client gets one inner module of its own, served by the core. Plain messages stay in its
// queue, while tasks are checked and kept in the core up to the queue's capacity.
TEST_F(BusTest, CoreGivesEachClientAnInnerModuleWhoseQueueTakesItsTasks) {
    auto core = StartCore(PrivateBus());
    QDBusConnection a = RawConnection("inner-a");
    QDBusConnection b = RawConnection("inner-b");
    const QDBusMessage linked = a.call(LinkInner());
    ASSERT_EQ(linked.type(), QDBusMessage::ReplyMessage) << linked.errorMessage().toStdString();
    const auto [service, path] = RefParts(linked);
    // A unique bus name begins with ':', so the inner module is served under the core's unique
    // name and not under org.zem.Core.
    EXPECT_TRUE(service.startsWith(QLatin1Char(':'))) << "the core's unique name";
    // Asking twice from a gives the same reference, while b gets a different path.
    EXPECT_EQ(RefText(a.call(LinkInner())), RefText(linked)) << "one inner module per client";
    EXPECT_NE(RefParts(b.call(LinkInner())).second, path);

    auto call = [&](const QDBusConnection& who, const QString& at, const char* interface,
                    const char* member, const QVariantList& args = {}) {
        return who.call(
            Method(service, at, QString::fromLatin1(interface), QString::fromLatin1(member), args));
    };
    // The defaults of a module: what the client's stand-in answers without the bus.
    EXPECT_EQ(call(a, path, zem::dbus::ObjectInterface, "GetName").arguments().value(0),
              QVariant(QString()));
    EXPECT_EQ(call(a, path, zem::dbus::ObjectInterface, "GetIdentifier").arguments().value(0),
              QVariant(0));
    // The queue reference must come from the same service as the module.
    const auto [queueService, queue] =
        RefParts(call(a, path, zem::dbus::ModuleInterface, "GetMessages"));
    EXPECT_EQ(queueService, service);
    EXPECT_EQ(call(a, queue, zem::dbus::MessagesInterface, "GetCapacity").arguments().value(0),
              QVariant(512));

    // Other messages stay in the queue, as every queue keeps them; a task is
    // taken by the core at once.
    auto add = [&](const QDBusConnection& who, const QString& text) {
        return call(who, queue, zem::dbus::MessagesInterface, "Add", {text});
    };
    auto next = [&] {
        return call(a, queue, zem::dbus::MessagesInterface, "Next").arguments().value(0).toString();
    };
    // The plain message is kept in the queue, but the task text is taken by the core, so Next
    // returns the plain text and then an empty string.
    EXPECT_EQ(add(a, QStringLiteral("привет")).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(add(a, QStringLiteral("<task>собрать отчёт</task>")).type(),
              QDBusMessage::ReplyMessage);
    EXPECT_EQ(next(), QStringLiteral("привет"));
    EXPECT_EQ(next(), QString());

    struct Refusal {
        const char* what;
        // Points at the handle because a is reassigned further down, and the refusals are built
        // while it is still open.
        const QDBusConnection* who; // not a copy: the test closes a below
        QString text;
        const char* error;
        const char* message; // a part of it
    };
    // Byte offsets count from the start of the task's inner text, starting at 0. In "a\x01b" the
    // control character is at byte 1, and after "ab" the noncharacter U+FFFE is at byte 2.
    const Refusal refusals[] = {
        {"another client", &b, QStringLiteral("<task>x</task>"),
         "org.freedesktop.DBus.Error.AccessDenied", "Only the client"},
        {"a task over 64 KB", &a,
         QStringLiteral("<task>") + QString(65537, QLatin1Char('x')) + QStringLiteral("</task>"),
         "org.zem.Error.Failed", "longer than 65536 bytes"},
        {"a control character", &a,
         QStringLiteral("<task>a\x01"
                        "b</task>"),
         "org.zem.Error.Failed", "XML cannot carry at byte 1"},
        {"a noncharacter the bus lets through", &a,
         QStringLiteral("<task>ab") + QChar(0xFFFE) + QStringLiteral("</task>"),
         "org.zem.Error.Failed", "XML cannot carry at byte 2"},
    };
    for (const Refusal& refusal : refusals) {
        const QDBusMessage reply = add(*refusal.who, refusal.text);
        EXPECT_EQ(reply.errorName().toStdString(), refusal.error) << refusal.what;
        EXPECT_TRUE(reply.errorMessage().contains(QString::fromLatin1(refusal.message)))
            << refusal.what << ": " << reply.errorMessage().toStdString();
    }

    // No tasks service on this bus: the tasks wait in the core, up to the
    // queue's size, and the next one is refused rather than dropped.
    int taken = 1; // the one above
    // Tasks are added until the first refusal, with 600 as a stop in case none comes. The task
    // from earlier plus 511 more fill the capacity of 512.
    QDBusMessage reply;
    while (taken < 600) {
        reply = add(a, QStringLiteral("<task>%1</task>").arg(taken));
        if (reply.type() != QDBusMessage::ReplyMessage)
            break;
        ++taken;
    }
    EXPECT_EQ(taken, 512);
    // The reply kept from the loop is the refusal, whose message must say the queue is full.
    EXPECT_TRUE(reply.errorMessage().contains(QStringLiteral("queue is full")))
        << reply.errorMessage().toStdString();
    EXPECT_EQ(add(b, QStringLiteral("<task>b's own</task>")).type(), QDBusMessage::ErrorMessage)
        << "b may not use a's queue";

    // A client that leaves takes its inner module with it.
    a = QDBusConnection(QString()); // the last reference: the connection closes
    QDBusConnection::disconnectFromBus(QStringLiteral("inner-a"));
    // Polls through b until the old path answers UnknownObject.
    EXPECT_TRUE(WaitUntil([&] {
        return call(b, path, zem::dbus::ObjectInterface, "GetName").errorName() ==
               QLatin1String("org.freedesktop.DBus.Error.UnknownObject");
    }));
}

// A tasks service on a connection of this test: Add records the text and
// answers its id, after refusing the first FailFirst calls.
class TFakeTasksService : public QDBusVirtualObject {
public:
    // Returns no introspection data; the tests only call Add on it.
    QString introspect(const QString&) const override { return {}; }
    // Returning false for any member but Add leaves that call unhandled.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("Add"))
            return false;
        // Each refusal uses up one of FailFirst and records nothing, so the texts hold only the
        // calls that were accepted.
        if (FailFirst > 0) {
            --FailFirst;
            connection.send(message.createErrorReply(QStringLiteral("org.zem.Tasks.Error.Storage"),
                                                     QStringLiteral("the disk is full")));
            return true;
        }
        Texts << message.arguments().value(0).toString();
        // The id is the 1-based count of recorded texts: the first stored text answers 1.
        connection.send(message.createReply(static_cast<std::int32_t>(Texts.size())));
        return true;
    }
    QStringList Texts;
    int FailFirst = 0;
};

// Tasks added while no tasks service exists wait in the core. Once one appears they are handed
// over in order, and a refused hand-over is tried again without loss or repeat.
TEST_F(BusTest, TasksWaitInTheCoreUntilTheTasksServiceTakesThem) {
    auto core = StartCore(PrivateBus());
    QDBusConnection a = RawConnection("handing");
    const auto [service, path] = RefParts(a.call(LinkInner()));
    // The inner queue sits at the inner module's path plus "/Messages".
    const QString queue = path + QStringLiteral("/Messages");
    auto add = [&](const QString& task) {
        return a
            .call(Method(service, queue, zem::dbus::MessagesInterface, QStringLiteral("Add"),
                         {QStringLiteral("<task>%1</task>").arg(task)}))
            .type();
    };
    // No tasks service on this bus, and none it could start: the tasks wait.
    ASSERT_EQ(add(QStringLiteral("один")), QDBusMessage::ReplyMessage);
    ASSERT_EQ(add(QStringLiteral("два")), QDBusMessage::ReplyMessage);

    // A service that comes, and fails once: nothing is lost, nothing repeated,
    // the order kept.
    TFakeTasksService tasks;
    // The first hand-over is refused, so the core must try again for all tasks to arrive.
    tasks.FailFirst = 1;
    QDBusConnection served = RawConnection("fake-tasks");
    // The object is registered before the name is claimed, so a hand-over prompted by the name
    // appearing finds Add in place.
    ASSERT_TRUE(served.registerVirtualObject(zem::dbus::TasksPath, &tasks));
    ASSERT_TRUE(served.registerService(zem::dbus::TasksService));
    // Exactly two texts means neither task was lost or delivered twice. The 10000 ms limit allows
    // for the retry after the refusal.
    EXPECT_TRUE(WaitUntil([&] { return tasks.Texts.size() == 2; }, 10000));
    ASSERT_EQ(add(QStringLiteral("три")), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(WaitUntil([&] { return tasks.Texts.size() == 3; }, 10000));
    EXPECT_EQ(tasks.Texts, (QStringList{"один", "два", "три"}));
    // FailFirst back at 0 shows the refused call was made and then followed by successful ones.
    EXPECT_EQ(tasks.FailFirst, 0) << "the refused hand-over was tried again";
    // The name is released before the object is unregistered.
    served.unregisterService(zem::dbus::TasksService);
    served.unregisterObject(zem::dbus::TasksPath);
}

// With --no-inner, LinkInner answers the empty reference " /".
TEST_F(BusTest, ACoreStartedWithoutInnerModulesOffersNone) {
    auto core = StartCore(PrivateBus(), -1, {"--no-inner"});
    QDBusConnection a = RawConnection("no-inner");
    EXPECT_EQ(RefText(a.call(LinkInner())), QStringLiteral(" /"));
}

// A tasks object that remembers who called and refuses as the service does.
class TRefusingTasks : public TZemModule, public virtual IZemTasks {
public:
    // Built as a module under the IZemTasks interface id, with no parent and with the core type
    // library.
    TRefusingTasks() : TZemModule(nullptr, zem::RegisterCoreTypeLib(), IZemTasks::IID, false) {}

    // Add hands back whatever status the test last put in Refusal, as a failed result.
    kiv::Result<std::int32_t> Add(const std::string&) override { return Refusal; }
    kiv::Result<std::int32_t> GetCount() override { return 0; }
    kiv::Result<std::string> GetItems(std::int32_t, std::int32_t) override {
        return std::string("<tasks total=\"0\"/>");
    }
    // Take only records the name of the calling connection and answers an empty string.
    kiv::Result<std::string> Take(const zem::TBusCaller& caller, const std::string&) override {
        Taker = caller.Name;
        return std::string();
    }
    // Finish raises the stored status through Check and traps it again with SafeCall, so it
    // reaches the bus by another route than Add.
    kiv::Status Finish(const zem::TBusCaller&, std::int32_t, bool, const std::string&) override {
        return kiv::SafeCall([&] { Refusal.Check(); });
    }
    kiv::Result<bool> Remove(std::int32_t) override { return false; }

    // Starts refused with no error name; each row below replaces it.
    kiv::Status Refusal = kiv::Status::Fail("refused");
    std::string Taker;

protected:
    // Answers IZemTasks for its own id and leaves every other id to TZemModule.
    void* GetInterface(const kiv::Guid& iid) override {
        if (iid == IZemTasks::IID)
            return static_cast<IZemTasks*>(this);
        return TZemModule::GetInterface(iid);
    }
};

// The tasks service's refusals reach its callers under their own error names,
// taken from the failure's name and never read out of its text, and an
// operation that takes the caller is told the calling connection.
TEST_F(BusTest, TasksRefusalsKeepTheirErrorNamesAndTakeKnowsItsCaller) {
    // Published on this process's connection at /walk/Tasks.
    auto tasks = kiv::Make<TRefusingTasks>();
    ASSERT_TRUE(zem::dbus::Publish("/walk/Tasks", tasks).ok());
    QDBusConnection client = RawConnection("tasker");
    const QString self = QString::fromStdString(zem::dbus::UniqueName());
    auto call = [&](const char* member, const QVariantList& args) {
        return CallServing(client, Method(self, QStringLiteral("/walk/Tasks"),
                                          zem::dbus::TasksInterface, member, args));
    };

    struct Row {
        const char* name;
        kiv::Status refusal;
        std::string errorName;
        std::string errorMessage;
    };
    // The generic error name that every unusable failure name falls back to.
    const std::string failed = zem::dbus::ErrorFailed;
    // A name becomes the bus error name only when it is the status's own name, a valid bus name
    // within 255 bytes, and of the tasks family. Otherwise the reply is the generic Failed with
    // "name: text". For example, "org.zem.Tasks.Error." (20 bytes) plus 236 L is 256 bytes and too
    // long.
    const Row rows[] = {
        {"a family name", kiv::Status::Fail("too long", kiv::E_Fail, zem::tasks::ErrorTextTooLong),
         zem::tasks::ErrorTextTooLong, "too long"},
        {"a name only in the text",
         kiv::Status::Fail(std::string(zem::tasks::ErrorTextTooLong) + ": too long"), failed,
         std::string(zem::tasks::ErrorTextTooLong) + ": too long"},
        {"no name", kiv::Status::Fail("broken"), failed, "broken"},
        {"a name that is no bus name",
         kiv::Status::Fail("not a name", kiv::E_Fail, "org.zem.Tasks.Error.Bad Name"), failed,
         "org.zem.Tasks.Error.Bad Name: not a name"},
        {"a name longer than the bus allows",
         kiv::Status::Fail("long", kiv::E_Fail, "org.zem.Tasks.Error." + std::string(236, 'L')),
         failed, "org.zem.Tasks.Error." + std::string(236, 'L') + ": long"},
        {"a name of another family",
         kiv::Status::Fail("no reply", kiv::E_Fail, "org.freedesktop.DBus.Error.NoReply"), failed,
         "org.freedesktop.DBus.Error.NoReply: no reply"},
    };
    for (const Row& row : rows) {
        tasks->Refusal = row.refusal;
        // Add answers the failure as it is, Finish raises it and traps it again.
        for (const char* member : {"Add", "Finish"}) {
            // Add takes one text, and Finish takes an integer, a boolean and a text, matching the
            // override's parameters.
            const QDBusMessage refused = member == std::string("Add")
                                             ? call(member, {QStringLiteral("text")})
                                             : call(member, {1, true, QString()});
            EXPECT_EQ(refused.errorName().toStdString(), row.errorName) << row.name << member;
            EXPECT_EQ(refused.errorMessage().toStdString(), row.errorMessage) << row.name << member;
        }
    }

    // Take must be answered and must see the calling connection's unique name.
    const QDBusMessage taken = call("Take", {QStringLiteral("agent")});
    ASSERT_EQ(taken.type(), QDBusMessage::ReplyMessage) << taken.errorMessage().toStdString();
    EXPECT_EQ(tasks->Taker, client.baseService().toStdString());
}

// The contract's objects, each called with every method its interfaces
// describe: both zem-core and the transport answer each one with a reply of
// the described signature.
TEST_F(BusTest, EveryDescribedMethodAnswersOnEveryServedObject) {
    // Every non-signal method of each served object's interfaces is called with neutral arguments
    // and must answer a reply whose signature matches the description.
    auto core = StartCore(PrivateBus());
    Program();
    auto module = kiv::Make<TZemDeveloper>(zem::DeveloperTypeLib());
    ASSERT_TRUE(zem::dbus::Publish("/walk/Module", module).ok());
    auto queue = kiv::Make<TZemMessages>(coreLib_, IZemMessages::IID, 2);
    ASSERT_TRUE(zem::dbus::Publish("/walk/Messages", queue).ok());
    ASSERT_TRUE(zem::dbus::ServeClass(zem::dbus::DeveloperService, zem::dbus::DeveloperPath,
                                      zem::CLSID_ZemDeveloper));

    QDBusConnection client = RawConnection("walker");
    const QDBusMessage created =
        CallServing(client, Method(zem::dbus::DeveloperService, zem::dbus::DeveloperPath,
                                   zem::dbus::DeveloperInterface, "CreateObject"));
    ASSERT_EQ(created.type(), QDBusMessage::ReplyMessage) << created.errorMessage().toStdString();
    const QString createdPath = qvariant_cast<QDBusObjectPath>(created.arguments().value(0)).path();
    // GetItem(0) needs a listed module.
    ASSERT_TRUE(
        client.call(CoreList("AddModule", {PathArg("/listed")})).arguments().value(0).toBool());
    // Both the inner module and its queue are reached through the reference LinkInner gives.
    const auto [innerService, innerPath] = RefParts(client.call(LinkInner()));

    // Looks up an interface description by its bus name; the loop below fails the node if the
    // lookup gives null.
    auto bus = [](const char* name) {
        return zem::dbus::InterfaceByBusName(QString::fromLatin1(name));
    };
    const QString self = QString::fromStdString(zem::dbus::UniqueName());
    const QString coreName = QString::fromLatin1(zem::dbus::CoreService);
    const QString developerName = QString::fromLatin1(zem::dbus::DeveloperService);
    struct Node {
        const char* name;
        QString service;
        QString path;
        std::vector<const kiv::TInterfaceInfo*> interfaces;
    };
    // Methods run in node order and then in description order. The created object is listed last
    // so that its Release runs after every other call on it.
    const Node nodes[] = {
        {"core",
         coreName,
         zem::dbus::CorePath,
         {bus(zem::dbus::ObjectInterface), bus(zem::dbus::ModuleInterface),
          bus(zem::dbus::CoreInterface)}},
        {"module list", coreName, zem::dbus::ModuleListPath, {bus(zem::dbus::ModuleListInterface)}},
        {"inner module",
         innerService,
         innerPath,
         {bus(zem::dbus::ObjectInterface), bus(zem::dbus::ModuleInterface)}},
        {"inner queue",
         innerService,
         innerPath + QStringLiteral("/Messages"),
         {bus(zem::dbus::MessagesInterface)}},
        {"published module",
         self,
         "/walk/Module",
         {bus(zem::dbus::ObjectInterface), bus(zem::dbus::ModuleInterface)}},
        {"published queue", self, "/walk/Messages", {bus(zem::dbus::MessagesInterface)}},
        {"served class",
         developerName,
         zem::dbus::DeveloperPath,
         {&zem::dbus::DeveloperClassInterface()}},
        // Release comes last.
        {"created object",
         developerName,
         createdPath,
         {bus(zem::dbus::ObjectInterface), bus(zem::dbus::ModuleInterface),
          &zem::dbus::DeveloperObjectInterface()}},
    };
    for (const Node& node : nodes)
        for (const kiv::TInterfaceInfo* info : node.interfaces) {
            ASSERT_TRUE(info) << node.name;
            for (const kiv::TMethodInfo& method : info->Methods) {
                if (method.IsSignal)
                    continue;
                QVariantList args;
                // Argument values are built from the in-signature: 0 for "i", an empty text for
                // "s", and a fixed path for "o". Any other type fails the test, so a new argument
                // type in a description needs a value here.
                for (const QString& type :
                     zem::dbus::SplitSignature(QString::fromStdString(method.InSignature))) {
                    if (type == QLatin1String("i"))
                        args << 0;
                    else if (type == QLatin1String("s"))
                        args << QString();
                    else if (type == QLatin1String("o"))
                        args << PathArg("/walk/Named");
                    else
                        ADD_FAILURE() << "no test value for " << type.toStdString();
                }
                const QDBusMessage reply = CallServing(
                    client, Method(node.service, node.path, QString::fromStdString(info->DBusName),
                                   QString::fromStdString(method.Name), args));
                const std::string what = std::string(node.name) + " " + info->DBusName + "." +
                                         method.Name + ": " + reply.errorName().toStdString() +
                                         " " + reply.errorMessage().toStdString();
                EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << what;
                // The reply's signature must match the described out-signature exactly, so a
                // handler that answers the wrong type fails here even when the call succeeds.
                EXPECT_EQ(reply.signature().toStdString(), method.OutSignature) << what;
            }
        }
    // Releases the developer service name claimed at the start of the test.
    zem::dbus::StopServingClass(zem::dbus::DeveloperPath);
}

} // namespace
