/*
 * TProgramRun keeps at most one TInterpretatorRun and moves it through Idle, Copying and Running.
 * Start makes the run and clears the last run's timing and counts. Deliver takes the run's reports
 * in batches for at most a Slice, and notes when the run is held or has ended. End drops the run
 * once it has ended, first keeping its counts so that Reported, Progress and Summary still answer.
 * Held time runs from the Deliver that first sees the hold until Resume, Cancel or the end, and
 * Elapsed leaves it out.
 */
#include "aiProgramRun.h"

#include "aiRunTranscript.h"
#include "unFormat.h"
#include "unKivAssert.h"
#include "unLogLine.h"

#include <cstdio>
#include <utility>
#include <vector>

// Every change of state must set run_ and state_ together, or this assertion fails on the next
// call.
void TProgramRun::CheckState() const {
    // A walk exists exactly while the run is in the Running state.
    ZEM_ASSERT((state_ == TState::Running) == (run_ != nullptr));
}

TProgramRun::~TProgramRun() {
    if (run_)
        run_->Cancel(); // the run's destructor waits for its worker
}

void TProgramRun::BeginCopy() {
    CheckState();
    if (state_ == TState::Idle)
        state_ = TState::Copying;
}

void TProgramRun::DropCopy() {
    CheckState();
    if (state_ == TState::Copying)
        state_ = TState::Idle;
}

void TProgramRun::Start(TProgramSource source, std::function<void()> onReady, TStep first,
                        int line) {
    CheckState();
    if (state_ == TState::Running)
        return; // one run at a time: its reports are never interleaved
    // The run is made before state_ becomes Running, so the invariant holds again once both are
    // set.
    run_ = std::make_unique<TInterpretatorRun>(std::move(source));
    run_->OnReady = std::move(onReady);
    // Breakpoints go in before Start, so a breakpoint on the first report's line already holds the
    // run.
    run_->SetBreakpoints(breakpoints_);
    state_ = TState::Running;
    shown_ = false;
    started_ = Now();
    ended_.reset();
    // The last run's holds, counts and stop are cleared, so the new run's Elapsed, Held and
    // Summary start from zero.
    held_ = {};
    holdStarted_.reset();
    wasHeld_ = false;
    lastReported_ = 0;
    lastProgress_ = 0;
    lastStopped_ = false;
    // Kept here, so Transcript still answers after End has dropped run_, until the next Start.
    transcript_ = run_->Transcript();
    run_->Start(first, line);
}

void TProgramRun::SetBreakpoints(std::vector<int> lines) {
    // Copied rather than moved, because breakpoints_ must also serve the next Start.
    breakpoints_ = lines;
    if (run_)
        run_->SetBreakpoints(std::move(lines));
}

void TProgramRun::Resume(TStep step, int line) {
    if (!run_)
        return;
    // The hold's time ends at the Resume: a hold seen at 10 s and resumed at 12.5 s adds 2.5 s to
    // held_.
    EndHold(Now());
    run_->Resume(step, line);
}

void TProgramRun::EndHold(TClock::time_point at) {
    if (!holdStarted_)
        return;
    held_ += at - *holdStarted_;
    holdStarted_.reset();
}

TProgramRun::TClock::time_point TProgramRun::Until() const {
    return ended_.value_or(Now());
}

TProgramRun::TClock::duration TProgramRun::HeldTime() const {
    // A hold under way counts up to the end, or to now while the run goes on.
    return holdStarted_ ? held_ + (Until() - *holdStarted_) : held_;
}

std::optional<TProgramRun::TPause> TProgramRun::Paused() const {
    return run_ ? run_->Paused() : std::nullopt;
}

std::size_t TProgramRun::Reported() const {
    return run_ ? run_->Reported() : lastReported_;
}

double TProgramRun::Progress() const {
    return run_ ? run_->Progress() : lastProgress_;
}

std::chrono::milliseconds TProgramRun::Elapsed() const {
    // Before the first Start, started_ is still the clock's epoch, so Elapsed answers zero.
    if (started_ == TClock::time_point())
        return {};
    return std::chrono::duration_cast<std::chrono::milliseconds>(Until() - started_ - HeldTime());
}

std::chrono::milliseconds TProgramRun::Held() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(HeldTime());
}

