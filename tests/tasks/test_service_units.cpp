// The service programs' rules and the agent's work as units, without a bus:
// what zem-core refuses of a task and when it may stop, the pauses of its
// hand-over, and what zem-agent finishes a task with and exits with.

#include "TempFolder.h"

#include "zemAgentWork.h"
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
    zem::tasks::TTaskStore store(temp / "tasks.sqlite");
    struct TRow {
        const char* Name;
        std::string Text;
        bool Kept;
    };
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
        EXPECT_EQ(refusal.empty(), row.Kept) << refusal;
        bool stored = true;
        try {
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

// Only a refusal for good leaves a task out, and only an answer of unknown
// outcome lets it go as maybe kept; everything else is tried again.
TEST(CoreRules, AFailedHandOverIsTriedAgainUnlessRefusedForGoodOrMaybeKept) {
    using zem::core::THandOverFailure;
    const std::pair<std::string, THandOverFailure> rows[] = {
        {zem::tasks::ErrorStorage, THandOverFailure::TryAgain},
        {"org.freedesktop.DBus.Error.NoReply", THandOverFailure::TryAgain},
        {"org.freedesktop.DBus.Error.ServiceUnknown", THandOverFailure::TryAgain},
        {zem::tasks::ErrorTooManyWaiting, THandOverFailure::TryAgain},
        {zem::tasks::ErrorTextTooLong, THandOverFailure::LeaveOut},
        {zem::tasks::ErrorBadText, THandOverFailure::LeaveOut},
        {"org.freedesktop.DBus.Error.InvalidArgs", THandOverFailure::LeaveOut},
        {zem::tasks::ErrorOutcomeUnknown, THandOverFailure::MaybeKept},
    };
    for (const auto& [name, failure] : rows)
        EXPECT_EQ(zem::core::HandOverFailure(name), failure) << name;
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
        Ends.push_back({id, succeeded, result});
        return kiv::Status::Ok();
    }
    kiv::Result<bool> Remove(std::int32_t) override { return Unused(); }

protected:
    void* GetInterface(const kiv::Guid& iid) override {
        if (iid == IZemTasks::IID)
            return static_cast<IZemTasks*>(this);
        return TZemModule::GetInterface(iid);
    }

private:
    static kiv::Status Unused() { return kiv::Status::Fail("not used by an agent"); }
};

TEST(AgentWork, EachTaskIsFinishedAsItsRunEnded) {
    zemtest::TTempFolder temp;
    const std::string broken = temp / "broken.zem";
    const std::string notes = temp / "notes.txt";
    zemtest::WriteFile(broken, "<program name=\"p\">\n<e>");
    zemtest::WriteFile(notes, "<program name=\"p\"/>");
    // A task names its file relative to the agent's folder.
    zemtest::WriteFile(temp / ".zem", "<program name=\"p\"/>");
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
    while (zem::agent::WorkOnce(*tasks, "tester")) {
    }
    ASSERT_EQ(tasks->Ends.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].Name);
        const TFakeTasks::TEnd& end = tasks->Ends[i];
        EXPECT_EQ(end.Id, static_cast<std::int32_t>(i + 1));
        EXPECT_EQ(end.Succeeded, rows[i].Succeeded);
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
    EXPECT_EQ(zem::agent::AgentLoop(*tasks, "tester", true, [] {}), 0) << "nothing waits";
    tasks->TakeFails = "org.zem.Tasks.Error.Storage: the store cannot be read";
    EXPECT_EQ(zem::agent::AgentLoop(*tasks, "tester", true, [] {}), 1);
    EXPECT_TRUE(tasks->Ends.empty());

    struct TEnough {};
    int waits = 0;
    tasks->Takes = 0;
    EXPECT_THROW(zem::agent::AgentLoop(*tasks, "tester", false,
                                       [&] {
                                           if (++waits == 3)
                                               throw TEnough{};
                                       }),
                 TEnough);
    EXPECT_EQ(tasks->Takes, 3);
}

} // namespace
