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
// A run may be held before a report (breakpoints, steps): Deliver then
// answers Paused, and Resume or Cancel goes on. Once it has ended, Summary
// tells how it went, and Transcript keeps its whole report until the next Start.

#include "aiInterpretator.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TProgramRun {
public:
    // What a run ended with, on the page, in the log and in the status bar.
    static constexpr const char* TextSummaryFinished =
        "Выполнение завершено: элементов %d, время %s";
    static constexpr const char* TextSummaryStopped =
        "Выполнение остановлено: элементов %d, время %s";
    static constexpr const char* TextSummaryFailed =
        "Выполнение прервано ошибкой: %s (элементов %d, время %s)";
    // After the time of a run that was held, how long it was held.
    static constexpr const char* TextHeld = ", на паузе %s";
    // What a run under way shows in the status bar.
    static constexpr const char* TextProgress = "Выполняется программа: элементов %d";
    static constexpr const char* TextPaused = "Выполнение приостановлено: строка %d, позиция %d";
    // A time in seconds with three decimals.
    static constexpr const char* TextSeconds = "%s с";

    using TClock = std::chrono::steady_clock;
    using TReport = TInterpretatorRun::TReport;
    using TSink = std::function<void(const TReport&)>;
    using TStep = TInterpretatorRun::TStep;
    using TPause = TInterpretatorRun::TPause;

    enum class TState {
        Idle,    // no run
        Copying, // its text is being taken; nothing walks yet
        Running, // the walk is under way, or its last reports wait
    };

    // What one Deliver did.
    struct TDelivery {
        bool More = false;   // reports still wait: deliver again soon
        bool Ended = false;  // the walk is done and every report handed on
        bool Show = false;   // time to show what was handed on (the first
                             // slice, then every ShowEvery, and the last)
        bool Paused = false; // every report before the hold is handed on and
                             // the walk waits (More and Ended are false)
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
    // called there when reports or the end wait, or when it is held. With
    // One it is held before its first report, with ToLine before its first
    // report on that line; the breakpoints set before apply.
    void Start(TProgramSource source, std::function<void()> onReady, TStep first = TStep::Continue,
               int line = 0);
    // Cancels the walk under way; its reports so far still come, then the
    // report that it was stopped. Nothing while Idle or Copying. A held walk
    // ends without the report it was held before.
    void Cancel();

    // The breakpoint lines, for this run and the next ones.
    void SetBreakpoints(std::vector<int> lines);
    // Goes on from a hold (see TInterpretatorRun::TStep).
    void Resume(TStep step, int line = 0);
    // Where the walk under way waits; none while it does not.
    std::optional<TPause> Paused() const;
    // The run under way, or else the last one: reports of elements so far,
    // the share of its program read (0 to 1), the time from Start to now or
    // to its end without its holds, and the time of its holds (from the
    // Deliver that answered Paused to the Resume, Cancel or end after it).
    std::size_t Reported() const;
    double Progress() const;
    std::chrono::milliseconds Elapsed() const;
    std::chrono::milliseconds Held() const;
    // The status bar's text for the run under way: held, or how far it is.
    std::string ProgressText() const;
    // The one line a run that has just ended leaves: finished, stopped, or
    // failed with error (as End or FinishNow answered it; "" when it did not
    // fail), and how long it was held when it was.
    std::string Summary(const std::string& error) const;
    std::string Summary(const TRunError& error) const { return Summary(error.Text); }
    // The whole report of the run under way or the last one; none before the first.
    std::shared_ptr<const TRunTranscript> Transcript() const;
    // "0.125 с".
    static std::string SecondsText(std::chrono::milliseconds time);

    // Hands waiting reports to the sink for about a Slice.
    TDelivery Deliver(const TSink& sink);
    // Running -> Idle once Deliver answered Ended: why the run failed, Kind
    // None when it did not.
    TRunError End();
    // Ends what is under way at once: a copy is dropped, a walk cancelled and
    // waited for and all its reports handed on. Answers End's error (Kind
    // None when nothing ran).
    TRunError FinishNow(const TSink& sink);

private:
    void CheckState() const;

    // Keeps what the run tells of itself once it is gone.
    void KeepLast();
    // A hold seen by Deliver is over: its time joins held_.
    void EndHold(TClock::time_point at);
    // The end of the run, or now while it goes on; the time of its holds until then.
    TClock::time_point Until() const;
    TClock::duration HeldTime() const;

    TState state_ = TState::Idle;
    std::unique_ptr<TInterpretatorRun> run_;
    bool shown_ = false; // something was shown since the run started
    TClock::time_point lastShown_;
    std::vector<int> breakpoints_;
    TClock::time_point started_;
    std::optional<TClock::time_point> ended_;
    // The run's holds: the time of those over, the start of one under way,
    // and whether there was any.
    TClock::duration held_{};
    std::optional<TClock::time_point> holdStarted_;
    bool wasHeld_ = false;
    // The last run's, kept after it ended until the next Start.
    std::size_t lastReported_ = 0;
    double lastProgress_ = 0;
    bool lastStopped_ = false;
    std::shared_ptr<const TRunTranscript> transcript_;
};
