#pragma once

// TfmDeveloperZem: the workbench's main window, the last level of the layout
// chain. It owns the workbench (TZemWorkbench: the program object, opened in
// DoCreate and closed in DoDestroy, the module listing and the tasks), the
// code tabs as documents (TDocuments), the run controller (TRunControl), the
// page controllers, the interpreter and the help page; it shows them and binds
// the commands to them, and does the work of none. Its pages: two code tabs
// with the sample programs, "Frames" and, on request, "Help" in the centre;
// "Сообщения", "Логи", "Команды", "Chat" and "Tasks" at the bottom. The modules
// tree on the left lists the family's modules and those of the core service.
//
// Usual use (the program entry): CreateForm<TfmDeveloperZem>(), Initialize,
// show, the event loop, FreeForm. A failure while the program object starts
// ends the creation with an error. Closing runs named steps (the placement,
// the interpreter, then the workbench's): each runs whatever the one before
// did, and a failing step leaves an error line naming it in the log.

#include "fDeveloper.h"
#include "unGuide.h"
#include "unKivControl.h"
#include "unLogControl.h"
#include "unUiGuard.h"
#include "zemWorkbench.h"

#include <QPointer>

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QTimer;
class QToolButton;
class TAIInterpretator;
class TDocuments;
class TEditorView;
class TModulesControl;
class TMemo;
class TOutlineTree;
class TProblemsList;
class TRunControl;

class TfmDeveloperZem : public TfmDeveloperLog {
    Q_OBJECT
public:
    static constexpr const char* Caption = "Zem_Developer";
    static constexpr const char* TextGreeting = "Рад видеть тебя здесь.";
    static constexpr const char* TextDemo =
        "Введите код для выполнения действия \"Получить следующее задание из списка заданий.\"";
    static constexpr const char* GroupEvents = "События";
    static constexpr const char* StepPlacement = "Сохранение положения окна";
    static constexpr const char* StepInterpreter = "Освобождение интерпретатора";
    // The run's commands in "Выполнить", beside Run (F9) and Stop (Shift+F9).
    static constexpr const char* TextStep = "Шаг";
    static constexpr const char* TextRunToCursor = "Выполнить до курсора";
    static constexpr const char* TextBreakpoint = "Точка останова";
    // The bottom and right panels give way before the editor shows fewer
    // lines or columns than these.
    static constexpr int EditorLeastLines = 15;
    static constexpr int EditorLeastColumns = 40;
    // A bottom page brought forward (Alt+1 ..., F9) or with an answer to
    // show grows to this many lines; a taller one stays.
    static constexpr int RunLogLines = 8;
    // Every bottom page shows at least this many lines of its output,
    // whatever the panel's kept height and however small the window.
    static constexpr int PageLeastLines = 3;
    static constexpr const char* StepDocuments = "Сохранение открытых программ";
    // "Вид" lists a key for each bottom page (Alt+1 ...) and Alt+0 for this.
    static constexpr const char* TextEditorPage = "Редактор";
    // Where the inputs' histories are kept, under the window's section.
    static constexpr const char* CommandsHistory = "CommandsHistory";
    static constexpr const char* ChatHistory = "ChatHistory";

    explicit TfmDeveloperZem(QWidget* owner = nullptr);
    ~TfmDeveloperZem() override;

    void DoCreate() override;
    void DoDestroy() override;
    // The events group of the modules tree, after what the tree holds.
    void FillContents() override;
    bool DoInitialize() override;
    // The caption is read and kept without the active tab's name before it;
    // the editors' zoom and wrapping are kept beside it.
    kiv::Result<bool> LoadConfigs(const kiv::Ptr<IXMLNode>& node) override;
    kiv::Result<bool> SaveConfigs(const kiv::Ptr<IXMLNode>& node) override;
    // The title: the active code tab's name and mark before the caption.
    void UpdateTitle();
    // The About box names the program by the caption alone.
    void AboutItemClick() override;

    // The tasks page's line handler: the workbench reports the task and
    // queues it for the core client's inner module. Always -1.
    int AddTask(const std::string& text);
    TAIInterpretator* GetInterpreter();
    // Opens the help tab the first time; later calls do nothing.
    void ShowHelp();
    // F1: the guide's window, made when first needed, shown and brought forward.
    void OpenGuide();
    TGuideWindow* Guide() const { return guide_; }
    QAction* HelpKey() const { return helpKey_; }
    // Shows the memo input dialog of the demo command modally.
    void ShowDemo();
    // F9 and Shift+F9: the run controller runs the active code tab and stops it.
    void RunCurrentCode();
    void StopRun();
    // A run is under way, or its last reports have not reached the log yet.
    bool Running() const;
    // A signal closes the window: modified tabs go to the recovery folder and
    // the close asks nothing.
    void PrepareShutdown();

    // Alt+1 ... Alt+6: the bottom page (its panel shown) with the focus in it.
    void ShowBottomPage(QWidget* page);
    // Alt+0: the focus back in the active code tab's editor.
    void FocusEditor();
    // The bottom panel's height that shows `lines` lines of the page's
    // output (its lists and memos, with the page's input and bars).
    int BottomPanelExtent(const QWidget* page, int lines) const;
    // The least height of the bottom panel: PageLeastLines of every page.
    int BottomPanelLeast() const;
    // The page is in front: a panel showing fewer than RunLogLines of it
    // grows to them for the session (its kept height, what the user dragged,
    // stays as it is).
    void GrowBottomPanel(const QWidget* page);
    // The items of "Вид" that bring a page forward, Alt+1 ... Alt+6 then Alt+0.
    const std::vector<QAction*>& PageItems() const { return pageItems_; }

