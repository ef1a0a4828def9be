// The tasks store on real SQLite files in a folder of the test's own, and the
// XML its answers are written in.

#include "RawSql.h"
#include "TempFolder.h"

#include "zemTaskStore.h"
#include "zemTaskXml.h"
#include "zemTasksService.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace zem::tasks;
using zemtest::RawSql;

namespace {

// The error name a refusal carries, "" when the call did not fail so.
template <class F> std::string ErrorOf(F&& call) {
    // Only ETaskError is caught here; any other exception passes on to the test, so a failure of
    // another kind fails the test instead of reading as an accepted call.
    try {
        call();
    } catch (const ETaskError& e) {
        return e.Name();
    }
    // A call that returns normally yields "", which the case tables compare with their "" for
    // accepted.
    return {};
}

// Inserts waiting tasks in one transaction (Add syncs each one).
void FillWaiting(const std::string& path, int count) {
    // The recursive query counts n up from 1 while i < count and inserts one row per value. For
    // example, count 3 gives i = 1, 2, 3 and three 'filler' tasks with added = 1. Raw SQL skips
    // the store's own checks, such as the waiting bound, and needs the tasks table to exist
    // already, so callers Open() once first. The base row 1 is always produced, so a count below 1
    // still inserts one task.
    RawSql(path, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                     std::to_string(count) +
                     ") INSERT INTO tasks(text, state, added) SELECT 'filler', 'waiting', 1 "
                     "FROM n");
}

// Each store gets a clock that returns now_, so a test moves time by changing now_ between calls.
class TaskStoreTest : public ::testing::Test {
protected:
    // The clock lambda captures this and reads now_ on every call, not once at opening; a store
    // must therefore not outlive its fixture.
    std::unique_ptr<TTaskStore> Open(int leaseSeconds = 60) {
        return std::make_unique<TTaskStore>(path_, leaseSeconds, [this] { return now_; });
    }

    zemtest::TTempFolder temp_;
    // This needs temp_ to be built first, which holds because members are initialised in
    // declaration order and temp_ is declared above.
    const std::string path_ = temp_ / "data/Tasks/tasks.sqlite"; // folders made on first use
    // Milliseconds, as the lease checks show: a 10-second lease ends at now_ + 10'000.
    std::int64_t now_ = 1'700'000'000'000;
};

TEST_F(TaskStoreTest, KeepsTasksAcrossReopeningAndNeverReusesAnId) {
    {
        auto store = Open();
        EXPECT_EQ(store->Add("first"), 1);
        EXPECT_EQ(store->Add("second"), 2);
        EXPECT_EQ(store->Add("third"), 3);
        EXPECT_TRUE(store->Remove(3));
        EXPECT_FALSE(store->Remove(3));
    }
    // The first store was destroyed at the end of the scope above, so this reopens the file from
    // disk.
    auto store = Open();
    std::int32_t total = -1;
    // total counts every task in the store, not only those returned in the range.
    const std::vector<TTask> items = store->Items(0, 10, &total);
    EXPECT_EQ(total, 2);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].Text, "first");
    EXPECT_EQ(items[0].State, TTaskState::Waiting);
    EXPECT_EQ(items[0].Added, now_);
    EXPECT_EQ(items[1].Text, "second");
    // The removed last id stays used.
    EXPECT_EQ(store->Add("fourth"), 4);
}

TEST_F(TaskStoreTest, RefusesAFileOfANewerSchemaAndLeavesItWhereItIs) {
    // This makes a valid store first, so the version number is the only thing wrong when it is
    // reopened.
    Open();
    RawSql(path_, "PRAGMA user_version = 2");
    EXPECT_EQ(ErrorOf([&] { Open(); }), ErrorStorage);
    EXPECT_TRUE(zemtest::ReadFile(path_ + SetAsideSuffix).empty());
}

