// zem-core ends on its own: when its bus goes away, and after the idle time
// without modules when one is set (never by default).

#include "DesktopTestSupport.h"
#include "TempFolder.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include <gtest/gtest.h>

using namespace desktoptest;

namespace {

// The zem-core of this build tree, so every test here runs the freshly built program, never an
// installed one.
const QString Core = BinDir + "/zem-core";

// Each test gets its own temporary folder, a private bus daemon in it and a clean environment with
// its home there, so a core never meets another test's bus or the user's session. The members are
// built in declaration order, and the folder comes first because the bus and the environment both
// use its path.
class CoreLifetime : public ::testing::Test {
protected:
    // EnsureApplication runs before any QDBus use. Putting the private bus address into env makes
    // every zem-core started from it join that bus.
    void SetUp() override {
        zemtest::EnsureApplication();
        env.insert("DBUS_SESSION_BUS_ADDRESS", Address());
    }

    // Starts zem-core and waits until it owns its name.
    void StartCore(const QStringList& arguments) {
        // Only standard output is forwarded to the test's own. Standard error stays captured, so
        // the tests can later read the core's messages with readAllStandardError.
        core.setProcessEnvironment(env);
        core.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        core.start(Core, arguments);
        ASSERT_TRUE(core.waitForStarted(10000));
        // The connection name includes the bus address, so it differs from one test's bus to the
        // next. Qt hands back the existing connection when the same name is asked for again.
        QDBusConnection probe = QDBusConnection::connectToBus(Address(), "probe" + Address());
        // The wait also ends when the process stops, so a core that fails at once does not cost 20
        // s. The assertion after it tells the two cases apart and shows what the core wrote.
        ASSERT_TRUE(zemtest::WaitUntil(
            [&] { return HasCore(probe) || core.state() != QProcess::Running; }, 20000))
            << "zem-core did not take its name";
        ASSERT_EQ(core.state(), QProcess::Running) << core.readAllStandardError().constData();
    }

    QString Address() const { return QString::fromStdString(bus.Address()); }

    // A failed call carries no arguments, and value(0) of an empty list converts to false, so any
    // error reads as "no core".
    static bool HasCore(const QDBusConnection& connection) {
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "NameHasOwner");
        call << QStringLiteral("org.zem.Core");
        return connection.call(call).arguments().value(0).toBool();
    }

    zemtest::TTempFolder folder;
    zemtest::TPrivateBus bus{folder.Path()};
    QProcessEnvironment env = CleanEnvironment(QString::fromStdString(folder.Path()));
    QProcess core;
};

