// The built zem-tasks on a private bus, as the core, agents and the built
// zem-agent meet it: started by the bus from an activation file of the test's
// own, killed, restarted, and called from connections of their own.

#include "ChangeRecorder.h"
#include "QtSupport.h"
#include "ScopedEnv.h"
#include "TempFolder.h"

#include "unDBusLink.h"
#include "zemTaskStore.h"
#include "zemTaskXml.h"
#include "zemTasksService.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace zem::tasks;

namespace {

class TasksServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        zemtest::EnsureApplication();
        ::mkdir((temp_ / "services").c_str(), 0700);
        zemtest::WriteTasksActivation(temp_ / "services", Database(), LeaseSeconds);
        bus_ =
            std::make_unique<zemtest::TPrivateBus>(temp_.Path(), std::vector{temp_ / "services"});
    }
    void TearDown() override {
        for (const QString& name : connections_)
            QDBusConnection::disconnectFromBus(name);
        // The service the bus started goes with the bus.
        bus_.reset();
    }

    std::string Database() const { return temp_ / "store/tasks.sqlite"; }

    // A connection of its own: another agent, another process.
    QDBusConnection Connection(const char* name) {
        connections_ << QString::fromLatin1(name);
        return QDBusConnection::connectToBus(QString::fromStdString(bus_->Address()),
                                             QString::fromLatin1(name));
    }

    static QDBusMessage Call(QDBusConnection& connection, const char* member,
                             const QVariantList& args = {}) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(zem::dbus::TasksService, zem::dbus::TasksPath,
                                           zem::dbus::TasksInterface, QString::fromLatin1(member));
        call.setArguments(args);
        // Long enough for the bus to start the service.
        return connection.call(call, QDBus::Block, 10000);
    }

    // Every task kept, read a page at a time.
    static std::vector<TTask> List(QDBusConnection& connection) {
        std::vector<TTask> all;
        for (;;) {
            const QDBusMessage reply =
                Call(connection, "GetItems", {static_cast<int>(all.size()), MaxItemsPerCall});
            EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
                << reply.errorMessage().toStdString();
            std::int32_t total = 0;
            const std::vector<TTask> page =
                ReadTasksXml(reply.arguments().value(0).toString().toStdString(), &total);
            all.insert(all.end(), page.begin(), page.end());
            if (page.empty() || static_cast<std::int32_t>(all.size()) >= total)
                return all;
        }
    }

    // The service process the bus started, found by the name it owns.
    pid_t ServicePid(QDBusConnection& connection) {
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "GetConnectionUnixProcessID");
        call << QString::fromLatin1(zem::dbus::TasksService);
        const QDBusMessage reply = connection.call(call, QDBus::Block, 5000);
        return static_cast<pid_t>(reply.arguments().value(0).toUInt());
    }

    // Kills the service the bus started and waits until its name is free.
    void KillService(QDBusConnection& connection, int signal) {
        const pid_t pid = ServicePid(connection);
        ASSERT_GT(pid, 0);
        ::kill(pid, signal);
        ASSERT_TRUE(zemtest::WaitUntil(
            [&] { return !zemtest::NameHasOwner(bus_->Address(), zem::dbus::TasksService); },
            10000));
    }

    static constexpr int LeaseSeconds = 1;
    zemtest::TTempFolder temp_;
    zemtest::TTempFolder home_;
    zemtest::TScopedEnv zemHome_{"ZEM_HOME", home_.Path() + "/"};
    std::unique_ptr<zemtest::TPrivateBus> bus_;
    QStringList connections_;
};

// Adds go out back to back; the service is killed once some have answered.
// Every id that was answered is kept, and the next start takes the file as
// the kill left it.
TEST_F(TasksServiceTest, AKillInTheMiddleOfAddsLosesNoAnsweredTask) {
    QDBusConnection client = Connection("adder");
    ASSERT_EQ(Call(client, "GetCount").type(), QDBusMessage::ReplyMessage);
    const pid_t pid = ServicePid(client);
    ASSERT_GT(pid, 0);

    constexpr int Adds = 1000;
    std::vector<QDBusPendingCall> calls;
    for (int i = 0; i < Adds; ++i) {
        QDBusMessage add = QDBusMessage::createMethodCall(
            zem::dbus::TasksService, zem::dbus::TasksPath, zem::dbus::TasksInterface, "Add");
        add << QStringLiteral("task %1").arg(i);
        calls.push_back(client.asyncCall(add, 60000));
    }
    auto answered = [&] {
        return std::count_if(calls.begin(), calls.end(),
                             [](const QDBusPendingCall& c) { return c.isFinished(); });
    };
    ASSERT_TRUE(zemtest::WaitUntil([&] { return answered() >= Adds / 10; }, 60000));
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(zemtest::WaitUntil([&] { return answered() == Adds; }, 60000));

    std::set<int> acknowledged;
    for (const QDBusPendingCall& call : calls) {
        const QDBusPendingReply<int> reply(call);
        if (reply.isValid() && !reply.isError())
            acknowledged.insert(reply.value());
    }
    ASSERT_GE(acknowledged.size(), static_cast<std::size_t>(Adds / 10));
    ASSERT_LT(acknowledged.size(), static_cast<std::size_t>(Adds)) << "the kill came too late";

    // The next call starts the service again on the same file.
    std::set<int> kept;
    for (const TTask& task : List(client)) {
        kept.insert(task.Id);
        EXPECT_EQ(task.Text, "task " + std::to_string(task.Id - 1));
    }
    for (const int id : acknowledged)
        EXPECT_TRUE(kept.count(id)) << "task " << id << " was answered and is lost";
    EXPECT_NE(ServicePid(client), pid);
}

