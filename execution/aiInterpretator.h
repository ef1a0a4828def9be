#pragma once

// The interpreter of the Zem language. A program is an XML document; a run
// walks it from the root element in document order: a "program" element is
// reported with its name, every other node (text nodes excepted) as an
// unknown element with its text, and the walk goes on into its children. No
// element has an effect beyond its report.
//
// A run reads the program text as a stream, twice: first to check that the
// whole text is well-formed (a text that is not gives an error and no report
// at all), then to report. It builds no tree, so its memory grows with the
// nesting and the largest text of one element, not with the program; the
// reports are those a walk of the parsed tree gives (ExecuteNode walks a
// tree).
//
// Usual uses: Stop, LoadProgram(lines), RunNow runs the loaded text on the
// calling thread, the reports reaching OnMessage synchronously, unformatted
// (the receiver fills the format); RunSource does the same with a text read
// from elsewhere (a file); TInterpretatorRun runs a text on a worker thread
// of its own and hands the reports over to the receiver's thread.

#include "aiBase.h"
#include "aiCode.h"
#include "unThread.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TXmlStreamNode;
class TRunTranscript;

// Why a run failed, as fields: what kind of fault, its message, and where in
// the program text the parser stopped. Text is the whole message as the
// summary and the log show it; for a syntax fault it ends in the place,
// Message is the same without it. A run that did not fail has Kind None and
// empty texts.
struct TRunError {
    enum class TKind {
        None,     // the run did not fail
        Syntax,   // the text is not well-formed
        Depth,    // nested deeper than the parser takes
        TextSize, // one text node larger than the parser takes
        Entities, // entity expansion refused
        Other,    // any other failure (reading the text, memory, the walk)
    };

    TKind Kind = TKind::None;
    std::string Text;
    std::string Message;
    int Line = 0; // from 1; 0 when unknown
    int Column = 0;

    bool Failed() const { return Kind != TKind::None; }
    // A syntax fault with its line: the editor marks it and goes there. The
    // other faults say their line in their message, if they have one.
    bool Placed() const { return Kind == TKind::Syntax && Line > 0; }
    // The error an exception of a run stands for; "Unknown error" when it
    // says nothing.
    static TRunError Of(const std::exception& e);
    static TRunError Unknown();

    friend bool operator==(const TRunError&, const TRunError&) = default;
};

// A program text read as a stream: Read fills the buffer with the next UTF-8
// bytes and answers their count, 0 at the end; Rewind starts again from the
// beginning (a run reads the text twice). An error either raises ends the run
// and reaches its caller. Narrow tells that the text is in the narrow form
// already (every character one of the code page's, "?" for any other), so
// that a run does not pass it through the form again. Size is the count of
// bytes Read gives in all (0 when unknown), for a run's progress.
struct TProgramSource {
    std::function<void()> Rewind;
    std::function<std::size_t(char* buffer, std::size_t size)> Read;
    bool Narrow = false;
    std::uint64_t Size = 0;
};

// The thread base of the framework: a platform thread, created suspended,
// with a message callback. Create descendants with TKivThread::Make.
class TKivThread : public kiv::TThread {
public:
    // Builds a suspended thread and runs its CreateContents; a failure is raised.
    template <class T, class... A> static std::unique_ptr<T> Make(A&&... args) {
        std::unique_ptr<T> thread(new T(std::forward<A>(args)...));
        thread->CreateContents().Check();
        return thread;
    }

    virtual kiv::Status CreateContents();
    virtual kiv::Status DestroyContents();
    // Hands the four values to OnMessage unchanged; 0 without it or when it raises.
    virtual int MessageW(TMessageCategory category, TMessageType type, const std::string& format,
                         const kiv::FormatArgs& args = {});

    TMessageCallback OnMessage;

protected:
    TKivThread() = default;
    void Execute() override;
};

// The thread that owns the code frame and does the walking.
class TInterpretatorThread : public TKivThread {
public:
    static constexpr const char* TextProgram = "Выполняем программу \"%s\"";
    static constexpr const char* TextUnknownElement =
        "Выполняем не известный элемент \"%s\" \"%s\"";

    ~TInterpretatorThread() override;

    kiv::Status CreateContents() override;
    kiv::Status DestroyContents() override;
    // The run of the code frame's text (its lines, each followed by CR LF).
    // Errors (a text that is not well-formed, a failing walk) reach the
    // caller. A termination request does not end it (see RunProgram).
    void Execute() override;
    // The same run, ended early when stopped answers true (asked before each
    // piece of text and each report); answers false when it was.
    bool RunProgram(const std::function<bool()>& stopped = {});
    // Runs a text read from the source: checks it whole, then reports its
    // nodes, each text passing through the narrow form as the code frame's
    // does. Answers false when stopped ended it early.
    bool Run(const TProgramSource& source, const std::function<bool()>& stopped = {});