    // The centre panel's least size: EditorLeastLines and EditorLeastColumns
    // of the code font, with the tabs and the gutter around them.
    QSize EditorLeastSize() const;

    // The lines of the help page, in order.
    static const std::vector<std::string_view>& HelpLines();

    // The Stop command, enabled while a run is under way.
    QAction* StopCommand() const { return stopItem_; }
    // F8, F4 and F5: one element, to the cursor's line, a breakpoint.
    QAction* StepCommand() const { return stepItem_; }
    QAction* RunToCursorCommand() const { return toCursorItem_; }
    QAction* BreakpointCommand() const { return breakpointItem_; }
    // The run's line in the status bar.
    QLabel* RunStatusLabel() const { return runStatus_; }
    TRunControl* RunControl() const { return run_.get(); }

    // Page controllers, owned here; their controls belong to their pages.
    std::unique_ptr<TAIChatControl> ChatControl;
    std::unique_ptr<TAICommandsControl> CommandsControl;
    std::unique_ptr<TAIFramesControl> FramesControl;
    std::unique_ptr<THelpControl> HelpControl; // created by the first ShowHelp
    kiv::Ptr<TAIInterpretator> Interpreter;    // created on first use, disposed at close
    std::unique_ptr<TAITasksControl> TasksControl;
    // The display-free work around the program object (Developer): made with
    // the window, opened in DoCreate, closed in DoDestroy.
    std::unique_ptr<TZemWorkbench> Workbench;
    // The modules tree, the link's state and the "Core" menu over Workbench;
    // made in DoCreate, gone before the workbench.
    std::unique_ptr<TModulesControl> Modules;
    // The editors' zoom, wrapping, place and language views; made before the
    // documents and gone after them, whose signals reach it.
    std::unique_ptr<TEditorView> EditorView;
    // The code tabs (CodeTabs) as documents: files, the modified mark, recovery.
    std::unique_ptr<TDocuments> Documents;
    // Controls and menu items, owned by the window (Qt parents).
    TMemo* GreetingMemo = nullptr;
    QMenu* FileMenu = nullptr;
    QAction* CloseItem = nullptr;
    QAction* CreateItem = nullptr;
    QAction* OpenItem = nullptr;
    QAction* SaveItem = nullptr;
    QAction* DemoItem = nullptr;
    QWidget* ChatPage = nullptr;
    QWidget* TasksPage = nullptr;
    // The active code tab's language views: its problems at the bottom, its
    // outline in the right-hand panel.
    QWidget* ProblemsPage = nullptr;
    TProblemsList* Problems = nullptr; // owned by ProblemsPage
    TOutlineTree* Outline = nullptr;   // owned by ToolsPanel

protected:
    // Asks about modified tabs first; a "Cancel" keeps the window open.
    void closeEvent(QCloseEvent* event) override;

private:
    void Bind(QAction* action, void (TfmDeveloperZem::*handler)());
    void CreateRunCommand();
    void CreateMenus();
    void CreateDocuments();
    // The run controller over the documents, and what it shows through.
    void CreateRun();
    // Opens the workbench and wires the window to its program object: the log
    // tree, the configuration, the log and the error logger; then the placement.
    void OpenProgram();
    void CreatePages();
    void CreatePageKeys();
    // The Commands and Chat inputs' histories, from and into the configuration.
    void LoadHistories();
    void SaveHistories();
    void CreateLinkStatus();
    // The problems' page and the outline, which show the active code tab's.
    void CreateLanguageViews();
    // The run's commands enabled as the run stands.
    void ShowRunState();
    // "Логи" comes forward, and the bottom panel grows to RunLogLines.
    void ShowRunLog();

    // A task's answer that the core gives later goes under its own echo on the
    // Tasks page. Lines only ever go on top, so a line's place counted from the
    // bottom stays until a line is put under it: one entry per task waiting
    // for its answer, oldest first (the core answers in order).
    void TaskAnswered(const std::vector<std::string>& lines);
    std::deque<int> pendingAnswers_; // the echoes' places from the bottom
    bool handlingTask_ = false;      // a line of the Tasks page is being handled
    bool answeredNow_ = false;       // and its answer came at once

    std::unique_ptr<TRunControl> run_;
    std::vector<QAction*> pageItems_;
    QAction* helpKey_ = nullptr;
    QPointer<TGuideWindow> guide_;
    QToolButton* runButton_ = nullptr; // where the run command shows: the top panel
    QAction* stopItem_ = nullptr;
    QToolButton* stopButton_ = nullptr;
    QAction* stepItem_ = nullptr;
    QAction* toCursorItem_ = nullptr;
    QAction* breakpointItem_ = nullptr;
    QLabel* runStatus_ = nullptr;          // in the status bar, beside the link's state
    kiv::ui::TErrorLogger previousLogger_; // restored when the window closes
    bool loggerInstalled_ = false;
    QString caption_; // Caption, or the one the configuration keeps
};