// Each foreign file goes to a name of its own: an earlier copy is never replaced.
TEST_F(TaskStoreTest, MovesForeignFilesAsideWithoutReplacingAnEarlierOne) {
    // The second pass finds the first set-aside name already taken, so its file has to go to the
    // ".1" name.
    for (const char* text : {"first foreign", "second foreign"}) {
        zemtest::WriteFile(path_, text);
        auto store = Open();
        ASSERT_EQ(store->Notes().size(), 1u);
        EXPECT_NE(store->Notes()[0].find(path_ + SetAsideSuffix), std::string::npos)
            << store->Notes()[0];
        EXPECT_EQ(store->Count(), 0);
    }
    EXPECT_EQ(zemtest::ReadFile(path_ + SetAsideSuffix), "first foreign");
    EXPECT_EQ(zemtest::ReadFile(path_ + SetAsideSuffix + ".1"), "second foreign");
    // path_ now holds the fresh store made by the second pass, so opening it moves nothing aside.
    EXPECT_TRUE(Open()->Notes().empty()) << "the fresh store is its own";
}

// An agent takes the oldest waiting task for its connection; only that
// connection finishes it, and only until its lease runs out.
TEST_F(TaskStoreTest, TakesInOrderAndTheLeaseDecidesWhoMayFinish) {
    // With a 10-second lease, each take sets LeaseEnd to now_ + 10'000.
    auto store = Open(10);
    std::vector<std::int32_t> told;
    // This records the id of every task the store reports as changed, to show which calls notify
    // and which do not.
    store->OnChanged = [&](std::int32_t id) { told.push_back(id); };
    store->Add("a");
    store->Add("b");

    const std::optional<TTask> first = store->Take(":1.5", "agent-1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Id, 1);
    EXPECT_EQ(first->State, TTaskState::Taken);
    EXPECT_EQ(first->Agent, "agent-1");
    EXPECT_EQ(first->Caller, ":1.5");
    EXPECT_EQ(first->LeaseEnd, now_ + 10'000);
    // These are three kinds of refusal: another connection, a task still waiting, and an id that
    // does not exist, which alone gives NoSuchTask.
    EXPECT_EQ(ErrorOf([&] { store->Finish(":1.6", 1, true, "not mine"); }), ErrorNotTakenByCaller);
    EXPECT_EQ(ErrorOf([&] { store->Finish(":1.5", 2, true, "waiting"); }), ErrorNotTakenByCaller);
    EXPECT_EQ(ErrorOf([&] { store->Finish(":1.5", 9, true, "none"); }), ErrorNoSuchTask);

    // now_ now equals LeaseEnd exactly, so a lease counts as run out at its end time, not only
    // after it.
    now_ += 10'000; // the lease runs out: listed as waiting at once, told once written
    told.clear();
    const TTask listed = store->Items(0, 1).at(0);
    EXPECT_EQ(listed.State, TTaskState::Waiting);
    EXPECT_EQ(listed.Agent, "");
    EXPECT_EQ(listed.LeaseEnd, 0);
    EXPECT_TRUE(told.empty()) << "a listing writes nothing";
    EXPECT_EQ(ErrorOf([&] { store->Finish(":1.5", 1, true, "too late"); }), ErrorNotTakenByCaller);
    // Only this call writes the expiry back, which is why the notification for task 1 comes here
    // and not at the listing.
    EXPECT_EQ(store->ExpireLeases(), 1);
    EXPECT_EQ(told, std::vector<std::int32_t>{1});

    const std::optional<TTask> again = store->Take(":1.7", "agent-2");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Id, 1);
    now_ += 1000;
    store->Finish(":1.7", 1, false, "it failed");
    const TTask ended = store->Items(0, 1).at(0);
    EXPECT_EQ(ended.State, TTaskState::Failed);
    EXPECT_EQ(ended.Result, "it failed");
    EXPECT_EQ(ended.Ended, now_);
    EXPECT_EQ(ErrorOf([&] { store->Finish(":1.7", 1, true, "twice"); }), ErrorNotTakenByCaller);

    // Task 1 has ended, so the oldest waiting task is now 2.
    EXPECT_EQ(store->Take(":1.7", "agent-2")->Id, 2);
    EXPECT_FALSE(store->Take(":1.7", "agent-2")) << "nothing waits";
    // The only live lease is task 2's, taken at the current now_, so it ends 10'000 ms later.
    EXPECT_EQ(store->NextLeaseEnd(), now_ + 10'000);
    now_ += 10'000;
    EXPECT_EQ(store->ExpireLeases(), 1);
    EXPECT_FALSE(store->NextLeaseEnd());
    EXPECT_EQ(store->ExpireLeases(), 0) << "none is left to give back";
}

TEST_F(TaskStoreTest, RefusesTextsAndNamesBeyondItsBounds) {
    auto store = Open();
    struct Case {
        const char* name;
        std::string text;
        std::string agent;
        const char* error; // "" for accepted
    };
    const Case cases[] = {
        {"longest text", std::string(MaxTextBytes, 'x'), "a", ""},
        {"text too long", std::string(MaxTextBytes + 1, 'x'), "a", ErrorTextTooLong},
        {"1 MB text", std::string(1 << 20, 'x'), "a", ErrorTextTooLong},
        {"control character", "bell\a", "a", ErrorBadText},
        {"U+001F, the last control character", "unit\x1f", "a", ErrorBadText},
        {"tab, line feed, return", "a\tb\nc\rd", "a", ""},
        {"broken UTF-8", "\xC3(", "a", ErrorBadText},
        {"U+FFFF", "a\xEF\xBF\xBF", "a", ErrorBadText},
        {"Cyrillic and markup", "Задание <&> \"'", "a", ""},
        {"longest agent", "t", std::string(MaxAgentNameLength, 'a'), ""},
        {"agent too long", "t", std::string(MaxAgentNameLength + 1, 'a'), ErrorBadAgentName},
        {"empty agent", "t", "", ErrorBadAgentName},
        {"agent with a blank", "t", "an agent", ErrorBadAgentName},
        {"agent with a slash", "t", "../a", ErrorBadAgentName},
        {"agent not ASCII", "t", "агент", ErrorBadAgentName},
        {"agent of every kind", "t", "Agent_1.x-2", ""},
    };
    for (const Case& c : cases) {
        std::int32_t id = 0;
        // Add, Take and Finish run in one lambda, so ErrorOf reports the first refusal. A bad text
        // makes Add throw and id stays 0. A bad agent name lets Add succeed and Take throw,
        // leaving a task that the check below removes by its id.
        const std::string error = ErrorOf([&] {
            id = store->Add(c.text);
            const std::optional<TTask> taken = store->Take(":1.1", c.agent);
            // An assertion failure inside the lambda only returns from the lambda; ErrorOf then
            // returns "" and the comparison below shows the case.
            ASSERT_TRUE(taken);
            EXPECT_EQ(taken->Id, id);
            EXPECT_EQ(taken->Text, c.text);
            // A result is bound as a task's text is.
            store->Finish(":1.1", id, true, c.text);
        });
        EXPECT_EQ(error, c.error) << c.name;
        if (id != 0) {
            EXPECT_TRUE(store->Remove(id)) << c.name;
        }
    }
    // A refused text left nothing behind.
    EXPECT_EQ(store->Count(), 0);
}

// A store file written before characters XML cannot carry were refused still
// lists, hands out and finishes its tasks, with U+FFFD in their place.
TEST_F(TaskStoreTest, ServesOldRowsWithCharactersXmlCannotCarryAsWellFormedXml) {
    // This creates the schema so that the raw insert below has a table to go into.
    Open();
    // U+FFFF, U+FFFE, a control character, NUL and a lone surrogate (three
    // ill-formed bytes).
    RawSql(path_, "INSERT INTO tasks(text, state, added, result) VALUES("
                  "CAST(X'61EFBFBF62EFBFBE6301640065EDA080' AS TEXT), 'waiting', 1, "
                  "CAST(X'FFFE' AS TEXT)), ('plain', 'waiting', 2, '')");
    // Each character XML cannot carry becomes one U+FFFD. The lone surrogate's three ill-formed
    // bytes each become their own, which gives the three at the end.
    const std::string shown = "a\uFFFDb\uFFFDc\uFFFDd\uFFFDe\uFFFD\uFFFD\uFFFD";
    auto store = Open();
    std::int32_t total = 0;
    // The first argument is the total written into the list, here matching the two rows.
    const std::string list = TasksXml(2, store->Items(0, 10, &total));
    std::vector<TTask> read;
    ASSERT_NO_THROW(read = ReadTasksXml(list)) << list;
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].Text, shown);
    // Each of the result's two bytes becomes one U+FFFD.
    EXPECT_EQ(read[0].Result, "\uFFFD\uFFFD");
    EXPECT_EQ(read[1].Text, "plain");

    const std::optional<TTask> taken = store->Take(":1.1", "a");
    ASSERT_TRUE(taken);
    TTask served;
    // This round-trips the single-task XML that is handed to an agent, not only the list form.
    ASSERT_NO_THROW(served = ReadTaskXml(TaskXml(*taken)));
    EXPECT_EQ(served.Text, shown);
    store->Finish(":1.1", taken->Id, false, "not a program");
    EXPECT_EQ(ReadTasksXml(TasksXml(2, store->Items(0, 10)))[0].State, TTaskState::Failed);
}

