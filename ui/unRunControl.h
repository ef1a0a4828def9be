#pragma once

// The window's run of a program: F9 runs the active code tab, Shift+F9 stops
// the run. The text is taken from the tab (copied a slice at a time when it
// was edited, so a huge one does not hold the window), walked on a worker,
// and its reports handed to the window's log a slice at a time; the log tree
// shows them now and then. A run that fails because the program is not
// well-formed leads the cursor to the place.
//
// Usual use (the window): construct with the host, bind Run, Stop and the
// keys to it, FinishNow among the closing steps.

#include "aiProgramRun.h"
#include "unLogControl.h"

#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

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
    // A run began or ended: the window enables its commands.
    std::function<void(bool running)> OnRunning;
};

class TRunControl : public QObject {
public:
    explicit TRunControl(TRunHost host);
    ~TRunControl() override;

    // Runs the program of the active code tab; nothing on any other tab, nor
    // while a run is under way.
    void Run();
    // Ends the run under way early; the log then says that it was stopped.
    void Stop();
    // A run is under way, or its last reports have not reached the log yet.
    bool Running() const { return run_.Busy(); }
    // Ends a run under way at once (the window closes), its reports logged.
    void FinishNow();

private:
    void CopyText();
    void Start(TProgramSource source);
    void DropCopy();
    void PostDelivery();
    void Deliver();
    // After the run's last report: its error, if any, is shown and logged.
    void Ended(const std::string& error);
    void SetRunning(bool running);

    TRunHost host_;
    TProgramRun run_;
    std::unique_ptr<TDocumentCopy> copy_; // the text a run is about to take
    bool editorWasReadOnly_ = false;
    // The run's reports waiting for the log tree, shown now and then.
    std::optional<TLogControl::TBatch> treeLines_;
    // The tab the run took its text from; its editor goes when the tab closes.
    TZemCodeControl* tab_ = nullptr;
    QPointer<QPlainTextEdit> editor_;
};