// A restarted service shows the same list; an id stays used after a remove.
TEST_F(TasksServiceTest, ARestartShowsTheSameListAndIdsAreNotReused) {
    QDBusConnection client = Connection("keeper");
    for (const char* text : {"one", "two", "three"})
        ASSERT_EQ(Call(client, "Add", {QString::fromLatin1(text)}).type(),
                  QDBusMessage::ReplyMessage);
    ASSERT_EQ(ReadTaskXml(Call(client, "Take", {QStringLiteral("keeper")})
                              .arguments()
                              .value(0)
                              .toString()
                              .toStdString())
                  .Id,
              1);
    ASSERT_EQ(Call(client, "Finish", {1, true, QStringLiteral("done well")}).type(),
              QDBusMessage::ReplyMessage);
    ASSERT_TRUE(Call(client, "Remove", {3}).arguments().value(0).toBool());
    EXPECT_FALSE(Call(client, "Remove", {3}).arguments().value(0).toBool());
    const std::vector<TTask> before = List(client);
    ASSERT_EQ(before.size(), 2u);

    KillService(client, SIGTERM);
    const std::vector<TTask> after = List(client);
    EXPECT_EQ(after, before);
    EXPECT_EQ(after.at(0).State, TTaskState::Done);
    EXPECT_EQ(after.at(0).Result, "done well");
    EXPECT_EQ(Call(client, "Add", {QStringLiteral("four")}).arguments().value(0).toInt(), 4);
}

// Refusals come back under their own error names, with a clear text.
TEST_F(TasksServiceTest, RefusalsNameTheirError) {
    QDBusConnection taker = Connection("taker");
    QDBusConnection other = Connection("other");
    ASSERT_EQ(Call(taker, "Add", {QStringLiteral("work")}).arguments().value(0).toInt(), 1);
    ASSERT_FALSE(
        Call(taker, "Take", {QStringLiteral("taker")}).arguments().value(0).toString().isEmpty());

    struct Case {
        const char* name;
        QDBusConnection* connection;
        const char* member;
        QVariantList args;
        const char* error;
        const char* says; // part of the message
    };
    const Case cases[] = {
        {"finish by another caller",
         &other,
         "Finish",
         {1, true, QStringLiteral("mine")},
         ErrorNotTakenByCaller,
         "taken by another connection"},
        {"finish of no task",
         &taker,
         "Finish",
         {99, true, QString()},
         ErrorNoSuchTask,
         "no task 99"},
        {"1 MB text",
         &taker,
         "Add",
         {QString(1 << 20, QLatin1Char('x'))},
         ErrorTextTooLong,
         "at most 65536"},
        {"bad agent name",
         &other,
         "Take",
         {QStringLiteral("no blanks please")},
         ErrorBadAgentName,
         "1 to 64 letters"},
        {"text XML cannot carry",
         &taker,
         "Add",
         {QStringLiteral("bell\a")},
         ErrorBadText,
         "U+0007"},
        {"a noncharacter the bus lets through",
         &taker,
         "Add",
         {QStringLiteral("a") + QChar(0xFFFF)},
         ErrorBadText,
         "U+FFFF"},
    };
    for (const Case& c : cases) {
        const QDBusMessage reply = Call(*c.connection, c.member, c.args);
        EXPECT_EQ(reply.errorName().toStdString(), c.error) << c.name;
        EXPECT_TRUE(reply.errorMessage().contains(QString::fromLatin1(c.says)))
            << c.name << ": " << reply.errorMessage().toStdString();
    }
    // A caller through the transport's link gets the name as the failure's
    // name, apart from its text.
    {
        zemtest::TScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus_->Address());
        zem::dbus::Shutdown();
        const kiv::Ptr<IZemTasks> tasks = zem::dbus::ConnectTasks();
        ASSERT_TRUE(tasks);
        const kiv::Status refused = tasks->Finish(zem::TBusCaller{}, 99, true, "");
        EXPECT_EQ(refused.name(), ErrorNoSuchTask);
        EXPECT_EQ(refused.message().find("org.zem."), std::string::npos) << refused.message();
        EXPECT_NE(refused.message().find("no task 99"), std::string::npos) << refused.message();
        EXPECT_EQ(refused.Described(), std::string(ErrorNoSuchTask) + ": " + refused.message());
        zem::dbus::Shutdown();
    }
    // The refused finish changed nothing; the taker still finishes.
    EXPECT_EQ(Call(taker, "Finish", {1, false, QStringLiteral("it broke")}).type(),
              QDBusMessage::ReplyMessage);
    EXPECT_EQ(List(taker).at(0).State, TTaskState::Failed);
}