// zem-tasks --lease: whole seconds from 1 to a day, the documented maximum.
TEST(TaskLease, IsAWholeNumberOfSecondsUpToADay) {
    struct TRow {
        const char* Text;
        std::optional<int> Seconds;
    };
    // These rows cover both bounds, zero, a sign, an empty string, a unit suffix, a fraction, and
    // a number too large for int. Each of the refused ones gives an empty optional.
    const TRow rows[] = {
        {"1", 1},
        {"60", 60},
        {"86400", MaxLeaseSeconds},
        {"86401", {}},
        {"0", {}},
        {"-1", {}},
        {"", {}},
        {"60s", {}},
        {"1.5", {}},
        {"99999999999999999999", {}},
    };
    for (const TRow& row : rows)
        EXPECT_EQ(ParseLeaseSeconds(row.Text), row.Seconds) << row.Text;
}

TEST_F(TaskStoreTest, AddsNoMoreThanTheWaitingBound) {
    Open();
    // The rows are inserted directly because Add would refuse nothing before the bound anyway and
    // would sync each row.
    FillWaiting(path_, static_cast<int>(MaxWaiting));
    auto store = Open();
    EXPECT_EQ(ErrorOf([&] { store->Add("one too many"); }), ErrorTooManyWaiting);
    EXPECT_EQ(store->Count(), MaxWaiting);
    // Taking a task leaves one fewer waiting, and the bound counts only waiting tasks, so one Add
    // fits again. Its id is MaxWaiting + 1 because ids are never reused.
    ASSERT_TRUE(store->Take(":1.1", "a"));
    EXPECT_EQ(store->Add("fits again"), MaxWaiting + 1);
}