    // Walks the subtree of node in linear time, leaving it as it is:
    // "program" elements by ExecuteProgram, every other node but text
    // reported as unknown. An empty node does nothing.
    void ExecuteNode(const kiv::Ptr<IXMLNode>& node);
    // Reports the program with its "name" attribute and walks its children.
    void ExecuteProgram(const kiv::Ptr<IXMLNode>& node);

    // Replaces the program text with the lines, waiting for a run under way
    // on the worker; nothing once the code frame is gone.
    void LoadLines(std::vector<std::string>&& lines);
    // The root of the code frame's tree: the loaded program as a parse gives
    // it (a run does not build the tree; it is parsed here on first use).
    // Empty when the text is not well-formed or the code frame is gone.
    kiv::Ptr<IXMLNode> ProgramTree();

    // While a report is being made (inside OnMessage): where its element
    // starts in the program text, line and column from 1; 0 and 0 for a
    // report without a place (a walk of a tree).
    int ReportLine() const { return ReportPlace.Line; }
    int ReportColumn() const { return ReportPlace.Column; }
    // The share of the text's bytes read by the run under way or last run,
    // from 0 to 1 (the check counts as the first half, the walk as the
    // second); 0 while the source's size is unknown. Any thread may ask.
    double ReadShare() const;

protected:
    TInterpretatorThread() = default;
    template <class T, class... A> friend std::unique_ptr<T> TKivThread::Make(A&&... args);

private:
    void Walk(const kiv::Ptr<IXMLNode>& start);
    void Report(const kiv::Ptr<IXMLNode>& node, bool element);
    void Report(const TXmlStreamNode& node);
    void Report(std::string name, bool program, std::string value);

    kiv::Ptr<TAICode> Code; // owned code frame: the program text and its tree
    // Serialises runs and program loads: a run may be under way on the worker.
    std::recursive_mutex RunLock;
    bool TreeParsed = false; // the code frame holds the tree of the loaded text
    kiv::FormatArgs ReportArgs;
    struct {
        int Line = 0;
        int Column = 0;
    } ReportPlace;
    // Bytes of the source read by the check and by the walk, and its size.
    std::atomic<std::uint64_t> CheckedBytes{0};
    std::atomic<std::uint64_t> WalkedBytes{0};
    std::atomic<std::uint64_t> SourceSize{0};
};

// The value of an element as reported: the text with every line break as
// CR LF, in the narrow form, each byte below 32 and the byte 255 written as
// "#" and its decimal code (so CR LF reads "#13#10" and "я" reads "#255").
std::string EscapeReportedValue(std::string_view text);

// The interpreter object: a named frame that owns the interpreter thread.
class TAIInterpretator : public TAIObject {
public:
    // The text that Start shows in a memo dialog.
    static constexpr const char* TextHello = "Hello World!";

    kiv::Status CreateContents() override;
    // Asks the thread to stop and drops it (waiting for a run on the worker).
    kiv::Status DestroyContents() override;
    // Resumes the worker (one run on it) and shows "Hello World!" through OnShowText.
    kiv::Result<bool> Start() override;
    // Asks the worker to stop; a run in progress is not cut short.
    kiv::Result<bool> Stop() override;

    // Runs the thread body on the calling thread; false when there is no thread.
    bool RunNow();
    // Runs a text read from the source on the calling thread, reporting as
    // RunNow does; false when there is no thread.
    bool RunSource(const TProgramSource& source);
    // Replaces the program text with the lines; nothing without a thread.
    void LoadProgram(const std::vector<std::string>& lines);
    void LoadProgram(std::vector<std::string>&& lines);

    std::unique_ptr<TInterpretatorThread> Thread; // owned
    // Shows a text in a non-modal memo dialog; set by the user interface.
    std::function<void(const std::string&)> OnShowText;

protected:
    using TAIObject::TAIObject;
    ~TAIInterpretator() override;
    template <class T, class... A> friend kiv::Ptr<T> kiv::Make(A&&... args);
};

// A run of a program on a worker thread of its own, for a receiver on another
// thread (the window). The walk's reports wait in a bounded queue, in order,
// until the receiver takes them; while the queue is full the walk waits, so
// memory does not grow with the program. A run that Cancel ends early adds
// the report TextStopped after its last one.
//
// A run can be held before a report: at a breakpoint line, a step at a time,
// or on the way to a line. The worker then waits (the receiver's thread never
// does) until Resume or Cancel; the reports before it are all handed on.
// Every report also goes to the run's transcript (aiRunTranscript).
//
// Usual use: make it with the lines, set OnReady, Start; on each OnReady
// (and again while Take answers that more wait) Take the reports and deliver
// them; once Ended, look at Error.
class TInterpretatorRun {
public:
    static constexpr const char* TextStopped = "Выполнение программы остановлено";
    static constexpr std::size_t DefaultCapacity = 4096;

