#pragma once

// A program's run as a window drives it, without the window: whether a run is
// under way (its text still being taken, or walking), and the handing on of
// its reports a slice of time at a time, so that the thread that shows them
// is never held for long and the log file takes them in batches.
//
// Usual use: BeginCopy while the text is taken from an editor (optional),
// Start with the source; on every OnReady (called on the worker: post it to
// the showing thread) Deliver, and again while it answers More; once it
// answers Ended, End gives the run's error. FinishNow ends a run at once.

#include "aiInterpretator.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class TProgramRun {
public:
    using TClock = std::chrono::steady_clock;
    using TReport = TInterpretatorRun::TReport;
    using TSink = std::function<void(const TReport&)>;

    enum class TState {
        Idle,    // no run
        Copying, // its text is being taken; nothing walks yet
        Running, // the walk is under way, or its last reports wait
    };

    // What one Deliver did.
    struct TDelivery {
        bool More = false;  // reports still wait: deliver again soon
        bool Ended = false; // the walk is done and every report handed on
        bool Show = false;  // time to show what was handed on (the first
                            // slice, then every ShowEvery, and the last)
    };

    // The longest a Deliver hands reports on.
    std::chrono::milliseconds Slice{20};
    // How often a long run's reports are shown while it goes on.
    std::chrono::milliseconds ShowEvery{250};
    // The time; a test sets its own.
    std::function<TClock::time_point()> Now = [] { return TClock::now(); };

    TProgramRun() = default;
    TProgramRun(const TProgramRun&) = delete;
    TProgramRun& operator=(const TProgramRun&) = delete;
    // A run still under way is cancelled and waited for.
    ~TProgramRun();

    TState State() const { return state_; }
    bool Busy() const { return state_ != TState::Idle; }

    // Idle -> Copying: the text is being taken.
    void BeginCopy();
    // Copying -> Idle: given up before it ran.
    void DropCopy();
    // Idle or Copying -> Running: the walk starts on its worker; onReady is
    // called there when reports or the end wait.
    void Start(TProgramSource source, std::function<void()> onReady);
    // Cancels the walk under way; its reports so far still come, then the
    // report that it was stopped. Nothing while Idle or Copying.
    void Cancel();

    // Hands waiting reports to the sink for about a Slice.
    TDelivery Deliver(const TSink& sink);
    // Running -> Idle once Deliver answered Ended: why the run failed, "" when
    // it did not.
    std::string End();
    // Ends what is under way at once: a copy is dropped, a walk cancelled and
    // waited for and all its reports handed on. Answers End's error ("" when
    // nothing ran).
    std::string FinishNow(const TSink& sink);

private:
    void CheckState() const;

    TState state_ = TState::Idle;
    std::unique_ptr<TInterpretatorRun> run_;
    bool shown_ = false; // something was shown since the run started
    TClock::time_point lastShown_;
};
