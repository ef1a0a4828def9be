#include "aiProgramRun.h"

#include "unKivAssert.h"
#include "unLogLine.h"

#include <utility>
#include <vector>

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

void TProgramRun::Start(TProgramSource source, std::function<void()> onReady) {
    CheckState();
    if (state_ == TState::Running)
        return; // one run at a time: its reports are never interleaved
    run_ = std::make_unique<TInterpretatorRun>(std::move(source));
    run_->OnReady = std::move(onReady);
    state_ = TState::Running;
    shown_ = false;
    run_->Start();
}

void TProgramRun::Cancel() {
    if (run_)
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
        do {
            reports.clear();
            delivery.More = run_->Take(reports, Batch);
            for (const TReport& report : reports)
                sink(report);
        } while (delivery.More && Now() - start < Slice);
    }
    delivery.Ended = !delivery.More && run_->Ended();
    // Most of a long run's lines would only pass through a view that keeps
    // the last few thousand: shown after the first slice and then now and then.
    const TClock::time_point now = Now();
    if (!delivery.More || !shown_ || now - lastShown_ >= ShowEvery) {
        delivery.Show = true;
        shown_ = true;
        lastShown_ = now;
    }
    return delivery;
}

std::string TProgramRun::End() {
    CheckState();
    if (!run_ || !run_->Ended())
        return {};
    std::unique_ptr<TInterpretatorRun> run = std::move(run_);
    state_ = TState::Idle;
    return run->Error();
}

std::string TProgramRun::FinishNow(const TSink& sink) {
    CheckState();
    DropCopy();
    if (!run_)
        return {};
    run_->Cancel();
    run_->Wait();
    {
        const kiv::TLogLineBatch fileLines;
        std::vector<TReport> reports;
        (void)run_->Take(reports, reports.max_size());
        for (const TReport& report : reports)
            sink(report);
    }
    return End();
}
