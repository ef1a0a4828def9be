// The main window with a core service on a private session bus: the core's
// modules in the modules tree, the window's own module registered while it
// lives (and again when the core comes back), the Core menu and the status
// bar, modules that do not answer, and tasks that the core client cannot queue.

#include "CoreTestSupport.h"
#include "LogReader.h"
#include "ScopedEnv.h"
#include "StallMeter.h"
#include "TempFolder.h"
#include "unKivControl.h"
#include "unMemo.h"
#include "unModulesControl.h"
#include "unTaskTable.h"
#include "zemProgramDeveloper.h"
#include "zemfDeveloper.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <string>
#include <sys/wait.h>

namespace {

using namespace coretest;

int Count(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    }));
}

class WindowWithCore : public ::testing::Test {
protected:
    void SetUp() override {
        if (CorePid() == 0) {
            ASSERT_TRUE(StartCore());
        }
        window = CreateForm<TfmDeveloperZem>();
        window->Initialize();
    }
    // Until the window's module is registered and the tree shows the core's list.
    bool WaitForOwnModule(int count = 1) {
        return WaitUntil([&] {
            return window->Workbench->LinkState() == TZemLinkState::Linked &&
                   !window->Workbench->Refreshing() && CoreModuleCount() == count &&
                   ModuleNames(window->ObjectTree).count("Deleloper") >= 1;
        });
    }
    QString Status() const { return window->Modules->StatusLabel()->text(); }
    void TearDown() override {
        if (window) {
            window->close();
            window->FreeForm();
        }
    }
    std::vector<std::string> LogBodies() const {
        return zemtest::ReadLogBodies(window->Workbench->Developer->LogFileName);
    }

    zemtest::TTempFolder home;
    zemtest::TScopedEnv zemHome{"ZEM_HOME", home.Path() + "/"};
    TfmDeveloperZem* window = nullptr;
};

TEST_F(WindowWithCore, ModulesTreeListsTheCoresModulesOnce) {
    ASSERT_TRUE(WaitForOwnModule());
    ASSERT_TRUE(window->Workbench->Developer->CoreClient);
    ASSERT_TRUE(window->Workbench->Developer->CoreClient->Linked());
    EXPECT_EQ(ModuleNames(window->ObjectTree), (QStringList{"Deleloper"}));
    EXPECT_EQ(window->ObjectTree->topLevelItemCount(), 2) << "the events group stays";
    window->RefreshItem->trigger();
    window->RefreshItem->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !window->Workbench->Refreshing(); }));
    EXPECT_EQ(ModuleNames(window->ObjectTree), (QStringList{"Deleloper"}));
    EXPECT_EQ(window->ObjectTree->topLevelItemCount(), 1);
}

TEST_F(WindowWithCore, ClosingTheWindowRemovesItsModule) {
    ASSERT_TRUE(WaitForOwnModule());
    EXPECT_EQ(CoreModuleCount(), 1);
    window->close();
    window->FreeForm();
    window = nullptr;
    EXPECT_EQ(CoreModuleCount(), 0);
}

