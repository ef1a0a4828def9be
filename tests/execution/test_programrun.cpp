// The window's run without the window: its states, and the handing on of
// reports in slices, driven here as the window's thread drives it.

#include "aiProgramRun.h"
#include "aiRunTranscript.h"

#include "ScopedEnv.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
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
    source.Size = held->size();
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
// again at once while more wait. With `pileUp`, each Deliver first waits
// until the walk has reported that many more than were handed on (or all
// `total`), so that reports wait however slow the worker is.
TDelivered DeliverAll(TProgramRun& run, TReady& ready, std::size_t pileUp = 0,
                      std::size_t total = 0) {
    TDelivered out;
    const auto sink = [&](const TProgramRun::TReport& report) { out.Texts.push_back(report.Text); };
    while (true) {
        if (!ready.Wait()) {
            ADD_FAILURE() << "no OnReady for 60 s";
            return out;
        }
        for (bool more = true; more;) {
            const std::size_t wanted = std::min(total, out.Texts.size() + pileUp);
            for (int waited = 0; pileUp > 0 && run.Reported() < wanted && waited < 60000; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
    EXPECT_FALSE(run.End().Failed());
    EXPECT_EQ(run.State(), TProgramRun::TState::Idle);

    // The program, then each "a" with its text, nothing lost or doubled.
    ASSERT_EQ(delivered.Texts.size(), 1u + 3000u);
    EXPECT_NE(delivered.Texts.front().find("\"p\""), std::string::npos);
    for (int i : {0, 1234, 2999})
        EXPECT_NE(delivered.Texts[1 + i].find("\"" + std::to_string(i) + "\""), std::string::npos)
            << delivered.Texts[1 + i];
}

// A failed run's error keeps its kind and place as fields, from the stream
// to whoever shows it; only a syntax fault with a line is placed.
TEST(ProgramRun, ABrokenProgramEndsWithItsErrorAsFieldsAndNoReport) {
    using TKind = TRunError::TKind;
    struct TCase {
        const char* Name;
        std::string Text;
        TKind Kind;
        int Line;
        int Column;
        bool Placed;
    };
    std::string deep = "<program>\n";
    for (int i = 0; i < 300; ++i)
        deep += "<a>";
    const TCase cases[] = {
        {"unclosed element", "<program name=\"p\">\n  <a>\n</program>", TKind::Syntax, 3, 11, true},
        {"empty text", "", TKind::Syntax, 1, 1, true},
        {"nesting", deep, TKind::Depth, 2, 0, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TProgramRun run;
        TReady ready;
        run.Start(SourceOf(c.Text), ready.Callback());
        const TDelivered delivered = DeliverAll(run, ready);
        EXPECT_TRUE(delivered.Texts.empty());
        const TRunError error = run.End();
        EXPECT_FALSE(run.Busy());
        ASSERT_TRUE(error.Failed());
        EXPECT_EQ(error.Kind, c.Kind) << error.Text;
        EXPECT_EQ(error.Placed(), c.Placed) << error.Text;
        EXPECT_FALSE(error.Message.empty());
        if (c.Line > 0) {
            EXPECT_EQ(error.Line, c.Line) << error.Text;
        }
        if (c.Column > 0) {
            EXPECT_EQ(error.Column, c.Column) << error.Text;
        }
        // The summary's text names the place of a placed fault once, after
        // the message, and the message alone says nothing of it.
        if (c.Placed) {
            EXPECT_EQ(error.Text, error.Message + " (line " + std::to_string(error.Line) +
                                      ", column " + std::to_string(error.Column) + ")");
            EXPECT_EQ(error.Message.find("(line"), std::string::npos) << error.Message;
        }
    }
}

TEST(ProgramRun, AFailingSourceEndsWithItsMessageAndNoPlace) {
    TProgramSource source = SourceOf("<program/>");
    source.Read = [](char*, std::size_t) -> std::size_t {
        throw kiv::EKivError("the disk went away (line 2, column 3)");
    };
    TProgramRun run;
    TReady ready;
    run.Start(source, ready.Callback());
    DeliverAll(run, ready);
    const TRunError error = run.End();
    EXPECT_EQ(error.Kind, TRunError::TKind::Other);
    EXPECT_EQ(error.Text, "the disk went away (line 2, column 3)");
    EXPECT_EQ(error.Line, 0);
    EXPECT_FALSE(error.Placed()); // a text that looks placed is not read back
}

TEST(ProgramRun, ALongRunIsHandedOnASliceAtATimeAndShownNowAndThen) {
    TProgramRun run;
    // Every look at the clock is a slice later: each Deliver takes one batch.
    auto now = std::make_shared<TProgramRun::TClock::time_point>();
    run.Now = [now] { return *now += 25ms; };
    TReady ready;
    run.Start(SourceOf(ManyElements(20000)), ready.Callback());
    const TDelivered delivered = DeliverAll(run, ready, 1024, 20000);
    ASSERT_FALSE(run.End().Failed());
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
    EXPECT_FALSE(run.FinishNow([](const TProgramRun::TReport&) {}).Failed()); // nothing runs

    run.BeginCopy();
    EXPECT_FALSE(run.FinishNow([](const TProgramRun::TReport&) {}).Failed());
    EXPECT_EQ(run.State(), TProgramRun::TState::Idle); // a copy under way is dropped

    TReady ready;
    run.Start(SourceOf(ManyElements(200000)), ready.Callback());
    ASSERT_TRUE(ready.Wait());
    std::vector<std::string> texts;
    EXPECT_FALSE(
        run.FinishNow([&](const TProgramRun::TReport& report) { texts.push_back(report.Text); })
            .Failed());
    EXPECT_FALSE(run.Busy());
    ASSERT_FALSE(texts.empty());
    EXPECT_LT(texts.size(), 1u + 200000u) << "the walk was not stopped";
    EXPECT_EQ(texts.back(), TInterpretatorRun::TextStopped);
}

namespace {

// Delivers until the run is held or has ended; answers the last delivery.
TProgramRun::TDelivery DeliverUntilHeld(TProgramRun& run, TReady& ready,
                                        std::vector<std::string>& texts) {
    const auto sink = [&](const TProgramRun::TReport& report) { texts.push_back(report.Text); };
    while (true) {
        if (!ready.Wait()) {
            ADD_FAILURE() << "no OnReady for 60 s";
            return {};
        }
        for (bool more = true; more;) {
            const TProgramRun::TDelivery delivery = run.Deliver(sink);
            if (delivery.Ended || delivery.Paused)
                return delivery;
            more = delivery.More;
        }
    }
}

std::string Unknown(const std::string& value) {
    return "Выполняем не известный элемент \"a\" \"" + value + "\"";
}

// program on line 1; a1 on 2; a2 and a3 on 3 (a3 at column 9); a4 on 4.
const std::string Steps = "<program name=\"p\">\n<a>1</a>\n<a>2</a><a>3</a>\n<a>4</a>\n</program>";

std::string PlaceOf(const std::optional<TProgramRun::TPause>& pause) {
    return pause ? std::to_string(pause->Line) + ":" + std::to_string(pause->Column) : "none";
}

} // namespace

TEST(ProgramRun, ABreakpointHoldsTheRunBeforeTheFirstReportOnItsLine) {
    TProgramRun run;
    run.SetBreakpoints({3, 99});
    TReady ready;
    run.Start(SourceOf(Steps), ready.Callback());
    std::vector<std::string> texts;
    TProgramRun::TDelivery delivery = DeliverUntilHeld(run, ready, texts);
    ASSERT_TRUE(delivery.Paused);
    EXPECT_FALSE(delivery.More);
    EXPECT_FALSE(delivery.Ended);
    EXPECT_EQ(PlaceOf(run.Paused()), "3:1");
    // Held: nothing more comes, however long the window waits.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(run.Deliver([&](const TProgramRun::TReport& r) { texts.push_back(r.Text); }).Paused,
              true);
    EXPECT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts.back(), Unknown("1"));
    EXPECT_EQ(run.Reported(), 2u);
    EXPECT_EQ(run.ProgressText(), "Выполнение приостановлено: строка 3, позиция 1");
    // The check is done and the walk has begun (a text this small is read at once).
    EXPECT_GT(run.Progress(), 0.5);

    // Going on: the held report comes first; its neighbour on the line does not hold again.
    run.Resume(TProgramRun::TStep::Continue);
    delivery = DeliverUntilHeld(run, ready, texts);
    EXPECT_TRUE(delivery.Ended);
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[2], Unknown("2"));
    EXPECT_EQ(texts[3], Unknown("3"));
    EXPECT_FALSE(run.End().Failed());
    EXPECT_EQ(run.Reported(), 5u);
    EXPECT_EQ(run.Progress(), 1.0);
}

TEST(ProgramRun, StepsGoOneReportAtATimeOrToALine) {
    TProgramRun run;
    TReady ready;
    std::vector<std::string> texts;
    run.Start(SourceOf(Steps), ready.Callback(), TProgramRun::TStep::One);
    ASSERT_TRUE(DeliverUntilHeld(run, ready, texts).Paused);
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(PlaceOf(run.Paused()), "1:1");

    const std::pair<int, std::string> steps[] = {{1, "2:1"}, {2, "3:1"}, {3, "3:9"}};
    for (const auto& [count, place] : steps) {
        SCOPED_TRACE(place);
        run.Resume(TProgramRun::TStep::One);
        ASSERT_TRUE(DeliverUntilHeld(run, ready, texts).Paused);
        EXPECT_EQ(texts.size(), static_cast<std::size_t>(count));
        EXPECT_EQ(PlaceOf(run.Paused()), place);
    }

    // The whole report so far can be saved while the run is held.
    zemtest::TTempFolder folder;
    std::string error;
    ASSERT_TRUE(run.Transcript()->SaveTo(folder / "held.txt", true, error)) << error;
    EXPECT_EQ(zemtest::ReadFile(folder / "held.txt"),
              "1:1:Выполняем программу \"p\"\n2:1:" + Unknown("1") + "\n3:1:" + Unknown("2") +
                  "\n");

    run.Resume(TProgramRun::TStep::ToLine, 4);
    ASSERT_TRUE(DeliverUntilHeld(run, ready, texts).Paused);
    EXPECT_EQ(texts.size(), 4u);
    EXPECT_EQ(PlaceOf(run.Paused()), "4:1");

    // Stopped while held: the held report never comes.
    run.Cancel();
    ASSERT_TRUE(DeliverUntilHeld(run, ready, texts).Ended);
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts.back(), TInterpretatorRun::TextStopped);
    const TRunError error2 = run.End();
    EXPECT_FALSE(error2.Failed());
    EXPECT_EQ(run.Reported(), 4u);
    EXPECT_EQ(run.Summary(error2).rfind("Выполнение остановлено: элементов 4, время ", 0), 0u)
        << run.Summary(error2);
}

