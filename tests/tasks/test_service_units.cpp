// The service programs' rules and the agent's work as units, without a bus:
// what zem-core refuses of a task and when it may stop, its queue's bounds,
// its hand-over's answers and pauses, its module list, and what zem-agent
// finishes a task with and exits with.

#include "TempFolder.h"

#include "zemAgentWork.h"
#include "zemCoreModules.h"
#include "zemCoreQueue.h"
#include "zemCoreRules.h"
#include "zemCoreService.h"
#include "zemTaskStore.h"
#include "zemTaskXml.h"
#include "zemTasksService.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using zem::tasks::TTask;

// The core refuses what the tasks service would refuse for good, and only
// that: each text goes to a real store too.
TEST(CoreRules, ATaskTextIsRefusedExactlyWhenTheStoreWouldRefuseIt) {
    zemtest::TTempFolder temp;
    // One store takes every row in turn; only whether each Add throws is looked at.
    zem::tasks::TTaskStore store(temp / "tasks.sqlite");
    struct TRow {
        const char* Name;
        std::string Text;
        bool Kept;
    };
    // The byte bound is inclusive (MaxTaskBytes passes, one more byte fails), tab, line feed and
    // return pass while other controls below space fail, and the labelled non-characters, lone
    // surrogate and ill-formed sequences fail.
    const TRow rows[] = {
        {"empty", "", true},
        {"the documented maximum", std::string(zem::core::MaxTaskBytes, 'x'), true},
        {"a byte over it", std::string(zem::core::MaxTaskBytes + 1, 'x'), false},
        {"tab, line feed, return", "a\tb\nc\rd", true},
        {"NUL", std::string("a\0b", 3), false},
        {"bell", "bell\a", false},
        {"U+001F, the last control character", "unit\x1f", false},
        {"space and Cyrillic", " Задание <&>", true},
        {"DEL and C1 controls, which XML 1.0 allows", "\x7f\u0085", true},
        {"the last characters before and after the surrogates", "\uD7FF\uE000", true},
        {"U+FFFD and U+10FFFF", "\uFFFD\U0010FFFF", true},
        {"U+FFFE", "a\xEF\xBF\xBE", false},
        {"U+FFFF", "a\xEF\xBF\xBF", false},
        {"a lone surrogate in UTF-8 form", "a\xED\xA0\x80", false},
        {"ill-formed UTF-8", "a\xC3(", false},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string refusal = zem::core::TaskTextRefusal(row.Text);
        // An empty refusal text means kept; a non-empty one is printed when the expectation
        // misses.
        EXPECT_EQ(refusal.empty(), row.Kept) << refusal;
        bool stored = true;
        try {
            // ETaskError is the only exception taken as a refusal; any other escapes and fails the
            // test.
            store.Add(row.Text);
        } catch (const zem::tasks::ETaskError&) {
            stored = false;
        }
        EXPECT_EQ(stored, row.Kept);
    }
}