TEST_F(WindowWithCore, CoreMenuLinksAndUnlinksAsAnotherClientSees) {
    ASSERT_TRUE(WaitForOwnModule());
    EXPECT_EQ(Status(), QStringLiteral("Ядро: подключено, модулей: 1"));
    EXPECT_FALSE(window->Modules->ConnectItem->isEnabled());
    EXPECT_TRUE(window->Modules->DisconnectItem->isEnabled());

    window->Modules->DisconnectItem->trigger();
    EXPECT_TRUE(WaitUntil([] { return CoreModuleCount() == 0; }));
    EXPECT_EQ(Status(), QStringLiteral("Ядро: отключено"));
    EXPECT_TRUE(window->Modules->ConnectItem->isEnabled());
    EXPECT_FALSE(window->Modules->DisconnectItem->isEnabled());
    EXPECT_FALSE(window->Workbench->Developer->CoreClient->Linked());
    EXPECT_TRUE(ModuleNames(window->ObjectTree).isEmpty());
    EXPECT_EQ(LogBodies().back(), "Отсоединение от ядра Zem");

    window->Modules->ConnectItem->trigger();
    ASSERT_TRUE(WaitForOwnModule());
    EXPECT_EQ(Status(), QStringLiteral("Ядро: подключено, модулей: 1"));
    EXPECT_EQ(Count(LogBodies(), "Соединение с ядром Zem установлено"), 1);

    // Without a core, "Connect" says why it cannot.
    StopCore();
    ASSERT_TRUE(WaitUntil([&] { return Status() == QStringLiteral("Ядро: не запущено"); }));
    EXPECT_TRUE(window->Modules->ConnectItem->isEnabled());
    window->Modules->ConnectItem->trigger();
    EXPECT_TRUE(WaitUntil([&] { return Count(LogBodies(), "Ядро Zem не запущено") == 1; }));
    ASSERT_TRUE(StartCore());
}

// The core is killed and started again: the window registers again at once,
// and it and another workbench see each other in their trees.
TEST_F(WindowWithCore, ACoreThatComesBackGetsTheModulesAgain) {
    ASSERT_TRUE(WaitForOwnModule());
    QTemporaryDir otherHome;
    TWorkbenchProcess other(otherHome.path());
    ASSERT_TRUE(other.WaitForWindow(30000 * Slack));
    ASSERT_TRUE(WaitUntil([&] { return ModuleNames(window->ObjectTree).size() == 2; }));

    StopCore();
    ASSERT_TRUE(WaitUntil([&] { return Status() == QStringLiteral("Ядро: не запущено"); }));
    EXPECT_TRUE(ModuleNames(window->ObjectTree).isEmpty());
    QElapsedTimer restarted;
    ASSERT_TRUE(StartCore());
    restarted.start();
    ASSERT_TRUE(WaitUntil([] { return CoreModuleCount() == 2; }, 10000));
    const qint64 took = restarted.elapsed();
    std::printf("[ figure ] both modules registered again %lld ms after the core came back\n",
                static_cast<long long>(took));
    EXPECT_LT(took, 1000 * Slack);
    EXPECT_TRUE(WaitUntil([&] {
        return ModuleNames(window->ObjectTree) == QStringList({"Deleloper", "Deleloper"});
    })) << ModuleNames(window->ObjectTree).join(", ").toStdString();
    const std::vector<std::string> log = LogBodies();
    EXPECT_EQ(Count(log, "Ядро Zem завершило работу"), 1);
    EXPECT_EQ(Count(log, "Соединение с ядром Zem установлено"), 1);
}

// A client registers paths it serves nothing at, around the window's own
// module: the tree still lists the module, and each stranger is told once.
TEST_F(WindowWithCore, ModulesNobodyServesAreSkippedAndToldOnce) {
    ASSERT_TRUE(WaitForOwnModule());
    QDBusConnection careless =
        QDBusConnection::connectToBus(QString::fromStdString(BusAddress()), "careless");
    auto add = [&](const char* path) {
        QDBusMessage call = QDBusMessage::createMethodCall("org.zem.Core", "/org/zem/Core/Modules",
                                                           "org.zem.ModuleList", "AddModule");
        call << QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(path)));
        careless.call(call);
    };
    add("/fake");
    window->RefreshItem->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !window->Workbench->Refreshing(); }));
    window->RefreshItem->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !window->Workbench->Refreshing(); }));
    EXPECT_EQ(ModuleNames(window->ObjectTree), (QStringList{"Deleloper"}));
    EXPECT_EQ(Status(), QStringLiteral("Ядро: подключено, модулей: 2"));
    const std::vector<std::string> log = LogBodies();
    EXPECT_EQ(Count(log, "/fake не ответил: org.freedesktop.DBus.Error."), 1);
    QDBusConnection::disconnectFromBus("careless");
}