TEST(ProgramRun, AHeldRunEndsWhenItGoesAway) {
    // The run's own destructor, and the window's FinishNow.
    for (bool finishNow : {false, true}) {
        SCOPED_TRACE(finishNow);
        TReady ready;
        std::vector<std::string> texts;
        auto run = std::make_unique<TProgramRun>();
        run->Start(SourceOf(ManyElements(100)), ready.Callback(), TProgramRun::TStep::ToLine, 1);
        ASSERT_TRUE(DeliverUntilHeld(*run, ready, texts).Paused);
        if (finishNow) {
            EXPECT_FALSE(
                run->FinishNow([&](const TProgramRun::TReport& r) { texts.push_back(r.Text); })
                    .Failed());
            EXPECT_EQ(texts, std::vector<std::string>{TInterpretatorRun::TextStopped});
            EXPECT_FALSE(run->Busy());
        }
        run.reset(); // would hang on a worker that waits
    }
}

TEST(ProgramRun, TheSummaryTellsHowTheRunEnded) {
    auto now = std::make_shared<TProgramRun::TClock::time_point>(TProgramRun::TClock::now());
    TProgramRun run;
    run.Now = [now] { return *now; };
    EXPECT_EQ(TProgramRun::SecondsText(125ms), "0.125 с");
    EXPECT_EQ(TProgramRun::SecondsText(61005ms), "61.005 с");

    TReady ready;
    run.Start(SourceOf(ManyElements(3000)), ready.Callback());
    *now += 1234ms;
    DeliverAll(run, ready);
    *now += 10s; // after the end: no longer counted
    TRunError error = run.End();
    EXPECT_EQ(run.Summary(error), "Выполнение завершено: элементов 3001, время 1.234 с");
    EXPECT_EQ(run.Progress(), 1.0);

    run.Start(SourceOf("<program name=\"p\">\n<a>\n</program>"), ready.Callback());
    EXPECT_EQ(run.ProgressText(), "Выполняется программа: элементов 0");
    DeliverAll(run, ready);
    error = run.End();
    ASSERT_TRUE(error.Failed());
    EXPECT_EQ(run.Summary(error),
              "Выполнение прервано ошибкой: " + error.Text + " (элементов 0, время 0.000 с)");
    EXPECT_LT(run.Progress(), 1.0);
}