TEST(CoreRules, AFailedHandOverWaitsTwiceAsLongEachTimeUpTo30Seconds) {
    std::vector<int> pauses;
    int pause = 0; // after a success
    for (int i = 0; i < 9; ++i)
        pauses.push_back(pause = zem::core::NextRetryPauseMs(pause));
    EXPECT_EQ(pauses, (std::vector<int>{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
}

TEST(CoreQueue, OnlyATaskMessageIsATaskAndItsTextStaysAsWritten) {
    struct TRow {
        const char* Message;
        std::optional<std::string> Text;
    };
    // Only a message that is exactly <task>…</task>, with nothing before or after, counts. The
    // inner text is neither unescaped nor parsed, so &amp; and a nested <task> survive as written.
    const TRow rows[] = {
        {"<task>a &amp; b</task>", "a &amp; b"},
        {"<task></task>", ""},
        {"<task><task>x</task></task>", "<task>x</task>"},
        {"<task>", std::nullopt},
        {"<task/>", std::nullopt},
        {" <task>a</task>", std::nullopt},
        {"<task>a</task> ", std::nullopt},
        {"hello", std::nullopt},
    };
    for (const TRow& row : rows)
        EXPECT_EQ(zem::core::TaskText(row.Message), row.Text) << row.Message;
}

// Each client may have as many tasks waiting as its queue holds, and the core
// as many as it keeps in all; a task handed over makes room again.
TEST(CoreQueue, BoundsWhatWaitsPerClientAndInAllAndPopsInOrder) {
    using zem::core::InnerQueueCapacity;
    zem::core::TPendingTasks pending;
    int pushed = 0;
    pending.OnPushed = [&] { ++pushed; };
    // Fills one client's share exactly; the next push for that client must throw EKivError.
    for (int i = 0; i < InnerQueueCapacity; ++i)
        pending.Push(":1.5", "t" + std::to_string(i));
    try {
        pending.Push(":1.5", "one more");
        ADD_FAILURE() << "a client's full share is refused";
    } catch (const kiv::EKivError& e) {
        EXPECT_STREQ(e.what(), "The core's queue is full: 512 tasks wait to be handed over to "
                               "the tasks service");
    }
    EXPECT_EQ(pushed, InnerQueueCapacity) << "a refused task is not told as pushed";
    // A different client still gets in while :1.5 is full, since this bound is per client.
    pending.Push(":1.6", "another client");
    EXPECT_EQ(pending.Front().Text, "t0");
    pending.Pop();
    // Popping the head, t0 of :1.5, lowers that client's count by one and frees a slot for it.
    EXPECT_EQ(pending.OfClient(":1.5"), InnerQueueCapacity - 1);
    pending.Push(":1.5", "room again");
    EXPECT_EQ(pending.Size(), static_cast<std::size_t>(InnerQueueCapacity + 1));
    // Pops the :1.5 tasks still in front, after which the other client's task leads, ahead of
    // "room again", which was pushed later.
    while (pending.Front().Client == ":1.5")
        pending.Pop();
    EXPECT_EQ(pending.Front().Text, "another client");
    pending.Pop();
    EXPECT_EQ(pending.Front().Text, "room again") << "oldest first";
    pending.Pop();
    EXPECT_TRUE(pending.Empty());
    EXPECT_EQ(pending.OfClient(":1.5"), 0);

    // The core's own bound, with each client under its share.
    zem::core::TPendingTasks all;
    // i / 100 gives a hundred consecutive pushes to each client name (:1.0, :1.1 and so on) until
    // the total bound is reached.
    for (std::size_t i = 0; i < zem::core::MaxPendingTasks; ++i)
        all.Push(":1." + std::to_string(i / 100), "t");
    // A fresh client is still refused, so the total bound applies on its own; one Pop makes room
    // for it.
    EXPECT_THROW(all.Push(":2.1", "t"), kiv::EKivError);
    all.Pop();
    EXPECT_NO_THROW(all.Push(":2.1", "t"));
}

// A refusal for good is left out at once; any other failure keeps the task
// first and waits, telling each spell of failures once as it starts and once
// as it ends.
TEST(CoreHandOver, RefusedTasksAreLeftOutAndFailuresRetriedAfterGrowingPauses) {
    using zem::core::THandOverAnswer;
    struct TRow {
        bool Handed;
        const char* Error;
        THandOverAnswer Answer;
    };
    // Refused covers the tasks service's permanent text errors and bad arguments. Failed covers a
    // full queue, storage errors, an absent or silent service and an empty error name.
    // ErrorOutcomeUnknown alone gives MaybeKept.
    const TRow rows[] = {
        {true, "", THandOverAnswer::Handed},
        {false, zem::tasks::ErrorTextTooLong, THandOverAnswer::Refused},
        {false, zem::tasks::ErrorBadText, THandOverAnswer::Refused},
        {false, "org.freedesktop.DBus.Error.InvalidArgs", THandOverAnswer::Refused},
        {false, zem::tasks::ErrorTooManyWaiting, THandOverAnswer::Failed},
        {false, zem::tasks::ErrorStorage, THandOverAnswer::Failed},
        {false, "org.freedesktop.DBus.Error.ServiceUnknown", THandOverAnswer::Failed},
        {false, "org.freedesktop.DBus.Error.NoReply", THandOverAnswer::Failed},
        {false, "", THandOverAnswer::Failed},
        {false, zem::tasks::ErrorOutcomeUnknown, THandOverAnswer::MaybeKept},
    };
    for (const TRow& row : rows)
        EXPECT_EQ(zem::core::ReadHandOverAnswer(row.Handed, row.Error), row.Answer) << row.Error;

    // Failed returns the next pause and starts or continues a spell; Succeeded answers whether it
    // ended one, so only the first success after failures reports.
    zem::core::THandOverPace pace;
    EXPECT_FALSE(pace.Succeeded()) << "no spell of failures to end";
    EXPECT_FALSE(pace.Failing());
    EXPECT_EQ(pace.Failed(), 500);
    EXPECT_TRUE(pace.Failing());
    EXPECT_EQ(pace.Failed(), 1000);
    EXPECT_EQ(pace.Failed(), 2000);
    EXPECT_TRUE(pace.Succeeded()) << "the end of the spell is told";
    EXPECT_FALSE(pace.Failing());
    // After a success the sequence restarts, so the earlier 2000 does not carry over into the next
    // spell.
    EXPECT_EQ(pace.Failed(), 500) << "a new spell starts from the first pause";
}

TEST(CoreModules, ListsModulesInOrderWithinTheirBounds) {
    using zem::core::TModuleEntry;
    zem::core::TModuleRegistry modules;
    // An entry is the pair of owner and path: the same path under another owner is new, while the
    // same pair is a duplicate.
    EXPECT_TRUE(modules.Add({":1.1", "/a"}));
    EXPECT_TRUE(modules.Add({":1.2", "/a"})) << "another owner's module at the same path";
    EXPECT_FALSE(modules.Add({":1.1", "/a"})) << "listed already";
    EXPECT_TRUE(modules.Add({":1.1", "/b"}));
    // Entries are indexed from zero in insertion order; with three entries, both 3 and -1 are out
    // of range.
    EXPECT_EQ(modules.At(2), (TModuleEntry{":1.1", "/b"}));
    EXPECT_THROW(modules.At(3), kiv::EKivError);
    EXPECT_THROW(modules.At(-1), kiv::EKivError);

    // "/" plus MaxPathBytes - 1 letters is exactly MaxPathBytes bytes and fits; one letter more is
    // refused.
    EXPECT_TRUE(modules.Add({":1.3", "/" + std::string(zem::core::MaxPathBytes - 1, 'p')}));
    EXPECT_THROW(modules.Add({":1.3", "/" + std::string(zem::core::MaxPathBytes, 'p')}),
                 kiv::EKivError);

    // DropOwner returns the owner's entries in their order, and the remaining entry moves to index
    // 0.
    EXPECT_EQ(modules.DropOwner(":1.1"),
              (std::vector<TModuleEntry>{{":1.1", "/a"}, {":1.1", "/b"}}));
    EXPECT_EQ(modules.Count(), 2u);
    EXPECT_EQ(modules.At(0), (TModuleEntry{":1.2", "/a"}));
    // Remove answers whether the pair was listed; :1.1's entry already went with DropOwner.
    EXPECT_FALSE(modules.Remove({":1.1", "/a"}));
    EXPECT_TRUE(modules.Remove({":1.2", "/a"}));

    // One connection's share, then the core's.
    zem::core::TModuleRegistry bounded;
    // Fills :1.9's share; a further path from it throws, while another connection can still add.
    for (int i = 0; i < zem::core::MaxModulesPerConnection; ++i)
        bounded.Add({":1.9", "/m" + std::to_string(i)});
    EXPECT_THROW(bounded.Add({":1.9", "/more"}), kiv::EKivError);
    EXPECT_TRUE(bounded.Add({":1.10", "/more"}));
    // Tops the registry up to MaxModules with one module per fresh connection, so the last refusal
    // comes from the total bound and not from a share.
    for (std::size_t i = bounded.Count(); i < zem::core::MaxModules; ++i)
        bounded.Add({":2." + std::to_string(i), "/m"});
    EXPECT_THROW(bounded.Add({":3.1", "/m"}), kiv::EKivError);
    EXPECT_EQ(bounded.Count(), zem::core::MaxModules);
}

TEST(CoreRules, TheCoreStopsForIdlenessOnlyWithNoTaskWaiting) {
    EXPECT_TRUE(zem::core::MayStopWhenIdle(0));
    EXPECT_FALSE(zem::core::MayStopWhenIdle(1));
    EXPECT_FALSE(zem::core::MayStopWhenIdle(10000));
}

TEST(CoreRules, TheIdleTimeoutIsSecondsFromZeroToItsMaximum) {
    struct TRow {
        const char* Text;
        std::optional<double> Seconds;
    };
    // The maximum is inclusive: 2000000 parses and 2000000.5 does not. Negatives, NaN, an empty
    // text and a trailing unit all give nullopt.
    const TRow rows[] = {
        {"0", 0.0},
        {"1.5", 1.5},
        {"2000000", 2000000.0},
        {"2000000.5", std::nullopt},
        {"-1", std::nullopt},
        {"nan", std::nullopt},
        {"", std::nullopt},
        {"5s", std::nullopt},
    };
    for (const TRow& row : rows)
        EXPECT_EQ(zem::core::ParseIdleTimeout(row.Text), row.Seconds) << row.Text;
}

// The tasks service as the agent meets it: tasks to hand out, a Take that
// may fail, and the finishes it was told.
class TFakeTasks : public TZemModule, public virtual IZemTasks {
public:
    // Offers the IZemTasks interface, which GetInterface below hands out.
    TFakeTasks() : TZemModule(nullptr, zem::RegisterCoreTypeLib(), IZemTasks::IID, false) {}

    struct TEnd {
        std::int32_t Id;
        bool Succeeded;
        std::string Result;
    };
    std::deque<TTask> Waiting;
    std::optional<std::string> TakeFails; // the failure every Take answers
    std::vector<TEnd> Ends;
    int Takes = 0;

    kiv::Result<std::int32_t> Add(const std::string&) override { return Unused(); }
    kiv::Result<std::int32_t> GetCount() override { return Unused(); }
    kiv::Result<std::string> GetItems(std::int32_t, std::int32_t) override { return Unused(); }
    // Counts every call, failed ones too. An empty string stands for no task waiting; otherwise
    // the front task is marked Taken for the given agent and sent as XML.
    kiv::Result<std::string> Take(const zem::TBusCaller&, const std::string& agent) override {
        ++Takes;
        if (TakeFails)
            return kiv::Status::Fail(*TakeFails);
        if (Waiting.empty())
            return std::string();
        TTask task = Waiting.front();
        Waiting.pop_front();
        task.State = zem::tasks::TTaskState::Taken;
        task.Agent = agent;
        return zem::tasks::TaskXml(task);
    }
    kiv::Status Finish(const zem::TBusCaller&, std::int32_t id, bool succeeded,
                       const std::string& result) override {
        // Records every finish in call order and accepts each, so tests can match ids, outcomes
        // and results.
        Ends.push_back({id, succeeded, result});
        return kiv::Status::Ok();
    }
    kiv::Result<bool> Remove(std::int32_t) override { return Unused(); }

protected:
    void* GetInterface(const kiv::Guid& iid) override {
        // Answers its own interface and defers any other id to the base module.
        if (iid == IZemTasks::IID)
            return static_cast<IZemTasks*>(this);
        return TZemModule::GetInterface(iid);
    }

private:
    // Methods an agent is not expected to call fail when it does.
    static kiv::Status Unused() { return kiv::Status::Fail("not used by an agent"); }
};

TEST(AgentWork, EachTaskIsFinishedAsItsRunEnded) {
    zemtest::TTempFolder temp;
    const std::string broken = temp / "broken.zem";
    const std::string notes = temp / "notes.txt";
    // broken holds malformed program text; notes holds program text under a name that, per the
    // expected result, the agent does not take as a program file.
    zemtest::WriteFile(broken, "<program name=\"p\">\n<e>");
    zemtest::WriteFile(notes, "<program name=\"p\"/>");
    // A task names its file relative to the agent's folder.
    zemtest::WriteFile(temp / ".zem", "<program name=\"p\"/>");
    // Changes the working folder for the test's length and restores it on exit, including when an
    // assertion returns early.
    struct TInFolder {
        std::filesystem::path Was = std::filesystem::current_path();
        explicit TInFolder(const std::string& folder) { std::filesystem::current_path(folder); }
        ~TInFolder() { std::filesystem::current_path(Was); }
    } inTemp(temp.Path());
    struct TRow {
        const char* Name;
        std::string Text;
        bool Succeeded;
        std::string Starts; // the result's beginning
    };
    // Each row's expected result is checked only as a prefix. The first path carries surrounding
    // spaces and a newline, yet it is expected to run.
    const TRow rows[] = {
        {"a program that runs", "  " ZEM_SOURCE_DIR "/examples/Hello.zem\n", true,
         "Выполнение завершено: элементов 6, время "},
        {"a program that fails", broken, false, "Выполнение прервано ошибкой: "},
        {"a file that is no program file", notes, false, "not a program file: " + notes},
        {"no file", "say hello", false, "not a program file: say hello"},
        {"a file named only the ending", ".zem", false, "not a program file: .zem"},
    };
    auto tasks = kiv::Make<TFakeTasks>();
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        TTask task;
        task.Id = static_cast<std::int32_t>(i + 1);
        task.Text = rows[i].Text;
        tasks->Waiting.push_back(task);
    }
    // Runs until WorkOnce answers false; by then every task must have been finished.
    while (zem::agent::WorkOnce(*tasks, "tester")) {
    }
    ASSERT_EQ(tasks->Ends.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].Name);
        const TFakeTasks::TEnd& end = tasks->Ends[i];
        EXPECT_EQ(end.Id, static_cast<std::int32_t>(i + 1));
        EXPECT_EQ(end.Succeeded, rows[i].Succeeded);
        // rfind from position 0 can match only at the start, so 0 means the result begins with the
        // expected text.
        EXPECT_EQ(end.Result.rfind(rows[i].Starts, 0), 0u) << end.Result;
    }
    // The reports follow the summary.
    EXPECT_NE(tasks->Ends[0].Result.find("\"param\" \"Привет, мир!\""), std::string::npos)
        << tasks->Ends[0].Result;
}

