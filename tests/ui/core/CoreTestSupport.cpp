#include "CoreTestSupport.h"

#include "LogReader.h"
#include "unUiGuard.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace coretest {

namespace {

std::string busAddress;
pid_t busPid = 0;
pid_t corePid = 0;

// Starts a private session bus for this process and points the environment at it.
bool StartPrivateBus() {
    FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (!out)
        return false;
    char address[1024] = {};
    char pid[64] = {};
    const bool read = std::fgets(address, sizeof address, out) && std::fgets(pid, sizeof pid, out);
    ::pclose(out);
    if (!read)
        return false;
    busAddress = address;
    busAddress.erase(busAddress.find_last_not_of("\r\n") + 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
    busPid = static_cast<pid_t>(std::atoi(pid));
    return busPid > 0;
}

void StopChildren() {
    StopCore();
    if (busPid > 0) {
        ::kill(busPid, SIGCONT);
        ::kill(busPid, SIGTERM);
    }
}

} // namespace

const std::string& BusAddress() {
    return busAddress;
}

pid_t BusPid() {
    return busPid;
}

pid_t CorePid() {
    return corePid;
}

bool StartCore() {
    corePid = ::fork();
    if (corePid == 0) {
        ::execl(ZEM_CORE, ZEM_CORE, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return WaitUntil(
        [] {
            QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
            return bus && bus->isServiceRegistered(QStringLiteral("org.zem.Core"));
        },
        10000);
}

void StopCore() {
    if (corePid <= 0)
        return;
    ::kill(corePid, SIGCONT);
    ::kill(corePid, SIGKILL);
    ::waitpid(corePid, nullptr, 0);
    corePid = 0;
}

bool WaitUntil(const std::function<bool()>& condition, int milliseconds) {
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > milliseconds)
            return false;
        QTest::qWait(10);
    }
    return true;
}

int CoreModuleCount() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.zem.Core"), QStringLiteral("/org/zem/Core/Modules"),
        QStringLiteral("org.zem.ModuleList"), QStringLiteral("GetCount"));
    QDBusReply<int> reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    return reply.isValid() ? reply.value() : -1;
}

QStringList ModuleNames(const QTreeWidget* tree) {
    QStringList names;
    const QTreeWidgetItem* group = tree->topLevelItem(0);
    for (int i = 0; group && i < group->childCount(); ++i)
        names << group->child(i)->text(0);
    return names;
}

TProgram::TProgram(const QString& program, const QStringList& arguments, const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZEM_HOME", home + "/");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(busAddress));
    Process.setProcessEnvironment(env);
    Process.start(program, arguments);
    Process.waitForStarted(10000);
}

TProgram::~TProgram() {
    if (Process.state() != QProcess::NotRunning) {
        Process.kill();
        Process.waitForFinished(10000);
    }
}

TWorkbenchProcess::TWorkbenchProcess(const QString& home)
    : TProgram(QStringLiteral(ZEM_BINARY_DIR "/bin/Zem_Developer"), {}, home), Home(home) {
}

bool TWorkbenchProcess::WaitForWindow(int milliseconds) {
    const std::string last = "Присоединение к объекту работы с заданиями";
    return WaitUntil(
               [&] {
                   const std::vector<std::string> lines = LogBodies();
                   return Process.state() != QProcess::Running ||
                          std::find(lines.begin(), lines.end(), last) != lines.end();
               },
               milliseconds) &&
           Process.state() == QProcess::Running;
}

std::vector<std::string> TWorkbenchProcess::LogBodies() const {
    return zemtest::ReadLogBodies((Home + "/Logs/Zem_Developer.log").toStdString());
}

TSlowPeer::TSlowPeer(int count, int delayMs)
    : TProgram(QStringLiteral(ZEM_SLOW_PEER), {QString::number(count), QString::number(delayMs)},
               QStringLiteral("/nonexistent")) {
}

bool TSlowPeer::WaitReady(int milliseconds) {
    return WaitUntil([&] { return Process.state() != QProcess::Running || Process.canReadLine(); },
                     milliseconds) &&
           Process.readLine().startsWith("ready");
}

} // namespace coretest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Listing the tests needs no bus.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    if (!coretest::StartPrivateBus()) {
        std::fprintf(stderr, "test_ui_core: dbus-daemon is not available\n");
        return 1;
    }
    kiv::ui::TZemApplication app(argc, argv);
    kiv::ui::SetErrorPresenter([](QWidget*, const QString& text) {
        ADD_FAILURE() << "handler error: " << text.toStdString();
    });
    int result = 1;
    if (coretest::StartCore())
        result = RUN_ALL_TESTS();
    else
        std::fprintf(stderr, "test_ui_core: zem-core did not come up\n");
    coretest::StopChildren();
    return result;
}