// 64 modules answer their names after 1.5 s each: the refresh waits for them
// off the window's thread, the progress bar moves, and it ends by its
// deadline with each module either listed or told.
TEST_F(WindowWithCore, SlowModulesNeitherStallTheWindowNorOutlastTheDeadline) {
    ASSERT_TRUE(WaitForOwnModule());
    TSlowPeer peer(64, 1500);
    ASSERT_TRUE(peer.WaitReady());
    // The core's news of the new modules brings a refresh of its own first.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return !window->Workbench->Refreshing() && window->Workbench->CoreModuleCount() == 65;
        },
        20000));

    int progress = 0;
    zemtest::TStallMeter meter(
        [&] { progress = std::max(progress, window->ProgressBar->value()); });
    meter.Start();
    window->RefreshItem->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !window->Workbench->Refreshing(); }, 20000));
    const qint64 took = meter.ElapsedMs();
    meter.Stop();
    const auto longestGap = static_cast<qint64>(meter.LongestMs());
    std::printf("[ figure ] refresh of 64 slow modules: %lld ms, longest event-loop gap %lld ms\n",
                static_cast<long long>(took), static_cast<long long>(longestGap));
    const int deadline = window->Workbench->RefreshDeadlineMs();
    EXPECT_GE(took, 1400) << "it waited for the names";
    EXPECT_LE(took, deadline + 1000 * Slack);
    // A window that waited on the bus would stall for 1.5 s per module.
    EXPECT_LT(longestGap, 1000);
    EXPECT_GT(progress, 0) << "the progress bar moved";
    EXPECT_EQ(window->ProgressBar->value(), 0);

    const QStringList names = ModuleNames(window->ObjectTree);
    const int told = Count(LogBodies(), "не ответил") + [&] {
        int more = 0;
        for (const std::string& line : LogBodies())
            if (line.rfind("Не ответили ещё модули: ", 0) == 0)
                more += std::stoi(line.substr(line.rfind(' ') + 1));
        return more;
    }();
    EXPECT_TRUE(names.contains("Deleloper"));
    // Asked one after another, no more than one slow name could arrive in time.
    EXPECT_GE(names.size() - 1, 2);
    EXPECT_EQ(names.size() - 1 + told, 64) << names.size() << " listed, " << told << " told";
}

// The answer line of the Tasks page once it has come, and the log lines
// from the one that announced the task.
struct TTaskAnswer {
    std::string Answer;
    std::vector<std::string> Lines;
};

class WindowWithCoreTasks : public WindowWithCore {
protected:
    // Types the task on the Tasks page and waits for the answer line.
    TTaskAnswer Type(const QString& task) {
        TAITasksControl& tasks = *window->TasksControl;
        const int before = static_cast<int>(tasks.OutputMemo->Lines().size());
        tasks.InputMemo->insertPlainText(task);
        QTest::keyClick(tasks.InputMemo, Qt::Key_Return);
        // The echo, then the answer above it.
        EXPECT_TRUE(WaitUntil(
            [&] { return static_cast<int>(tasks.OutputMemo->Lines().size()) >= before + 2; }));
        TTaskAnswer answer;
        answer.Answer = tasks.OutputMemo->Lines().size() >= 2 ? tasks.OutputMemo->Line(1) : "";
        const std::vector<std::string> bodies = LogBodies();
        const std::string announced = "Добавляем задание \"" + task.toStdString() + "\"";
        auto at = std::find(bodies.rbegin(), bodies.rend(), announced);
        if (at != bodies.rend())
            answer.Lines.assign(at.base() - 1, bodies.end());
        return answer;
    }
    // Waits until the core has handed the window its queue.
    bool WaitForQueue() {
        return WaitForOwnModule() && WaitUntil([&] {
                   return window->Workbench->Developer->CoreClient &&
                          window->Workbench->Developer->CoreClient->Inner;
               });
    }
};