// --once takes one task of those waiting, not each in turn.
TEST(AgentWork, OnceTakesOneTask) {
    auto tasks = kiv::Make<TFakeTasks>();
    for (std::int32_t id : {1, 2}) {
        TTask task;
        task.Id = id;
        task.Text = "say hello";
        tasks->Waiting.push_back(task);
    }
    // The wait callback fails the test if it is called, so with once the loop must return after
    // the first task without waiting.
    EXPECT_EQ(zem::agent::AgentLoop(*tasks, "tester", true, [] { FAIL() << "no wait with once"; }),
              0);
    EXPECT_EQ(tasks->Takes, 1);
    ASSERT_EQ(tasks->Ends.size(), 1u);
    EXPECT_EQ(tasks->Ends[0].Id, 1);
    EXPECT_EQ(tasks->Waiting.size(), 1u);
}

// A task's path that became a FIFO after it was looked at (no writer ever
// comes) is not waited on: the run fails at once.
TEST(AgentWork, AFifoPathFailsTheRunWithoutWaitingForAWriter) {
    zemtest::TTempFolder temp;
    const std::string fifo = temp / "flipped.zem";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    // Runs on another thread, so that a blocking open can be timed out instead of hanging the
    // test.
    auto run = std::async(std::launch::async, [&] { return zem::agent::RunProgram(fifo); });
    if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Let the blocked open return, so that the test ends.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        FAIL() << "the run waits for a writer of the FIFO";
    }
    const auto [succeeded, result] = run.get();
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(result, "cannot run " + fifo + ": " + zem::agent::TextNotRegular);
}

// With --once a service that cannot take is an exit status of 1; without,
// the agent waits and looks again.
TEST(AgentWork, AFailedTakeEndsOnceWithOneAndOtherwiseWaits) {
    auto tasks = kiv::Make<TFakeTasks>();
    // An empty answer from Take is no failure, so once returns 0.
    EXPECT_EQ(zem::agent::AgentLoop(*tasks, "tester", true, [] {}), 0) << "nothing waits";
    tasks->TakeFails = "the store cannot be read";
    EXPECT_EQ(zem::agent::AgentLoop(*tasks, "tester", true, [] {}), 1);
    EXPECT_TRUE(tasks->Ends.empty());

    struct TEnough {};
    int waits = 0;
    tasks->Takes = 0;
    // Without once the loop does not return by itself; the third wait throws TEnough to get out.
    EXPECT_THROW(zem::agent::AgentLoop(*tasks, "tester", false,
                                       [&] {
                                           if (++waits == 3)
                                               throw TEnough{};
                                       }),
                 TEnough);
    // Three Takes for three waits shows that a Take comes before each wait.
    EXPECT_EQ(tasks->Takes, 3);
}

} // namespace