// Time held at a breakpoint or a step is no run time: the summary leaves it
// out and says it apart, from each hold's Deliver to its Resume or Cancel.
TEST(ProgramRun, TheSummaryLeavesOutTheTimeHeldAndSaysIt) {
    auto now = std::make_shared<TProgramRun::TClock::time_point>(TProgramRun::TClock::now());
    TProgramRun run;
    run.Now = [now] { return *now; };
    TReady ready;
    std::vector<std::string> texts;
    run.Start(SourceOf(Steps), ready.Callback(), TProgramRun::TStep::One);
    *now += 100ms;
    ASSERT_TRUE(DeliverUntilHeld(run, ready, texts).Paused);
    *now += 5s;
    EXPECT_EQ(run.Elapsed(), 100ms) << "a hold under way is no run time";
    EXPECT_EQ(run.Held(), 5s);
    run.Resume(TProgramRun::TStep::ToLine, 4);
    *now += 300ms;
    ASSERT_TRUE(DeliverUntilHeld(run, ready, texts).Paused);
    *now += 2s;
    run.Cancel(); // stopped while held
    *now += 50ms;
    ASSERT_TRUE(DeliverUntilHeld(run, ready, texts).Ended);
    *now += 10s; // after the end: counted nowhere
    const TRunError error = run.End();
    EXPECT_EQ(run.Summary(error),
              "Выполнение остановлено: элементов 4, время 0.450 с, на паузе 7.000 с");

    // The next run starts afresh; one that never held says nothing of holds.
    run.Start(SourceOf(Steps), ready.Callback());
    *now += 20ms;
    DeliverAll(run, ready);
    EXPECT_EQ(run.Summary(run.End()), "Выполнение завершено: элементов 5, время 0.020 с");
}