TEST_F(WindowWithCoreTasks, ATaskTypedInTheWindowReachesTheCoresQueue) {
    ASSERT_TRUE(WaitForQueue());
    const TTaskAnswer answer = Type(QStringLiteral("собрать отчёт"));
    EXPECT_EQ(answer.Answer, "Задание добавлено");
    EXPECT_EQ(answer.Lines, (std::vector<std::string>{"Добавляем задание \"собрать отчёт\"",
                                                      "Задание добавлено"}));
}

// The service's list as another program reads it.
std::string ServiceList() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.zem.Tasks"), QStringLiteral("/org/zem/Tasks"),
        QStringLiteral("org.zem.Tasks"), QStringLiteral("GetItems"));
    call << 0 << 1000;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    return reply.arguments().value(0).toString().toStdString();
}

TEST_F(WindowWithCoreTasks, ATaskTypedInTheWindowIsKeptListedAndFinishedByAnAgent) {
    ASSERT_TRUE(WaitForQueue());
    const std::string program = ZEM_SOURCE_DIR "/examples/Hello.zem";
    EXPECT_EQ(Type(QString::fromStdString(program)).Answer, "Задание добавлено");

    // The core hands it over, the bus starts the service, the page lists it.
    TAITasksControl& tasks = *window->TasksControl;
    auto row = [&]() -> std::optional<TZemTaskRow> {
        const std::vector<TZemTaskRow>& rows = tasks.TasksModel->Rows();
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            if (it->Text == program)
                return *it;
        return std::nullopt;
    };
    ASSERT_TRUE(WaitUntil([&] { return row().has_value(); }, 15000));
    EXPECT_EQ(row()->State, TZemTaskState::Waiting);
    // The new row and the answer are in sight on the page.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->BottomPages->setCurrentWidget(window->TasksPage);
    QApplication::processEvents();
    int added = static_cast<int>(tasks.TasksModel->Rows().size()) - 1;
    while (added > 0 && tasks.TasksModel->Rows()[static_cast<std::size_t>(added)].Text != program)
        --added;
    EXPECT_TRUE(tasks.TasksView->viewport()->rect().intersects(
        tasks.TasksView->visualRect(tasks.TasksModel->index(added, 0))));
    EXPECT_GT(tasks.OutputMemo->viewport()->height(),
              2 * tasks.OutputMemo->fontMetrics().lineSpacing());
    EXPECT_TRUE(tasks.Attached()) << "the page holds the service while it is there";
    EXPECT_NE(ServiceList().find(program), std::string::npos);

    // Agents take the waiting tasks, oldest first, until this one is done;
    // the page follows the service's Changed signals.
    for (int run = 0; run < 10 && row()->State == TZemTaskState::Waiting; ++run) {
        auto agent = zemtest::Spawn({ZEM_AGENT, "--once", "--name", "tester"},
                                    {"DBUS_SESSION_BUS_ADDRESS=" + BusAddress()});
        ASSERT_EQ(agent->Wait(), 0);
        (void)WaitUntil([&] { return row()->State != TZemTaskState::Waiting; }, 2000);
    }
    ASSERT_TRUE(WaitUntil([&] { return row()->State == TZemTaskState::Done; }));
    const int at = [&] {
        const std::vector<TZemTaskRow>& rows = tasks.TasksModel->Rows();
        for (int i = static_cast<int>(rows.size()) - 1; i >= 0; --i)
            if (rows[static_cast<std::size_t>(i)].Text == program)
                return i;
        return -1;
    }();
    auto cell = [&](int column) {
        return tasks.TasksModel->index(at, column).data().toString().toStdString();
    };
    EXPECT_EQ(cell(TTaskTableModel::ColState), "done");
    EXPECT_EQ(cell(TTaskTableModel::ColResult).rfind("Выполнение завершено", 0), 0u)
        << cell(TTaskTableModel::ColResult);
    EXPECT_FALSE(cell(TTaskTableModel::ColEnded).empty());

    // The row's menu copies the text, then removes the task from the service.
    std::unique_ptr<QMenu> menu(tasks.MenuFor(at));
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 2);
    items[1]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), program);
    const std::int32_t id = row()->Id;
    items[0]->trigger();
    EXPECT_TRUE(WaitUntil([&] { return !row().has_value(); }));
    EXPECT_EQ(ServiceList().find(program), std::string::npos);
    // The remove's answer came before the list without it, and was read as a
    // remove: the log says no failure.
    const std::string failed = "Задание " + std::to_string(id) + " не удалено";
    for (const std::string& body : LogBodies())
        EXPECT_NE(body.rfind(failed, 0), 0u) << body;
}