// An agent that takes a task and goes away without finishing it: the lease
// runs out, and the service's timer puts the task back and says so, with no
// call asking for it.
TEST_F(TasksServiceTest, ATaskOfAnAgentThatWentAwayWaitsAgainAfterTheLease) {
    QDBusConnection watcher = Connection("watcher");
    TChangeRecorder changes;
    ASSERT_TRUE(watcher.connect(QString(), zem::dbus::TasksPath, zem::dbus::TasksInterface,
                                "Changed", &changes, SLOT(Changed(int))));
    ASSERT_EQ(Call(watcher, "Add", {QStringLiteral("orphan")}).arguments().value(0).toInt(), 1);
    {
        QDBusConnection agent = Connection("agent");
        const QDBusMessage taken = Call(agent, "Take", {QStringLiteral("doomed")});
        const TTask task = ReadTaskXml(taken.arguments().value(0).toString().toStdString());
        EXPECT_EQ(task.State, TTaskState::Taken);
        EXPECT_EQ(task.Agent, "doomed");
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("agent"));
    ASSERT_TRUE(zemtest::WaitUntil([&] { return changes.Seen.size() == 2; }, 5000))
        << "the add and the take are told";
    ASSERT_TRUE(zemtest::WaitUntil([&] { return changes.Seen.size() == 3; }, 15000))
        << "the lease's end is told";
    EXPECT_EQ(changes.Seen, (std::vector<int>{1, 1, 1}));
    const TTask back = List(watcher).at(0);
    EXPECT_EQ(back.State, TTaskState::Waiting);
    EXPECT_EQ(back.Agent, "");
    EXPECT_EQ(back.Taken, 0);
    // Another agent takes it now.
    EXPECT_FALSE(
        Call(watcher, "Take", {QStringLiteral("next")}).arguments().value(0).toString().isEmpty());
}

// Leases that ran out while no service ran go back as the service starts,
// and are told, before anyone asks for the list.
TEST_F(TasksServiceTest, LeasesThatRanOutWhileNoServiceRanGoBackAtTheStart) {
    {
        // Taken an hour ago through a service that is gone since.
        TTaskStore store(Database(), LeaseSeconds, [] {
            using namespace std::chrono;
            return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() -
                   3'600'000;
        });
        ASSERT_EQ(store.Add("left behind"), 1);
        ASSERT_TRUE(store.Take(":1.99", "gone"));
    }
    QDBusConnection watcher = Connection("watcher");
    TChangeRecorder changes;
    ASSERT_TRUE(watcher.connect(QString(), zem::dbus::TasksPath, zem::dbus::TasksInterface,
                                "Changed", &changes, SLOT(Changed(int))));
    // Started by a call that does not look at leases.
    ASSERT_EQ(Call(watcher, "GetCount").arguments().value(0).toInt(), 1);
    ASSERT_TRUE(zemtest::WaitUntil([&] { return !changes.Seen.empty(); }, 10000))
        << "the lease's end is told";
    EXPECT_EQ(changes.Seen, std::vector<int>{1});
    EXPECT_EQ(List(watcher).at(0).State, TTaskState::Waiting);
}

// The built agent runs a task that names a program file and finishes it with
// the run's summary; another text fails plainly.
TEST_F(TasksServiceTest, TheAgentRunsTheProgramATaskNames) {
    QDBusConnection client = Connection("client");
    const QString program = QStringLiteral(ZEM_SOURCE_DIR "/examples/Hello.zem");
    ASSERT_EQ(Call(client, "Add", {program}).arguments().value(0).toInt(), 1);
    ASSERT_EQ(Call(client, "Add", {QStringLiteral("say hello")}).arguments().value(0).toInt(), 2);
    // --once takes one task a run; the last run finds none.
    const TTaskState second[] = {TTaskState::Waiting, TTaskState::Failed, TTaskState::Failed};
    for (int run = 0; run < 3; ++run) {
        auto agent = zemtest::Spawn({ZEM_AGENT, "--once", "--name", "tester"},
                                    {"DBUS_SESSION_BUS_ADDRESS=" + bus_->Address()});
        const int status = agent->Wait();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << run;
        EXPECT_EQ(List(client).at(1).State, second[run]) << "run " << run;
    }
    const std::vector<TTask> tasks = List(client);
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].State, TTaskState::Done);
    EXPECT_EQ(tasks[0].Agent, "tester");
    EXPECT_EQ(tasks[0].Result.rfind("Выполнение завершено: элементов 6, время ", 0), 0u)
        << tasks[0].Result;
    EXPECT_NE(tasks[0].Result.find("\"param\" \"Привет, мир!\""), std::string::npos)
        << tasks[0].Result;
    EXPECT_EQ(tasks[1].State, TTaskState::Failed);
    EXPECT_EQ(tasks[1].Result, "not a program file: say hello");
}

} // namespace
