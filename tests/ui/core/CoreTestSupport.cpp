/*
 * Keeps one private session bus, its temporary folder and one zem-core process as state shared by
 * the whole test program. main starts the bus, points DBUS_SESSION_BUS_ADDRESS at it, builds the
 * application, starts the core and only then runs the tests; StopChildren takes them down in the
 * reverse order. BusAddress and BusPid dereference the bus, so they need StartPrivateBus to have
 * succeeded first. Each TProgram child gets the bus address, the offscreen platform and a ZEM_HOME
 * of its own in its environment.
 */
#include "CoreTestSupport.h"

#include "LogReader.h"
#include "TempFolder.h"
#include "unUiGuard.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace coretest {

namespace {

std::unique_ptr<zemtest::TTempFolder> busFolder;
std::unique_ptr<zemtest::TPrivateBus> bus;
std::unique_ptr<zemtest::TChild> core;

// Starts a private session bus for this process and points the environment at it.
bool StartPrivateBus() {
    try {
        busFolder = std::make_unique<zemtest::TTempFolder>();
        // The bus starts the built tasks service on the first call, as an
        // installed one would be; its store lives with the bus.
        const std::string services = busFolder->Path() + "/services";
        std::filesystem::create_directory(services);
        // The tasks store sits in the bus folder, and the last argument is the lease in seconds,
        // here 60, long enough that no lease runs out during a test.
        zemtest::WriteTasksActivation(services, busFolder->Path() + "/tasks.sqlite", 60);
        bus = std::make_unique<zemtest::TPrivateBus>(busFolder->Path(),
                                                     std::vector<std::string>{services});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "test_ui_core: %s\n", e.what());
        return false;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->Address().c_str(), 1);
    return true;
}

// The core goes first and the folder last, since the bus keeps its files in that folder.
void StopChildren() {
    StopCore();
    bus.reset();
    busFolder.reset();
}

} // namespace

const std::string& BusAddress() {
    return bus->Address();
}

pid_t BusPid() {
    return bus->Pid();
}

pid_t CorePid() {
    // Gives 0 when no core runs, so callers check for a value above 0 before signalling it.
    return core ? core->Pid() : 0;
}

bool StartCore(const std::vector<std::string>& options) {
    try {
        core = zemtest::StartCore(BusAddress(), -1, options);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return false;
    }
}

void StopCore() {
    if (!core)
        return;
    // A core left stopped by Freeze is continued before the handle kills and reaps it.
    core->Signal(SIGCONT);
    core.reset(); // killed and reaped
}

int CoreModuleCount() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.zem.Core"), QStringLiteral("/org/zem/Core/Modules"),
        QStringLiteral("org.zem.ModuleList"), QStringLiteral("GetCount"));
    QDBusReply<int> reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    // A frozen or absent core makes the call fail or time out after 2 s, which gives -1.
    return reply.isValid() ? reply.value() : -1;
}

QStringList ModuleNames(const QTreeWidget* tree) {
    QStringList names;
    const QTreeWidgetItem* group = tree->topLevelItem(0);
    // Only the first top-level group is read; an empty tree gives an empty list.
    for (int i = 0; group && i < group->childCount(); ++i)
        names << group->child(i)->text(0);
    return names;
}

TProgram::TProgram(const QString& program, const QStringList& arguments, const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZEM_HOME", home + "/");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(BusAddress()));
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
    // The wait also ends early if the program exits, so a crash before the last log line returns
    // false at once rather than after the whole limit.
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
    // Only the first line is read: a peer that exits without writing gives an empty line, which
    // does not start with "ready", so the result is false.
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
    // Any error a handler would show in a dialog fails the running test instead.
    kiv::ui::SetErrorPresenter([](QWidget*, const QString& text) {
        ADD_FAILURE() << "handler error: " << text.toStdString();
    });
    int result = 1;
    if (coretest::StartCore())
        result = RUN_ALL_TESTS();
    else
        std::fprintf(stderr, "test_ui_core: zem-core did not come up\n");
    // The bus and the core are stopped on both paths, whether or not the core came up.
    coretest::StopChildren();
    return result;
}