// Killing the daemon closes the core's only connection. The core must then end by itself, normally
// and with status 0.
TEST_F(CoreLifetime, EndsWhenItsBusGoesAway) {
    StartCore({});
    bus.Kill();
    ASSERT_TRUE(core.waitForFinished(10000)) << "zem-core outlived its bus";
    EXPECT_EQ(core.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(core.exitCode(), 0);
    EXPECT_TRUE(core.readAllStandardError().contains("the bus has gone"));
}

TEST_F(CoreLifetime, IdleTimeoutCountsOnlyTimeWithoutModules) {
    // The core needs a module before the timer runs out, so the test adds one straight after
    // startup. The same path /m is added and then removed, which brings the list back to empty.
    StartCore({"--idle-timeout", "0.5"});
    QDBusConnection client = QDBusConnection::connectToBus(Address(), "client" + Address());
    auto list = [](const char* method) {
        QDBusMessage call = QDBusMessage::createMethodCall("org.zem.Core", "/org/zem/Core/Modules",
                                                           "org.zem.ModuleList", method);
        call << QVariant::fromValue(QDBusObjectPath(QStringLiteral("/m")));
        return call;
    };
    ASSERT_EQ(client.call(list("AddModule")).type(), QDBusMessage::ReplyMessage);

    // Twice the idle time with a module: still serving.
    EXPECT_FALSE(core.waitForFinished(1000));
    EXPECT_TRUE(HasCore(client));

    // Removing the only module starts the idle count again. The 10 s wait leaves plenty of room
    // over the 0.5 s timeout.
    ASSERT_EQ(client.call(list("RemoveModule")).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(core.waitForFinished(10000)) << "zem-core did not stop when idle";
    EXPECT_EQ(core.exitCode(), 0);
    EXPECT_TRUE(core.readAllStandardError().contains("no modules for 0.5 s; stopping"));
    EXPECT_FALSE(HasCore(client)) << "the name is given back";
}

TEST_F(CoreLifetime, IdleTimeoutFromTheEnvironment) {
    // The variable must be in env before StartCore, which copies env into the process. No module
    // is ever added, so the core should stop about 0.2 s after it starts.
    env.insert("ZEM_CORE_IDLE_TIMEOUT", "0.2");
    StartCore({});
    ASSERT_TRUE(core.waitForFinished(10000)) << "zem-core did not stop when idle";
    EXPECT_EQ(core.exitCode(), 0);
}

// The tasks not yet handed over live only in the core: with no tasks service
// on the bus to take them, it does not stop for idleness.
TEST_F(CoreLifetime, IdleTimeoutWaitsForTasksNotHandedOver) {
    StartCore({"--idle-timeout", "0.5"});
    QDBusConnection client = QDBusConnection::connectToBus(Address(), "client" + Address());
    auto call = [&](const QString& service, const QString& path, const char* interface,
                    const char* member, const QVariantList& args = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            service, path, QString::fromLatin1(interface), QString::fromLatin1(member));
        message.setArguments(args);
        return client.call(message);
    };
    // The (so) of an answer.
    const auto ref = zemtest::ObjectRefOf;
    // LinkInner answers with the service and path of the inner module, and GetMessages on that
    // module answers with its queue.
    const auto [served, inner] =
        ref(call("org.zem.Core", "/org/zem/Core", "org.zem.Core", "LinkInner"));
    const QString queue = ref(call(served, inner, "org.zem.Module", "GetMessages")).second;
    // The task goes into the queue without any AddModule, so the module list stays empty. Only the
    // task that no tasks service has taken can keep the core alive.
    ASSERT_EQ(call(served, queue, "org.zem.Messages", "Add", {QStringLiteral("<task>kept</task>")})
                  .type(),
              QDBusMessage::ReplyMessage);

    // Four times the idle time without modules: still serving.
    EXPECT_FALSE(core.waitForFinished(2000)) << "stopped with a task not handed over";
    EXPECT_TRUE(HasCore(client));
}

// Each row runs a core to its end and expects status 2, the program's prefix and then the usage
// text.
TEST_F(CoreLifetime, BadIdleTimeoutsAreUsageErrors) {
    struct {
        const char* name;
        QStringList arguments;
        const char* environment;
    } const rows[] = {
        {"negative", {"--idle-timeout", "-1"}, nullptr},
        {"not a number", {"--idle-timeout=soon"}, nullptr},
        {"too long for a timer", {"--idle-timeout", "1e9"}, nullptr},
        {"bad environment", {}, "5 minutes"},
        {"stray argument", {"extra"}, nullptr},
    };
    for (const auto& row : rows) {
        // Each row gets its own copy of env, so one row's ZEM_CORE_IDLE_TIMEOUT does not reach the
        // rows after it.
        QProcessEnvironment rowEnv = env;
        if (row.environment)
            rowEnv.insert("ZEM_CORE_IDLE_TIMEOUT", row.environment);
        const TRun run =
            RunProgram(Core, row.arguments, rowEnv, QString::fromStdString(folder.Path()));
        EXPECT_EQ(run.Code, 2) << row.name;
        EXPECT_TRUE(run.Err.startsWith("zem-core: ")) << row.name << run.Err.constData();
        EXPECT_TRUE(run.Err.contains("\nUsage: zem-core")) << row.name;
    }
    // A usage error must end the program before it claims its name on the bus.
    QDBusConnection probe = QDBusConnection::connectToBus(Address(), "probe" + Address());
    EXPECT_FALSE(HasCore(probe)) << "no core was started";
}

} // namespace
