// The built Zem_Developer on a private bus with the built zem-core, against
// peers that misbehave: whatever the bus, the core or another module does, the
// window comes up, and a signal ends the program within a second, its
// configuration written. And what generic bus browsers see of it.

#include "CoreTestSupport.h"

#include "LogReader.h"
#include "unXml3.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <functional>
#include <memory>

namespace {

using namespace coretest;

// What stands in the way while the program runs, set up before it starts
// (Arrange) or once its window is up (Meanwhile), and taken away after it
// ended (when the handle goes).
struct TTrouble {
    const char* Name;
    std::function<std::shared_ptr<void>()> Arrange;
    std::function<std::shared_ptr<void>()> Meanwhile = [] { return std::shared_ptr<void>(); };
};

void PrintTo(const TTrouble& trouble, std::ostream* out) {
    *out << trouble.Name;
}

// Stops a process (SIGSTOP) until the returned handle goes.
std::shared_ptr<void> Freeze(pid_t pid) {
    ::kill(pid, SIGSTOP);
    return std::shared_ptr<void>(nullptr, [pid](void*) { ::kill(pid, SIGCONT); });
}

class MisbehavingPeer : public ::testing::TestWithParam<TTrouble> {
protected:
    void TearDown() override {
        // Whatever a row did to the core, the next test finds one that answers.
        if (CorePid() > 0)
            ::kill(CorePid(), SIGCONT);
    }
};

TEST_P(MisbehavingPeer, WindowComesUpAndASignalEndsItWithinASecond) {
    QTemporaryDir home;
    std::shared_ptr<void> trouble = GetParam().Arrange();
    std::shared_ptr<void> later;
    {
        TWorkbenchProcess program(home.path());
        ASSERT_TRUE(program.WaitForWindow(30000 * Slack))
            << program.Process.readAllStandardError().toStdString();
        later = GetParam().Meanwhile();
        QElapsedTimer ending;
        ending.start();
        ::kill(static_cast<pid_t>(program.Process.processId()), SIGTERM);
        ASSERT_TRUE(program.Process.waitForFinished(10000 * Slack));
        const qint64 took = ending.elapsed();
        std::printf("[ figure ] %s: ended %lld ms after SIGTERM\n", GetParam().Name,
                    static_cast<long long>(took));
        EXPECT_LT(took, 1000 * Slack);
        EXPECT_EQ(program.Process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.Process.exitCode(), 0)
            << program.Process.readAllStandardError().toStdString();
        const std::vector<std::string> log = program.LogBodies();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "Отсоединение от ядра Zem");
    }
    later.reset();
    trouble.reset();

    TKivXmlDocument opener((home.path() + "/Configs/Zem_Developer.config").toStdString(), "Config");
    opener.Open();
    const kiv::Ptr<IXMLNode> form = opener.Document->DocumentElement()->FindElement("FormMain");
    ASSERT_TRUE(form) << "the placement was written";
    EXPECT_EQ(TKivXmlNode::ReadIntegerDef(form, "Width", -1), 640);
}

INSTANTIATE_TEST_SUITE_P(
    Troubles, MisbehavingPeer,
    ::testing::Values(
        // The daemon accepts the connection and never answers.
        TTrouble{"hung bus", [] { return Freeze(BusPid()); }},
        TTrouble{"hung core at start", [] { return Freeze(CorePid()); }},
        // Stopped once the module is registered: closing waits for the removal, a while.
        TTrouble{"core hangs while linked", [] { return std::shared_ptr<void>(); },
                 [] {
                     EXPECT_TRUE(WaitUntil([] { return CoreModuleCount() == 1; }));
                     return Freeze(CorePid());
                 }},
        TTrouble{"bus hangs while linked", [] { return std::shared_ptr<void>(); },
                 [] {
                     EXPECT_TRUE(WaitUntil([] { return CoreModuleCount() == 1; }));
                     return Freeze(BusPid());
                 }},
        // 64 modules that answer their names after 1.5 s each.
        TTrouble{"64 slow modules",
                 [] {
                     auto peer = std::make_shared<TSlowPeer>(64, 1500);
                     EXPECT_TRUE(peer->WaitReady());
                     return std::static_pointer_cast<void>(peer);
                 }}),
    [](const auto& info) {
        std::string name = info.param.Name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(ProgramOnTheBus, RegistersAgainWhenTheCoreComesBack) {
    QTemporaryDir home;
    TWorkbenchProcess program(home.path());
    ASSERT_TRUE(program.WaitForWindow(30000 * Slack));
    ASSERT_TRUE(WaitUntil([] { return CoreModuleCount() == 1; }));
    StopCore();
    QElapsedTimer restarted;
    ASSERT_TRUE(StartCore());
    restarted.start();
    ASSERT_TRUE(WaitUntil([] { return CoreModuleCount() == 1; }, 10000));
    const qint64 took = restarted.elapsed();
    std::printf("[ figure ] registered again %lld ms after the core came back\n",
                static_cast<long long>(took));
    EXPECT_LT(took, 1000 * Slack);
    const std::vector<std::string> log = program.LogBodies();
    EXPECT_NE(std::find(log.begin(), log.end(), "Ядро Zem завершило работу"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "Соединение с ядром Zem установлено"), log.end());
}

// busctl walks the objects by introspection, as any bus browser does.
TEST(ProgramOnTheBus, BusctlTreeShowsEveryObject) {
    const QString busctl = QStandardPaths::findExecutable(QStringLiteral("busctl"));
    if (busctl.isEmpty())
        GTEST_SKIP() << "busctl (systemd) is not installed";
    QTemporaryDir home;
    TWorkbenchProcess program(home.path());
    ASSERT_TRUE(program.WaitForWindow(30000 * Slack));
    ASSERT_TRUE(WaitUntil([] { return CoreModuleCount() == 1; }));
    // An object created by this client lives while this client does.
    const QDBusMessage created = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        "org.zem.Developer", "/org/zem/Developer", "org.zem.Developer", "CreateObject"));
    ASSERT_EQ(created.type(), QDBusMessage::ReplyMessage) << created.errorMessage().toStdString();

    auto tree = [&](const char* service) {
        QProcess walk;
        walk.start(busctl, {QStringLiteral("--address=") + QString::fromStdString(BusAddress()),
                            QStringLiteral("--list"), QStringLiteral("tree"),
                            QString::fromLatin1(service)});
        walk.waitForFinished(10000 * Slack);
        return QString::fromUtf8(walk.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    };
    EXPECT_TRUE(tree("org.zem.Core").contains("/org/zem/Core/Modules"));
    const QStringList developer = tree("org.zem.Developer");
    EXPECT_TRUE(developer.contains("/org/zem/Developer/Module"))
        << developer.join(' ').toStdString();
    EXPECT_TRUE(developer.contains("/org/zem/Developer/Objects/1"))
        << developer.join(' ').toStdString();
}

} // namespace
