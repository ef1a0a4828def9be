// The window's part in a run: the commands and keys it binds to the run
// controller (TRunControl), the host it gives it, and their state. What a run
// does is decided below the window (execution/aiProgramRun).

#include "zemfDeveloper.h"

#include "aiInterpretator.h"
#include "fDialog.h"
#include "unAnnounce.h"
#include "unModulesControl.h"
#include "unRunControl.h"

#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

namespace {

// A tool button's tip says its key: "Run (F9)".
void NameKeyInTip(QAction* action) {
    const QString keys = action->shortcut().toString(QKeySequence::NativeText);
    action->setToolTip(keys.isEmpty() ? action->text()
                                      : QStringLiteral("%1 (%2)").arg(action->text(), keys));
}

} // namespace

void TfmDeveloperZem::CreateRunCommand() {
    // The run command is in no menu: F9 anywhere in the window and a button on
    // the top panel run the active code tab.
    if (!RunItem) {
        RunItem = new QAction(QStringLiteral("Run"), this);
        RunItem->setShortcut(QKeySequence(Qt::Key_F9));
        RunItem->setShortcutContext(Qt::WindowShortcut);
        addAction(RunItem);
    }
    Bind(RunItem, &TfmDeveloperZem::RunCurrentCode);
    runButton_ = new QToolButton(ButtonsPanel);
    NameKeyInTip(RunItem);
    runButton_->setDefaultAction(RunItem);
    runButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ButtonsPanel->Align()->AddWidget(runButton_, TAlign::Left, 60);
    // Stop, beside it, ends a run under way (Shift+F9).
    stopItem_ = new QAction(QStringLiteral("Stop"), this);
    stopItem_->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F9));
    stopItem_->setShortcutContext(Qt::WindowShortcut);
    stopItem_->setEnabled(false);
    addAction(stopItem_);
    Bind(stopItem_, &TfmDeveloperZem::StopRun);
    stopButton_ = new QToolButton(ButtonsPanel);
    NameKeyInTip(stopItem_);
    stopButton_->setDefaultAction(stopItem_);
    stopButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ButtonsPanel->Align()->AddWidget(stopButton_, TAlign::Left, 60);
    // Stepping: each key anywhere in the window, and in "Выполнить".
    auto command = [this](const char* text, QKeySequence keys, void (TRunControl::*handler)()) {
        auto* action = new QAction(QString::fromUtf8(text), this);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        connect(action, &QAction::triggered, this,
                [this, handler] { kiv::ui::Guarded(this, [&] { ((*run_).*handler)(); }); });
        return action;
    };
    stepItem_ = command(TextStep, QKeySequence(Qt::Key_F8), &TRunControl::Step);
    toCursorItem_ = command(TextRunToCursor, QKeySequence(Qt::Key_F4), &TRunControl::RunToCursor);
    breakpointItem_ =
        command(TextBreakpoint, QKeySequence(Qt::Key_F5), &TRunControl::ToggleBreakpoint);
}

void TfmDeveloperZem::CreateRun() {
    TRunHost run;
    run.Window = this;
    run.Documents = Documents.get();
    run.Interpreter = [this] { return GetInterpreter(); };
    run.Report = [this](const TProgramRun::TReport& report) {
        (void)PutShownText(report.Category, report.Type, report.Text);
    };
    run.LogTree = LogTreeControl.get();
    run.ShowLog = [this] { ShowRunLog(); };
    run.Status = [this](const QString& text) { kiv::ui::Announce(runStatus_, text); };
    run.Progress = [this](double share) {
        // The modules refresh moves the same bar while it waits.
        if (Modules->ShowsProgress())
            return;
        ProgressBar->setValue(share < 0 ? 0 : static_cast<int>(share * ProgressBar->maximum()));
    };
    run.OnStateChanged = [this] { ShowRunState(); };
    run_ = std::make_unique<TRunControl>(std::move(run));
}

void TfmDeveloperZem::ShowRunState() {
    const bool running = run_ && run_->Running();
    const bool paused = run_ && run_->Paused();
    RunItem->setEnabled(!running || paused);
    stopItem_->setEnabled(running);
    stepItem_->setEnabled(!running || paused);
    toCursorItem_->setEnabled(!running || paused);
}

void TfmDeveloperZem::RunCurrentCode() {
    run_->Run();
}

void TfmDeveloperZem::StopRun() {
    run_->Stop();
}

bool TfmDeveloperZem::Running() const {
    return run_ && run_->Running();
}

TAIInterpretator* TfmDeveloperZem::GetInterpreter() {
    if (!Interpreter) {
        Interpreter = kiv::Make<TAIInterpretator>();
        Interpreter->OnMessage = MessageCallback();
        QPointer<TfmDeveloperZem> self(this);
        Interpreter->OnShowText = [self](const std::string& text) {
            if (!self)
                return;
            // A non-modal memo dialog that goes away when it is closed.
            auto* dialog = CreateForm<TfmDialogMemo>(self.data());
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->Initialize();
            dialog->AddLine(text);
            dialog->show();
        };
    }
    return Interpreter.get();
}
