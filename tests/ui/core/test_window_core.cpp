// The main window with a core service on a private session bus: the core's
// modules in the modules tree, the window's own module registered while it
// lives, and tasks that the core client cannot queue.

#include "LogReader.h"
#include "ScopedEnv.h"
#include "TempFolder.h"
#include "unUiGuard.h"
#include "zemProgramDeveloper.h"
#include "zemfDeveloper.h"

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
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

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
    std::string text(address);
    text.erase(text.find_last_not_of("\r\n") + 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", text.c_str(), 1);
    busPid = static_cast<pid_t>(std::atoi(pid));
    return busPid > 0;
}

bool StartCore() {
    corePid = ::fork();
    if (corePid == 0) {
        ::execl(ZEM_CORE, ZEM_CORE, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        if (bus && bus->isServiceRegistered(QStringLiteral("org.zem.Core")))
            return true;
        QTest::qWait(20);
    }
    return false;
}

void StopChildren() {
    for (pid_t pid : {corePid, busPid})
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, WNOHANG);
        }
}

// The names in the core's module list, asked over the bus as another client would.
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

class WindowWithCore : public ::testing::Test {
protected:
    void SetUp() override {
        window = CreateForm<TfmDeveloperZem>();
        window->Initialize();
    }
    void TearDown() override {
        if (window) {
            window->close();
            window->FreeForm();
        }
    }
    std::vector<std::string> LogBodies() const {
        return zemtest::ReadLogBodies(window->Developer->LogFileName);
    }

    zemtest::TTempFolder home;
    zemtest::TScopedEnv zemHome{"ZEM_HOME", home.Path() + "/"};
    TfmDeveloperZem* window = nullptr;
};

TEST_F(WindowWithCore, ModulesTreeListsTheCoresModulesOnce) {
    ASSERT_TRUE(window->Developer->CoreClient);
    ASSERT_TRUE(window->Developer->CoreClient->Linked());
    EXPECT_EQ(ModuleNames(window->ObjectTree), (QStringList{"Deleloper"}));
    window->RefreshItem->trigger();
    window->RefreshItem->trigger();
    EXPECT_EQ(ModuleNames(window->ObjectTree), (QStringList{"Deleloper"}));
    EXPECT_EQ(window->ObjectTree->topLevelItemCount(), 1);
}

TEST_F(WindowWithCore, ClosingTheWindowRemovesItsModule) {
    EXPECT_EQ(CoreModuleCount(), 1);
    window->close();
    window->FreeForm();
    window = nullptr;
    EXPECT_EQ(CoreModuleCount(), 0);
}

TEST_F(WindowWithCore, TasksAreNotAddedWithoutAnInnerModule) {
    EXPECT_EQ(window->AddTask("отчёт"), -1);
    const std::vector<std::string> bodies = LogBodies();
    ASSERT_GE(bodies.size(), 2u);
    EXPECT_EQ(bodies[bodies.size() - 2], "Добавляем задание \"отчёт\"");
    EXPECT_EQ(bodies.back(), "Задание не добавлено");
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Listing the tests needs no bus.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    if (!StartPrivateBus()) {
        std::fprintf(stderr, "test_ui_core: dbus-daemon is not available\n");
        return 1;
    }
    kiv::ui::TZemApplication app(argc, argv);
    kiv::ui::SetErrorPresenter([](QWidget*, const QString& text) {
        ADD_FAILURE() << "handler error: " << text.toStdString();
    });
    int result = 1;
    if (StartCore())
        result = RUN_ALL_TESTS();
    else
        std::fprintf(stderr, "test_ui_core: zem-core did not come up\n");
    StopChildren();
    return result;
}
