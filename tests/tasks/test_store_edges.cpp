// The built zem-tasks at the edges of its store, on a private bus: files that
// are not its store, a store it cannot write, a stop by signal, and a commit
// whose outcome it cannot know, with the built zem-core handing a task over.

#include "ChildProcess.h"
#include "QtSupport.h"
#include "RawSql.h"
#include "TasksProcess.h"
#include "TempFolder.h"

#include "unDBusLink.h"
#include "zemTaskStore.h"
#include "zemTaskXml.h"
#include "zemTasksService.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace zem::tasks;
using zemtest::RawSql;

namespace {

std::int64_t ApplicationId(const std::string& path) {
    sqlite3* db = nullptr;
    std::int64_t id = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA application_id", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            id = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return id;
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The tasks schema as the first versions made it: no application id.
constexpr const char* EarlierSchema = R"sql(
CREATE TABLE tasks(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  text TEXT NOT NULL,
  state TEXT NOT NULL CHECK(state IN ('waiting', 'taken', 'done', 'failed')),
  agent TEXT NOT NULL DEFAULT '',
  caller TEXT NOT NULL DEFAULT '',
  added INTEGER NOT NULL,
  taken INTEGER NOT NULL DEFAULT 0,
  ended INTEGER NOT NULL DEFAULT 0,
  lease_end INTEGER NOT NULL DEFAULT 0,
  result TEXT NOT NULL DEFAULT '');
CREATE INDEX tasks_by_state ON tasks(state, id);
PRAGMA journal_mode=WAL;
PRAGMA user_version=1;
INSERT INTO tasks(text, state, added) VALUES('kept before', 'waiting', 1);
)sql";

class StoreEdges : public ::testing::Test {
protected:
    void SetUp() override {
        zemtest::EnsureApplication();
        bus_ = std::make_unique<zemtest::TPrivateBus>(temp_.Path());
    }
    void TearDown() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("store-edges"));
        bus_.reset();
    }

    std::string Database() const { return temp_ / "store/tasks.sqlite"; }
    zemtest::TTasksRun Run() const {
        zemtest::TTasksRun run;
        run.Address = bus_->Address();
        run.Database = Database();
        return run;
    }

    QDBusMessage Call(const char* member, const QVariantList& args = {}) {
        QDBusConnection client = QDBusConnection::connectToBus(
            QString::fromStdString(bus_->Address()), QStringLiteral("store-edges"));
        QDBusMessage call =
            QDBusMessage::createMethodCall(zem::dbus::TasksService, zem::dbus::TasksPath,
                                           zem::dbus::TasksInterface, QString::fromLatin1(member));
        call.setArguments(args);
        return client.call(call, QDBus::Block, 10000);
    }

    // The texts of every task listed; none and a failure when listing failed.
    std::vector<std::string> Texts() {
        const QDBusMessage reply = Call("GetItems", {0, MaxItemsPerCall});
        std::vector<std::string> texts;
        if (reply.type() != QDBusMessage::ReplyMessage) {
            ADD_FAILURE() << "listing failed: " << reply.errorMessage().toStdString();
            return texts;
        }
        for (const TTask& task : ReadTasksXml(reply.arguments().value(0).toString().toStdString()))
            texts.push_back(task.Text);
        return texts;
    }

    zemtest::TTempFolder temp_;
    std::unique_ptr<zemtest::TPrivateBus> bus_;
};