std::string TProgramRun::SecondsText(std::chrono::milliseconds time) {
    // A negative time shows as zero: 1250 ms gives "1.250", which TextSeconds turns into "1.250
    // с".
    const long long ms = std::max<long long>(time.count(), 0);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%lld.%03lld", ms / 1000, ms % 1000);
    return kiv::Format(TextSeconds, {std::string(seconds)});
}

std::string TProgramRun::ProgressText() const {
    if (const std::optional<TPause> pause = Paused())
        return kiv::Format(TextPaused, {pause->Line, pause->Column});
    return kiv::Format(TextProgress, {static_cast<long long>(Reported())});
}

std::string TProgramRun::Summary(const std::string& error) const {
    const auto count = static_cast<long long>(Reported());
    std::string time = SecondsText(Elapsed());
    if (wasHeld_)
        time += kiv::Format(TextHeld, {SecondsText(Held())});
    if (!error.empty())
        return kiv::Format(TextSummaryFailed, {error, count, time});
    // Once End has dropped the run, the stop that KeepLast kept answers instead.
    const bool stopped = run_ ? run_->Stopped() : lastStopped_;
    return kiv::Format(stopped ? TextSummaryStopped : TextSummaryFinished, {count, time});
}

std::shared_ptr<const TRunTranscript> TProgramRun::Transcript() const {
    return transcript_;
}

void TProgramRun::KeepLast() {
    if (!run_)
        return;
    // An end already noted by Deliver is kept, so the run's time does not grow until End.
    if (!ended_)
        ended_ = Now();
    EndHold(*ended_);
    lastReported_ = run_->Reported();
    lastProgress_ = run_->Progress();
    lastStopped_ = run_->Stopped();
}

void TProgramRun::Cancel() {
    if (!run_)
        return;
    EndHold(Now());
    run_->Cancel();
}

TProgramRun::TDelivery TProgramRun::Deliver(const TSink& sink) {
    CheckState();
    TDelivery delivery;
    if (!run_)
        return delivery;
    constexpr std::size_t Batch = 512;
    const TClock::time_point start = Now();
    {
        const kiv::TLogLineBatch fileLines; // one append per many lines
        std::vector<TReport> reports;
        // Takes at least one batch of up to 512 reports, then stops when nothing waits or the
        // Slice is spent.
        do {
            reports.clear();
            delivery.More = run_->Take(reports, Batch);
            for (const TReport& report : reports)
                sink(report);
        } while (delivery.More && Now() - start < Slice);
    }
    // Ended and Paused are answered only when nothing waits. Paused also needs the walk held with
    // every report before the hold taken.
    delivery.Ended = !delivery.More && run_->Ended();
    delivery.Paused = !delivery.More && !delivery.Ended && run_->PausedAndTaken();
    // The hold's start is set only once, so later Delivers during the same hold do not restart its
    // count.
    if (delivery.Paused && !holdStarted_) {
        holdStarted_ = Now();
        wasHeld_ = true;
    }
    if (delivery.Ended && !ended_)
        ended_ = Now();
    // Most of a long run's lines would only pass through a view that keeps
    // the last few thousand: shown after the first slice and then now and then.
    const TClock::time_point now = Now();
    // Shows at the last delivery, the first slice, and every ShowEvery: with ShowEvery at 250 ms
    // after a show at 1000 ms, the next show comes at 1250 ms or later.
    if (!delivery.More || !shown_ || now - lastShown_ >= ShowEvery) {
        delivery.Show = true;
        shown_ = true;
        lastShown_ = now;
    }
    return delivery;
}

TRunError TProgramRun::End() {
    CheckState();
    // Before the worker has ended, End answers an empty error and leaves the run Running.
    if (!run_ || !run_->Ended())
        return {};
    KeepLast();
    // The run is moved out before state_ becomes Idle, which keeps the invariant. Its destructor
    // runs when this local goes out of scope.
    std::unique_ptr<TInterpretatorRun> run = std::move(run_);
    state_ = TState::Idle;
    return run->Error();
}

TRunError TProgramRun::FinishNow(const TSink& sink) {
    CheckState();
    DropCopy();
    if (!run_)
        return {};
    EndHold(Now());
    // Cancel and then Wait, so every report is queued before one Take of unbounded size hands them
    // all on.
    run_->Cancel();
    run_->Wait();
    {
        const kiv::TLogLineBatch fileLines;
        std::vector<TReport> reports;
        (void)run_->Take(reports, reports.max_size());
        for (const TReport& report : reports)
            sink(report);
    }
    // Every report has been taken, so End finds the run ended and moves it to Idle.
    return End();
}
