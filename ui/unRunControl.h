#pragma once

// The window's run of a program: F9 runs the active code tab (or goes on
// from a pause), F8 runs one element, F4 runs to the cursor's line, F5 sets
// or clears a breakpoint, Shift+F9 stops the run. The text is taken from the
// tab (copied a slice at a time when it was edited, so a huge one does not
// hold the window), walked on a worker, and its reports handed to the
// window's log a slice at a time, each tagged with its element's place; the
// log tree shows them now and then, and a double-click on one leads back to
// the element. A pause holds the worker only: the window shows the element
// it waits before. A run ends with a summary line; one that fails because
// the program is not well-formed marks and shows the place.
//
// Usual use (the window): construct with the host, bind the commands and
// keys to it, FinishNow among the closing steps.

#include "aiProgramRun.h"
#include "unCodeEditor.h"
#include "unLogControl.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

class QWidget;
class TAIInterpretator;
class TDocumentCopy;
class TDocuments;
class TZemCodeControl;

// What a run needs of the window.
struct TRunHost {
    // Parent of the error boxes.
    QWidget* Window = nullptr;
    // The code tabs: the run takes the active one's text and shows a parse
    // error's place there.
    TDocuments* Documents = nullptr;
    // The interpreter, made on first use.
    std::function<TAIInterpretator*()> Interpreter;
    // Where each report goes (the window's log).
    TProgramRun::TSink Report;
    // The log tree, shown in batches while a run goes on.
    TLogControl* LogTree = nullptr;
    // Brings the run's log page forward, tall enough to read.
    std::function<void()> ShowLog;
    // The run's line in the status bar; "" clears it.
    std::function<void(const QString&)> Status;
    // The share of the program read, 0 to 1; below 0 when no run goes on.
    std::function<void(double)> Progress;
    // A run began, paused, went on or ended: the window enables its commands.
    std::function<void()> OnStateChanged;
};

class TRunControl : public QObject {
public:
    explicit TRunControl(TRunHost host);
    ~TRunControl() override;

    static constexpr const char* TextTabClosed = "Вкладка программы этого отчёта закрыта";
    // The log page's menu: the last run's whole report into a file.
    static constexpr const char* TextSaveReport = "Сохранить весь отчёт выполнения…";
    static constexpr const char* TextSaveReportPositions =
        "Сохранить весь отчёт выполнения с позициями…";
    static constexpr const char* TextReportSaved = "Отчёт выполнения сохранён в \"%s\"";

    // Runs the program of the active code tab, or goes on from a pause to the
    // next breakpoint; nothing on any other tab.
    void Run();
    // Runs one element: the next report, then pauses (a run starts paused
    // before its first element).
    void Step();
    // Runs until the first element on the cursor's line of the run's tab.
    void RunToCursor();
    // Sets or clears the breakpoint on the cursor's line of the active tab.
    void ToggleBreakpoint();
    // Ends the run under way early; the log then says that it was stopped.
    void Stop();
    // A run is under way, or its last reports have not reached the log yet.
    bool Running() const { return run_.Busy(); }
    // The run waits before an element, its reports before it all shown.
    bool Paused() const { return paused_; }
    // Ends a run under way at once (the window closes), its reports logged.
    void FinishNow();
    // Leads to the element a report line came from: its tab comes forward
    // and the element's start is selected. False when its tab is closed.
    bool ShowReport(const TLogControl::TLineTag& tag);
    // Asks for a file and writes the last run's whole report there, as
    // zem-run prints it (with each report's place when asked), off the
    // window's thread; the page may have kept only its last lines.
    void SaveWholeReport(bool positions);
    // Whether there is a report to save: a run has ended or is paused.
    bool CanSaveReport() const;
    // Waits for a save under way (the window closes).
    void WaitForSave();

private:
    using TStep = TInterpretatorRun::TStep;

    void Begin(TStep first, int line);
    void Resume(TStep step, int line);
    void CopyText();
    void Start(TProgramSource source);
    void Report(const TProgramRun::TReport& report);
    void ShowPause();
    void ShowProgress();
    void DropCopy();
    void PostDelivery();
    void Deliver();
    // After the run's last report: its error, if any, is shown and logged.
    void Ended(const TRunError& error);
    void StateChanged();

    TRunHost host_;
    TProgramRun run_;
    std::unique_ptr<TDocumentCopy> copy_; // the text a run is about to take
    // The run's reports waiting for the log tree, shown now and then.
    std::optional<TLogControl::TBatch> treeLines_;
    // The tab the run took its text from; its editor goes when the tab closes.
    TZemCodeControl* tab_ = nullptr;
    QPointer<TCodeEditor> editor_;
    // How the run about to start begins: to a breakpoint, one element, a line.
    TStep first_ = TStep::Continue;
    int firstLine_ = 0;
    bool paused_ = false;
    // Each run's number tags its report lines; the editors they lead to.
    int runId_ = 0;
    std::map<int, QPointer<TCodeEditor>> runEditors_;
    std::thread saver_; // writes a whole report
};