TEST_F(TaskStoreTest, ListsRangesInIdOrderUpToTheCap) {
    Open();
    FillWaiting(path_, MaxItemsPerCall + 5);
    auto store = Open();
    struct Case {
        std::int32_t from, count;
        std::size_t size;
        std::int32_t firstId;
    };
    // from is a zero-based offset in id order. Offset 1000 of MaxItemsPerCall + 5 rows starts at
    // id 1001 and finds 5. A count of 5000 is cut to 1000. An offset at or past the end, or a
    // count of 0, gives nothing.
    for (const Case c : {Case{0, 3, 3, 1}, Case{1000, 10, 5, 1001}, Case{0, 5000, 1000, 1},
                         Case{1005, 1, 0, 0}, Case{2000000000, 1, 0, 0}, Case{4, 0, 0, 0}}) {
        std::int32_t total = 0;
        const std::vector<TTask> items = store->Items(c.from, c.count, &total);
        EXPECT_EQ(total, MaxItemsPerCall + 5);
        ASSERT_EQ(items.size(), c.size) << c.from << " " << c.count;
        if (c.size) {
            EXPECT_EQ(items.front().Id, c.firstId);
        }
    }
    // Negative offsets or counts throw kiv::EKivError rather than ETaskError.
    EXPECT_THROW(store->Items(-1, 1), kiv::EKivError);
    EXPECT_THROW(store->Items(0, -1), kiv::EKivError);
}