// The page holds the service while it is there, lets it go when it leaves,
// and shows the same list when the bus starts it again.
TEST_F(WindowWithCoreTasks, ThePageFollowsTheServiceAsItLeavesAndComesBack) {
    auto ask = [](const char* member, const QVariantList& args = {}) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.zem.Tasks"), QStringLiteral("/org/zem/Tasks"),
            QStringLiteral("org.zem.Tasks"), QString::fromLatin1(member));
        call.setArguments(args);
        return QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    };
    // The bus starts the service if it is not running yet.
    ASSERT_EQ(ask("Add", {QStringLiteral("kept")}).type(), QDBusMessage::ReplyMessage);
    TAITasksControl& tasks = *window->TasksControl;
    ASSERT_TRUE(WaitUntil([&] { return tasks.Attached() && tasks.TasksModel->rowCount() > 0; }));
    const int listed = tasks.TasksModel->rowCount();

    const QDBusReply<uint> pid =
        QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.zem.Tasks"));
    ASSERT_TRUE(pid.isValid());
    ASSERT_EQ(::kill(static_cast<pid_t>(pid.value()), SIGKILL), 0);
    EXPECT_TRUE(WaitUntil([&] { return !tasks.Attached() && tasks.TasksModel->rowCount() == 0; }));
    const std::vector<std::string> bodies = LogBodies();
    EXPECT_NE(std::find(bodies.begin(), bodies.end(), "Служба заданий завершила работу"),
              bodies.end());

    ASSERT_EQ(ask("GetCount").type(), QDBusMessage::ReplyMessage) << "started again";
    EXPECT_TRUE(
        WaitUntil([&] { return tasks.Attached() && tasks.TasksModel->rowCount() == listed; }));
}

TEST_F(WindowWithCoreTasks, TasksAreNotAddedWithoutAQueueAndTheLogSaysWhy) {
    struct Case {
        const char* name;
        bool core;
        const char* reason;
    };
    const Case cases[] = {
        {"a core that offers no inner module", true, "Причина: ядро не принимает задания"},
        {"no core", false, "Причина: ядро не запущено"},
    };
    // The tests after this one find the usual core, whatever happens here.
    struct TRestore {
        ~TRestore() {
            StopCore();
            EXPECT_TRUE(StartCore());
        }
    } restore;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StopCore();
        if (c.core) {
            ASSERT_TRUE(StartCore({"--no-inner"}));
            ASSERT_TRUE(WaitForOwnModule());
        } else {
            ASSERT_TRUE(
                WaitUntil([&] { return window->Workbench->LinkState() == TZemLinkState::NoCore; }));
        }
        // Settled: a window that asked for the queue has its answer.
        ASSERT_TRUE(WaitUntil([&] {
            return window->Workbench->Developer->CoreClient &&
                   !window->Workbench->Developer->CoreClient->Inner;
        }));
        const TTaskAnswer answer = Type(QStringLiteral("отчёт"));
        EXPECT_EQ(answer.Answer, "Задание не добавлено");
        EXPECT_EQ(answer.Lines, (std::vector<std::string>{"Добавляем задание \"отчёт\"",
                                                          "Задание не добавлено", c.reason}));
    }
}

} // namespace