TEST(ProgramRun, TheWholeReportOfALongRunIsSaved) {
    constexpr int Count = 200000;
    std::string text = "<program name=\"p\">\n";
    for (int i = 0; i < Count; ++i)
        text += "<a>" + std::to_string(i) + "</a>\n";
    text += "</program>";
    TProgramRun run;
    TReady ready;
    run.Start(SourceOf(text), ready.Callback());
    std::size_t delivered = DeliverAll(run, ready).Texts.size();
    ASSERT_FALSE(run.End().Failed());
    EXPECT_EQ(delivered, 1u + Count);

    zemtest::TTempFolder folder;
    for (bool positions : {false, true}) {
        SCOPED_TRACE(positions);
        std::string error;
        const std::string path = folder / (positions ? "placed.txt" : "plain.txt");
        ASSERT_TRUE(run.Transcript()->SaveTo(path, positions, error)) << error;
        const std::string saved = zemtest::ReadFile(path);
        EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 1 + Count);
        const std::string first =
            std::string(positions ? "1:1:" : "") + "Выполняем программу \"p\"\n";
        const std::string last =
            std::string(positions ? "200001:1:" : "") + Unknown("199999") + "\n";
        EXPECT_EQ(saved.substr(0, first.size()), first);
        ASSERT_GE(saved.size(), last.size());
        EXPECT_EQ(saved.substr(saved.size() - last.size()), last);
    }
}

TEST(ProgramRun, AReportThatCouldNotBeKeptIsNotSavedAsWhole) {
    zemtest::TTempFolder folder;
    std::string error;
    {
        // A stopped run's last line has no place.
        TProgramRun run;
        TReady ready;
        run.Start(SourceOf(Steps), ready.Callback(), TProgramRun::TStep::ToLine, 3);
        std::vector<std::string> texts;
        ASSERT_TRUE(DeliverUntilHeld(run, ready, texts).Paused);
        (void)run.FinishNow([](const TProgramRun::TReport&) {});
        ASSERT_TRUE(run.Transcript()->SaveTo(folder / "stopped.txt", true, error)) << error;
        EXPECT_EQ(zemtest::ReadFile(folder / "stopped.txt"),
                  "1:1:Выполняем программу \"p\"\n2:1:" + Unknown("1") + "\n" +
                      TInterpretatorRun::TextStopped + "\n");
    }
    const zemtest::TScopedEnv tmp("TMPDIR", folder / "missing");
    TRunTranscript transcript;
    transcript.Append("x", 1, 1);
    EXPECT_FALSE(transcript.Complete());
    EXPECT_FALSE(transcript.SaveTo(folder / "whole.txt", false, error));
    EXPECT_EQ(error.rfind("the whole report of the run could not be kept: ", 0), 0u) << error;
    EXPECT_FALSE(std::filesystem::exists(folder / "whole.txt"));
}

// Line breaks inside a report are saved as their own codes, so that a report
// stays one line; a report without a place has no "LINE:COLUMN:".
TEST(RunTranscript, LineBreaksInsideAReportAreSavedAsTheirCodes) {
    zemtest::TTempFolder folder;
    TRunTranscript transcript;
    transcript.Append("one\rtwo\nthree\r\n", 12, 3);
    transcript.Append("\n\r", 0, 0);
    transcript.Append("", 101, 1);
    for (const bool positions : {true, false}) {
        SCOPED_TRACE(positions);
        std::string error;
        ASSERT_TRUE(transcript.SaveTo(folder / "report.txt", positions, error)) << error;
        EXPECT_EQ(zemtest::ReadFile(folder / "report.txt"),
                  positions ? "12:3:one#13two#10three#13#10\n#10#13\n101:1:\n"
                            : "one#13two#10three#13#10\n#10#13\n\n");
    }
}