// A file at the store's place that is not a store of this program, or is
// damaged, is moved aside whole (with its log) and named in the log; a fresh
// store starts. An earlier version's store is taken over as it is.
TEST_F(StoreEdges, AFileThatIsNoStoreIsMovedAsideAndAnEarlierStoreIsTakenOver) {
    struct TCase {
        const char* Name;
        std::function<void(const std::string& path)> Make;
        bool MovedAside;
        std::vector<std::string> Listed; // after the start
    };
    const TCase cases[] = {
        {"another program's database",
         [](const std::string& path) {
             RawSql(path, "CREATE TABLE notes(text); INSERT INTO notes VALUES('mine')");
         },
         true,
         {}},
        {"another program's database of its own version 1",
         [](const std::string& path) {
             RawSql(path, "CREATE TABLE notes(text); PRAGMA user_version=1");
         },
         true,
         {}},
        {"another program's database with an unsaved write-ahead log",
         [this](const std::string& path) {
             const std::string other = temp_ / "other.db";
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
             ASSERT_EQ(sqlite3_exec(db,
                                    "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; "
                                    "CREATE TABLE notes(text); INSERT INTO notes VALUES('mine')",
                                    nullptr, nullptr, nullptr),
                       SQLITE_OK);
             // Copied while open: the log holds what the file does not.
             zemtest::WriteFile(path, zemtest::ReadFile(other));
             zemtest::WriteFile(path + "-wal", zemtest::ReadFile(other + "-wal"));
             sqlite3_close(db);
             ASSERT_GT(zemtest::ReadFile(path + "-wal").size(), 0u);
         },
         true,
         {}},
        {"a file that is no database",
         [](const std::string& path) { zemtest::WriteFile(path, "not a database\n"); },
         true,
         {}},
        {"a truncated store",
         [](const std::string& path) {
             {
                 TTaskStore store(path);
                 for (int i = 0; i < 200; ++i)
                     store.Add(std::string(600, 'a' + i % 26));
             }
             struct stat info {};
             ASSERT_EQ(::stat(path.c_str(), &info), 0);
             ASSERT_EQ(::truncate(path.c_str(), info.st_size / 2), 0);
         },
         true,
         {}},
        {"a store with a damaged page",
         [](const std::string& path) {
             {
                 TTaskStore store(path);
                 for (int i = 0; i < 200; ++i)
                     store.Add(std::string(600, 'a' + i % 26));
             }
             std::string bytes = zemtest::ReadFile(path);
             ASSERT_GT(bytes.size(), 8u * 4096);
             bytes.replace(5 * 4096 + 100, 2000, 2000, '\xFF');
             zemtest::WriteFile(path, bytes);
         },
         true,
         {}},
        {"an earlier version's store",
         [](const std::string& path) { RawSql(path, EarlierSchema); },
         false,
         {"kept before"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string folder = temp_ / "store";
        std::filesystem::remove_all(folder);
        ::mkdir(folder.c_str(), 0700);
        c.Make(Database());
        const std::string file = zemtest::ReadFile(Database());
        const std::string log = zemtest::ReadFile(Database() + "-wal");

        zemtest::TTasksProcess tasks(Run());
        if (!tasks.WaitServing()) {
            ADD_FAILURE() << "the service did not start: " << tasks.Errors();
            continue;
        }
        EXPECT_EQ(Texts(), c.Listed);
        const QDBusMessage added = Call("Add", {QStringLiteral("fresh")});
        EXPECT_EQ(added.type(), QDBusMessage::ReplyMessage) << added.errorMessage().toStdString();
        ASSERT_TRUE(tasks.Stop(SIGTERM));

        const std::string aside = Database() + SetAsideSuffix;
        if (c.MovedAside) {
            EXPECT_NE(tasks.Errors().find(aside), std::string::npos) << tasks.Errors();
            EXPECT_TRUE(zemtest::ReadFile(aside) == file) << "the file is kept as it was";
            EXPECT_TRUE(zemtest::ReadFile(aside + "-wal") == log) << "its log goes with it";
        } else {
            EXPECT_FALSE(Exists(aside));
        }
        EXPECT_EQ(ApplicationId(Database()), StoreApplicationId);
    }
}

// A store the user may read but not write still lists its tasks; a change is
// refused as Storage and the file stays as it was. Root ignores permissions,
// so the service runs as nobody.
TEST_F(StoreEdges, AStoreThatCannotBeWrittenIsListed) {
    struct TCase {
        const char* Name;
        bool FolderWritable;
    };
    const TCase cases[] = {
        {"a read-only file in a folder of the user's", true},
        {"a store in a read-only folder", false},
    };
    ASSERT_EQ(::chmod(temp_.Path().c_str(), 0755), 0);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string folder = temp_ / "store";
        std::filesystem::remove_all(folder);
        {
            // "one" was taken an hour ago by an agent gone since: its lease
            // cannot be given back in the file.
            TTaskStore store(Database(), 60, [] {
                using namespace std::chrono;
                return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() -
                       3'600'000;
            });
            store.Add("one");
            store.Add("two");
            store.Take(":1.99", "gone");
        }
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(Database().c_str(), 0644), 0);
        if (c.FolderWritable)
            zemtest::GiveToNobody(folder);
        const std::string before = zemtest::ReadFile(Database());

        zemtest::TTasksRun run = Run();
        run.AsNobody = true;
        zemtest::TTasksProcess tasks(run);
        if (!tasks.WaitServing()) {
            ADD_FAILURE() << "the service did not start: " << tasks.Errors();
            continue;
        }
        EXPECT_EQ(Texts(), (std::vector<std::string>{"one", "two"}));
        EXPECT_EQ(Call("Take", {QStringLiteral("agent")}).errorName().toStdString(), ErrorStorage);
        EXPECT_EQ(Call("Add", {QStringLiteral("three")}).errorName().toStdString(), ErrorStorage);
        EXPECT_EQ(Texts(), (std::vector<std::string>{"one", "two"}));
        const QDBusMessage items = Call("GetItems", {0, 10});
        const std::vector<TTask> listed =
            ReadTasksXml(items.arguments().value(0).toString().toStdString());
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_EQ(listed[0].State, TTaskState::Waiting) << "its lease ran out";
        ASSERT_TRUE(tasks.Stop(SIGTERM));
        EXPECT_TRUE(zemtest::ReadFile(Database()) == before) << "the file changed";
        // Said once, and not tried again at once.
        const std::string said = tasks.Errors();
        const std::string failure = "cannot give expired leases back";
        EXPECT_NE(said.find(failure), std::string::npos) << said;
        EXPECT_EQ(said.find(failure), said.rfind(failure)) << said;
    }
}