    struct TReport {
        TMessageCategory Category = mcNone;
        TMessageType Type = mtNone;
        // As a window shows it (kiv::ShownText), made on the worker so that
        // the receiver only delivers it.
        std::string Text;
        // Where the reported element starts in the program text; 0 when the
        // report has none (TextStopped).
        int Line = 0;
        int Column = 0;
    };

    // How a held run goes on. Continue: to the next breakpoint. One: the
    // report held before, then hold before the next one. ToLine: on (the
    // breakpoints still hold it) to the first report on the given line.
    enum class TStep { Continue, One, ToLine };

    // The report the worker waits before.
    struct TPause {
        int Line = 0;
        int Column = 0;
    };

    // Makes the worker, suspended, with the lines as its program text.
    explicit TInterpretatorRun(std::vector<std::string>&& lines,
                               std::size_t capacity = DefaultCapacity);
    // The same with a text read from the source, on the worker.
    explicit TInterpretatorRun(TProgramSource source, std::size_t capacity = DefaultCapacity);
    // Cancels the run and waits for the worker.
    ~TInterpretatorRun();
    TInterpretatorRun(const TInterpretatorRun&) = delete;
    TInterpretatorRun& operator=(const TInterpretatorRun&) = delete;

    // Called on the worker when reports (or the end) wait and the receiver
    // has not been called since it last found nothing left: it should make
    // the receiver's thread Take soon. Set it before Start.
    std::function<void()> OnReady;

    // Starts the worker; with One it holds before its first report, with
    // ToLine before its first report on that line.
    void Start(TStep first = TStep::Continue, int line = 0);
    // Asks the walk to stop; what it reported before stays to be taken. A
    // held run ends without the report it was held before.
    void Cancel();
    // The lines whose first element's report holds the run (the first of the
    // reports in a row on the line; going on from it does not hold it again
    // on the same line). Any time, also while the run goes on or is held.
    void SetBreakpoints(std::vector<int> lines);
    // Goes on from a hold; when not held, sets how the run goes on.
    void Resume(TStep step, int line = 0);
    // Where the worker waits; none while it does not.
    std::optional<TPause> Paused() const;
    // The worker waits and every report before it has been taken.
    bool PausedAndTaken() const;
    // Reports of elements handed on so far (TextStopped is not counted).
    std::size_t Reported() const;
    // From 0 to 1: the share of the program's bytes read by both passes; 1
    // once the walk has completed.
    double Progress() const;
    // Every report of the run so far.
    std::shared_ptr<const TRunTranscript> Transcript() const;
    // Waits for the worker to end (after Cancel, or when nothing is left to take).
    void Wait();
    // Moves the waiting reports, at most max, into out in order; answers
    // whether more wait.
    bool Take(std::vector<TReport>& out, std::size_t max);
    // The worker is done and every report has been taken.
    bool Ended() const;
    // The walk ended early on Cancel.
    bool Stopped() const;
    // Why the run failed (the program is not well-formed, ...); Kind None
    // when it did not.
    TRunError Error() const;

private:
    class TWorker;

    int Push(TReport&& report, bool element);
    // Whether the report on that line is held; lock_ is held.
    bool HoldsAt(int line) const;
    void Finish(bool completed, TRunError error);

    std::unique_ptr<TWorker> worker_;
    TProgramSource source_; // the text when it is no lines
    const std::size_t capacity_;
    mutable std::mutex lock_;
    // The queue has room, the hold is over, or the run was cancelled.
    std::condition_variable space_;
    std::deque<TReport> queue_;
    bool armed_ = true; // OnReady is due at the next report or at the end
    bool cancelled_ = false;
    bool finished_ = false;
    bool stopped_ = false;
    TRunError error_;
    std::shared_ptr<TRunTranscript> transcript_;
    std::size_t reported_ = 0;
    // Holding: the breakpoints (sorted), a step's hold before the next report,
    // the line a ToLine goes to, where it waits, and the line of the report
    // before (a row of reports on a line holds once).
    std::vector<int> breakpoints_;
    bool holdNext_ = false;
    int target_ = 0;
    std::optional<TPause> pause_;
    int lastLine_ = 0;
    bool droppedAtHold_ = false; // cancelled while held: the walk did not complete
};
