// The window's run without the window: its states, and the handing on of
// reports in slices, driven here as the window's thread drives it.

#include "aiProgramRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string ManyElements(int count) {
    std::string text = "<program name=\"p\">";
    for (int i = 0; i < count; ++i)
        text += "<a>" + std::to_string(i) + "</a>";
    return text + "</program>";
}

TProgramSource SourceOf(std::string text) {
    auto held = std::make_shared<std::string>(std::move(text));
    auto at = std::make_shared<std::size_t>(0);
    TProgramSource source;
    source.Rewind = [at] { *at = 0; };
    source.Read = [held, at](char* buffer, std::size_t size) {
        const std::size_t count = std::min(size, held->size() - *at);
        std::memcpy(buffer, held->data() + *at, count);
        *at += count;
        return count;
    };
    return source;
}

// The worker's OnReady, as the window's posted event.
class TReady {
public:
    std::function<void()> Callback() {
        return [this] {
            {
                std::lock_guard guard(lock_);
                ready_ = true;
            }
            wake_.notify_all();
        };
    }
    // Waits for the next OnReady; false after 60 s without one.
    bool Wait() {
        std::unique_lock guard(lock_);
        const bool woken = wake_.wait_for(guard, 60s, [this] { return ready_; });
        ready_ = false;
        return woken;
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool ready_ = false;
};

struct TDelivered {
    std::vector<std::string> Texts;
    std::vector<TProgramRun::TDelivery> Deliveries;
    std::vector<std::size_t> Counts; // reports handed on by each Deliver
};

// Delivers until the run has ended, as the window does: on each OnReady, and
// again at once while more wait (after `pause`, to let reports pile up).
TDelivered DeliverAll(TProgramRun& run, TReady& ready,
                      std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    TDelivered out;
    const auto sink = [&](const TProgramRun::TReport& report) { out.Texts.push_back(report.Text); };
    while (true) {
        if (!ready.Wait()) {
            ADD_FAILURE() << "no OnReady for 60 s";
            return out;
        }
        for (bool more = true; more;) {
            std::this_thread::sleep_for(pause);
            const std::size_t before = out.Texts.size();
            const TProgramRun::TDelivery delivery = run.Deliver(sink);
            out.Deliveries.push_back(delivery);
            out.Counts.push_back(out.Texts.size() - before);
            if (delivery.Ended)
                return out;
            more = delivery.More;
        }
    }
}

} // namespace

TEST(ProgramRun, GoesThroughItsStatesAndHandsOnEveryReportInOrder) {
    TProgramRun run;
    EXPECT_EQ(run.State(), TProgramRun::TState::Idle);
    EXPECT_FALSE(run.Busy());
    // Taking the text from an editor can be given up before anything runs.
    run.BeginCopy();
    EXPECT_EQ(run.State(), TProgramRun::TState::Copying);
    EXPECT_TRUE(run.Busy());
    run.Cancel(); // nothing walks yet: still copying
    EXPECT_EQ(run.State(), TProgramRun::TState::Copying);
    run.DropCopy();
    EXPECT_EQ(run.State(), TProgramRun::TState::Idle);

    TReady ready;
    run.BeginCopy();
    run.Start(SourceOf(ManyElements(3000)), ready.Callback());
    EXPECT_EQ(run.State(), TProgramRun::TState::Running);
    // A second start while one runs changes nothing.
    run.Start(SourceOf("<program name=\"other\"/>"), [] {});
    const TDelivered delivered = DeliverAll(run, ready);
    ASSERT_FALSE(delivered.Deliveries.empty());
    EXPECT_TRUE(delivered.Deliveries.back().Show);        // the last is always shown
    EXPECT_EQ(run.State(), TProgramRun::TState::Running); // until End
    EXPECT_EQ(run.End(), "");
    EXPECT_EQ(run.State(), TProgramRun::TState::Idle);

    // The program, then each "a" with its text, nothing lost or doubled.
    ASSERT_EQ(delivered.Texts.size(), 1u + 3000u);
    EXPECT_NE(delivered.Texts.front().find("\"p\""), std::string::npos);
    for (int i : {0, 1234, 2999})
        EXPECT_NE(delivered.Texts[1 + i].find("\"" + std::to_string(i) + "\""), std::string::npos)
            << delivered.Texts[1 + i];
}

TEST(ProgramRun, ABrokenProgramEndsWithItsErrorAndNoReport) {
    TProgramRun run;
    TReady ready;
    run.Start(SourceOf("<program name=\"p\">\n  <a>\n</program>"), ready.Callback());
    const TDelivered delivered = DeliverAll(run, ready);
    EXPECT_TRUE(delivered.Texts.empty());
    const std::string error = run.End();
    EXPECT_NE(error.find("line 3"), std::string::npos) << error;
    EXPECT_FALSE(run.Busy());
}

TEST(ProgramRun, ALongRunIsHandedOnASliceAtATimeAndShownNowAndThen) {
    TProgramRun run;
    // Every look at the clock is a slice later: each Deliver takes one batch.
    auto now = std::make_shared<TProgramRun::TClock::time_point>();
    run.Now = [now] { return *now += 25ms; };
    TReady ready;
    run.Start(SourceOf(ManyElements(20000)), ready.Callback());
    const TDelivered delivered = DeliverAll(run, ready, 10ms);
    ASSERT_EQ(run.End(), "");
    ASSERT_EQ(delivered.Texts.size(), 1u + 20000u);

    int shownWhileMore = 0;
    int withMore = 0;
    for (std::size_t i = 0; i < delivered.Deliveries.size(); ++i) {
        EXPECT_LE(delivered.Counts[i], 512u) << "Deliver " << i << " held the thread";
        if (delivered.Deliveries[i].More) {
            ++withMore;
            shownWhileMore += delivered.Deliveries[i].Show ? 1 : 0;
        }
    }
    ASSERT_GE(withMore, 20) << "the reports never piled up";
    // Shown after the first slice and then every 250 ms of the clock (each
    // Deliver looks at it three times), not after every slice.
    EXPECT_GE(shownWhileMore, 2);
    EXPECT_LE(shownWhileMore, withMore * 75 / 250 + 1);
}

TEST(ProgramRun, FinishNowStopsTheWalkAndHandsOnWhatItReported) {
    TProgramRun run;
    EXPECT_EQ(run.FinishNow([](const TProgramRun::TReport&) {}), ""); // nothing runs

    run.BeginCopy();
    EXPECT_EQ(run.FinishNow([](const TProgramRun::TReport&) {}), "");
    EXPECT_EQ(run.State(), TProgramRun::TState::Idle); // a copy under way is dropped

    TReady ready;
    run.Start(SourceOf(ManyElements(200000)), ready.Callback());
    ASSERT_TRUE(ready.Wait());
    std::vector<std::string> texts;
    EXPECT_EQ(
        run.FinishNow([&](const TProgramRun::TReport& report) { texts.push_back(report.Text); }),
        "");
    EXPECT_FALSE(run.Busy());
    ASSERT_FALSE(texts.empty());
    EXPECT_LT(texts.size(), 1u + 200000u) << "the walk was not stopped";
    EXPECT_EQ(texts.back(), TInterpretatorRun::TextStopped);
}