// Listing takes no write lock: another program in the middle of a write (a
// second service, a backup tool) does not hold it up.
TEST_F(StoreEdges, AListingWaitsForNoWriter) {
    zemtest::TTasksProcess tasks(Run());
    ASSERT_TRUE(tasks.WaitServing()) << tasks.Errors();
    ASSERT_EQ(Call("Add", {QStringLiteral("listed")}).type(), QDBusMessage::ReplyMessage);
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(Database().c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(Texts(), std::vector<std::string>{"listed"});
    EXPECT_EQ(Call("GetCount").arguments().value(0).toInt(), 1);
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
}

// SIGTERM ends the service through its event loop: the store is closed, its
// log checkpointed and removed, and the next start finds every task.
TEST_F(StoreEdges, SigtermClosesTheStore) {
    {
        zemtest::TTasksProcess tasks(Run());
        ASSERT_TRUE(tasks.WaitServing()) << tasks.Errors();
        ASSERT_EQ(Call("Add", {QStringLiteral("before the stop")}).type(),
                  QDBusMessage::ReplyMessage);
        ASSERT_TRUE(Exists(Database() + "-wal"));
        ASSERT_TRUE(tasks.Stop(SIGTERM));
        EXPECT_TRUE(tasks.EndedCleanly()) << tasks.Errors();
        EXPECT_NE(tasks.Errors().find("stopping"), std::string::npos) << tasks.Errors();
        EXPECT_FALSE(Exists(Database() + "-wal")) << "the store was not closed";
    }
    zemtest::TTasksProcess again(Run());
    ASSERT_TRUE(again.WaitServing()) << again.Errors();
    EXPECT_EQ(Texts(), std::vector<std::string>{"before the stop"});
}

// The sync of an add's commit fails after the log's frames are written: the
// next start may find the task, so the answer is OutcomeUnknown, not Storage,
// and the core, which hands tasks over, lets the task go instead of handing it
// over again: after the service's restart it is kept once at most.
TEST_F(StoreEdges, ACommitOfUnknownOutcomeIsNotHandedOverAgain) {
    const auto faults = [&](const std::string& root, std::int64_t at, const std::string& counter) {
        return std::vector<std::string>{
            "LD_PRELOAD=" ZEM_FAULT_LIBRARY, "ZEM_FAULT_ROOT=" + root,
            "ZEM_FAULT_CALLS=sync",          "ZEM_FAULT_MODE=from",
            "ZEM_FAULT_ERRNO=EIO",           "ZEM_FAULT_AT=" + std::to_string(at),
            "ZEM_FAULT_COUNTER=" + counter};
    };
    const auto count = [](const std::string& counter) {
        const std::string bytes = zemtest::ReadFile(counter);
        std::int64_t n = -1;
        if (bytes.size() == sizeof n)
            std::memcpy(&n, bytes.data(), sizeof n);
        return n;
    };
    // How many syncs a fresh store makes up to an add's commit.
    std::int64_t syncs = 0;
    {
        zemtest::TTasksRun calibration = Run();
        calibration.Database = temp_ / "calibration/tasks.sqlite";
        calibration.Environment = faults(temp_ / "calibration/", 0, temp_ / "calibration.count");
        zemtest::TTasksProcess tasks(calibration);
        ASSERT_TRUE(tasks.WaitServing()) << tasks.Errors();
        ASSERT_EQ(Call("Add", {QStringLiteral("counted")}).type(), QDBusMessage::ReplyMessage);
        syncs = count(temp_ / "calibration.count");
        ASSERT_TRUE(tasks.Stop(SIGKILL));
    }
    ASSERT_GT(syncs, 0);

    zemtest::TTasksRun failing = Run();
    failing.Environment = faults(temp_ / "store/", syncs, temp_ / "store.count");
    zemtest::TTasksProcess tasks(failing);
    ASSERT_TRUE(tasks.WaitServing()) << tasks.Errors();
    const std::string coreLog = temp_ / "core.log";
    const int coreErr = ::open(coreLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(coreErr, 0);
    auto core = zemtest::StartCore(bus_->Address(), coreErr);
    ::close(coreErr);

    QDBusConnection client = QDBusConnection::connectToBus(QString::fromStdString(bus_->Address()),
                                                           QStringLiteral("store-edges"));
    const auto call = [&](const QString& service, const QString& path, const char* interface,
                          const char* member, const QVariantList& args = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            service, path, QString::fromLatin1(interface), QString::fromLatin1(member));
        message.setArguments(args);
        return client.call(message, QDBus::Block, 10000);
    };
    const auto [served, inner] =
        zemtest::ObjectRefOf(call("org.zem.Core", "/org/zem/Core", "org.zem.Core", "LinkInner"));
    const QString queue =
        zemtest::ObjectRefOf(call(served, inner, "org.zem.Module", "GetMessages")).second;
    ASSERT_EQ(call(served, queue, "org.zem.Messages", "Add", {QStringLiteral("<task>once</task>")})
                  .type(),
              QDBusMessage::ReplyMessage);
    // The core heard the service's answer.
    ASSERT_TRUE(zemtest::WaitUntil(
        [&] { return zemtest::ReadFile(coreLog).find("Tasks.Error") != std::string::npos; },
        15000));

    // The service goes and comes back on the same file, with a sound disk.
    ASSERT_TRUE(tasks.Stop(SIGKILL));
    zemtest::TTasksProcess restarted(Run());
    ASSERT_TRUE(restarted.WaitServing()) << restarted.Errors();
    // A core that hands the task over again does so at once on the new owner.
    zemtest::WaitUntil([] { return false; }, 3000);
    std::vector<std::string> texts = Texts();
    EXPECT_LE(std::count(texts.begin(), texts.end(), "once"), 1)
        << "kept twice; the core said: " << zemtest::ReadFile(coreLog);
    EXPECT_NE(zemtest::ReadFile(coreLog).find(ErrorOutcomeUnknown), std::string::npos)
        << zemtest::ReadFile(coreLog);

    // The task let go holds up none behind it.
    ASSERT_EQ(call(served, queue, "org.zem.Messages", "Add", {QStringLiteral("<task>next</task>")})
                  .type(),
              QDBusMessage::ReplyMessage);
    ASSERT_TRUE(zemtest::WaitUntil(
        [&] {
            texts = Texts();
            return std::count(texts.begin(), texts.end(), "next") > 0;
        },
        10000));
    EXPECT_LE(std::count(texts.begin(), texts.end(), "once"), 1);
}

} // namespace