TEST(TaskXml, EscapesEveryTextAndReadsBackWhatItWrote) {
    TTask task;
    task.Id = 7;
    // The text includes "]]>" and a line break and tab, all of which must survive escaping and
    // read back unchanged.
    task.Text = "a < b && c > \"d\" 'e' ]]> Задание\n\tend";
    task.State = TTaskState::Done;
    task.Agent = "agent-1";
    task.Added = 1'700'000'000'000;
    task.Taken = 1'700'000'001'000;
    task.Ended = 1'700'000'002'000;
    task.Result = "</result><x/>";
    TTask waiting;
    waiting.Id = 8;
    waiting.Text = "";
    waiting.Added = 1'700'000'003'000;

    const std::string xml = TasksXml(2, {task, waiting});
    EXPECT_NE(xml.find("added=\"2023-11-14T22:13:20Z\""), std::string::npos) << xml;
    // A waiting task's empty agent and zero times are written as empty attributes.
    EXPECT_NE(xml.find("agent=\"\" added=\"2023-11-14T22:13:23Z\" taken=\"\" ended=\"\""),
              std::string::npos)
        << xml;
    std::int32_t total = 0;
    const std::vector<TTask> read = ReadTasksXml(xml, &total);
    EXPECT_EQ(total, 2);
    EXPECT_EQ(read, (std::vector<TTask>{task, waiting}));
    EXPECT_EQ(ReadTaskXml(TaskXml(task)), task);
    EXPECT_EQ(TasksXml(0, {}), "<tasks total=\"0\"/>");
    // The single-task reader refuses a list, and a truncated document throws.
    EXPECT_THROW(ReadTaskXml("<tasks total=\"0\"/>"), kiv::EKivError);
    EXPECT_THROW(ReadTasksXml("<tasks"), kiv::EKivError);
}

// The one reader of a list keeps what it does not know as written, for a
// reader that only shows it.
TEST(TaskXml, TheListReaderKeepsUnknownStatesAndTimesAsWritten) {
    const std::string later = "<tasks total=\"5\"><task id=\"3\" state=\"archived\" "
                              "added=\"yesterday\"><text>t</text><result>r</result></task></tasks>";
    // ReadTaskList keeps the state and the time as raw strings, so an unknown state or an
    // unparseable time reads without error.
    const TTaskList list = ReadTaskList(later);
    EXPECT_EQ(list.Total, 5);
    const TTaskEntry entry{3, "archived", "", "yesterday", "", "", "t", "r"};
    EXPECT_EQ(list.Tasks, (std::vector<TTaskEntry>{entry}));
    // The store's own reading refuses either.
    EXPECT_THROW(ReadTasksXml("<tasks total=\"1\"><task id=\"3\" state=\"archived\"/></tasks>"),
                 kiv::EKivError);
    EXPECT_THROW(ReadTasksXml("<tasks total=\"1\"><task id=\"3\" state=\"done\" "
                              "added=\"yesterday\"/></tasks>"),
                 kiv::EKivError);

    // Even this lenient reader requires a numeric total and a numeric id, and the root element
    // must be a list.
    const char* const refused[] = {
        "<tasks/>",                                          // no total
        "<tasks total=\"many\"/>",                           // a total that is no number
        "<tasks total=\"1\"><task id=\"7a\"/></tasks>",      // an id that is no number
        "<tasks total=\"1\"><task state=\"done\"/></tasks>", // no id
        "<task id=\"1\" state=\"done\"/>",                   // not a list
    };
    for (const char* xml : refused)
        EXPECT_THROW(ReadTaskList(xml), kiv::EKivError) << xml;
}

} // namespace
