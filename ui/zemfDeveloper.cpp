/*
 * Builds the workbench's main window on the log form. DoCreate makes the modules control, menus,
 * status, documents and editor view, opens the program object through the workbench, then the
 * bottom and centre pages. The workbench's callbacks, the swapped-in error logger and the FormMain
 * node Configs tie the window to the program object, and caption_ is the title that the documents
 * decorate. DoDestroy runs the closing steps once, in order: documents, placement, interpreter,
 * then the workbench's own. Task answers from the workbench are placed under their echoes on the
 * tasks page.
 */
#include "zemfDeveloper.h"

#include "aiInterpretator.h"
#include "fAbout.h"
#include "fDialog.h"
#include "unAnnounce.h"
#include "unDocuments.h"
#include "unEditorView.h"
#include "unFormat.h"
#include "unKivControl.h"
#include "unLanguageClient.h"
#include "unMemo.h"
#include "unModulesControl.h"
#include "unRunControl.h"
#include "unXml3.h"
#include "zemProgramDeveloper.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <string_view>

TfmDeveloperZem::TfmDeveloperZem(QWidget* owner)
    : TfmDeveloperLog(owner), Workbench(std::make_unique<TZemWorkbench>()),
      caption_(QString::fromLatin1(Caption)) {
}

TfmDeveloperZem::~TfmDeveloperZem() {
    // A run still under way ends before the window's parts go.
    run_.reset();
    // A workbench still open (DoDestroy never ran) closes into its own log,
    // not into a window that is going.
    Workbench->OnMessage = nullptr;
    // The callbacks capture this window, so they are cleared before its members go; the logger is
    // put back only if DoDestroy has not already done so.
    Workbench->OnModules = nullptr;
    Workbench->OnChanged = nullptr;
    if (loggerInstalled_)
        kiv::ui::SetErrorLogger(std::move(previousLogger_));
}

// Each menu action runs its handler inside kiv::ui::Guarded for this window, as the other handlers
// here do.
void TfmDeveloperZem::Bind(QAction* action, void (TfmDeveloperZem::*handler)()) {
    connect(action, &QAction::triggered, this,
            [this, handler] { kiv::ui::Guarded(this, [&] { (this->*handler)(); }); });
}

void TfmDeveloperZem::DoCreate() {
    TfmDeveloperLog::DoCreate();
    setWindowTitle(caption_);
    // Made first: CreateMenus takes the modules' menu and CoreMenu from it, and CreateLinkStatus
    // its status parts.
    Modules = std::make_unique<TModulesControl>(this, *Workbench, ObjectTree, ProgressBar);
    connect(RefreshItem, &QAction::triggered, this,
            [this] { kiv::ui::Guarded(this, [this] { Modules->Refresh(); }); });
    CreateRunCommand();
    // Before CreateDocuments, which hands FileMenu and its four items to the documents.
    CreateMenus();
    CreateLinkStatus();
    CreateDocuments();
    EditorView->CreateItems();

    // The documents' Notice callback writes here; it checks for null because the documents exist
    // before this memo does.
    GreetingMemo = new TMemo(MessagesPage);
    TAlignLayout::Of(MessagesPage)->AddWidget(GreetingMemo, TAlign::Client);
    GreetingMemo->AddLine(TextGreeting);
    GreetingMemo->setReadOnly(true); // selectable and copyable, not for typing
    GreetingMemo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    GreetingMemo->setAccessibleName(QStringLiteral("Сообщения"));

    Align()->SetGivesWay(MessagesPanel, true);
    Align()->SetGivesWay(ToolsPanel, true);
    Align()->SetLeast(MessagesPanel, [this] { return BottomPanelLeast(); });
    Align()->ClientMinimum = [this] { return EditorLeastSize(); };

    // OpenProgram sets ConfigDocument and Configs: before it the documents' ConfigRoot answers an
    // empty pointer, and CreatePages needs Configs for the histories.
    OpenProgram();
    Documents->Restore();
    CreatePages();
    // Tab goes as the eye does: the buttons, the modules, the code, the
    // outline, the pages below.
    QWidget* order[] = {runButton_,  stopButton_, ObjectTree, ObjectProperties,
                        CentrePages, Outline,     BottomPages};
    // Chains each pair, so focus runs from runButton_ through to BottomPages; Outline exists only
    // once CreatePages has made the language views.
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    Modules->Refresh();
}

void TfmDeveloperZem::CreateDocuments() {
    TDocumentsHost documents;
    documents.Window = this;
    documents.Pages = CentrePages;
    // Every code tab is a centre page of kind PageKindCode with the caption the documents choose.
    documents.AddPage = [this](const std::string& caption) {
        return AddCentrePage(PageKindCode, caption);
    };
    documents.Message = [this](TMessageType type, const std::string& format,
                               const kiv::FormatArgs& args) {
        MessageW(mcGeneral, type, format, args);
    };
    documents.Notice = [this](const std::string& line) {
        if (GreetingMemo)
            GreetingMemo->AddLine(line);
    };
    documents.ConfigRoot = [this] {
        // An empty pointer until OpenProgram has set ConfigDocument.
        return ConfigDocument ? ConfigDocument->DocumentElement() : kiv::Ptr<IXMLNode>();
    };
    documents.TitleChanged = [this] { UpdateTitle(); };
    documents.Status = StatusBar;
    documents.FileMenu = FileMenu;
    documents.CreateItem = CreateItem;
    documents.OpenItem = OpenItem;
    documents.SaveItem = SaveItem;
    documents.CloseItem = CloseItem;
    documents.TabCreated = [this](TZemCodeControl* tab) { EditorView->TabCreated(tab); };
    // The host is moved in; its callbacks capture this window.
    Documents = std::make_unique<TDocuments>(std::move(documents));
    TEditorViewHost view;
    view.Window = this;
    view.ViewMenu = ViewMenu;
    view.Status = StatusBar;
    view.Pages = CentrePages;
    // The editor view keeps a plain pointer to the documents made just above.
    view.Documents = Documents.get();
    view.Realign = [this] { Align()->Realign(); };
    view.Grow = [this](const QWidget* page) { GrowBottomPanel(page); };
    // A problem the caret comes to is said, unless a run speaks there.
    view.SayProblem = [this](const QString& problem) {
        if (!Running())
            kiv::ui::Announce(runStatus_, problem);
    };
    EditorView = std::make_unique<TEditorView>(std::move(view));
    Documents->CreateMenuItems();
    CreateRun();
}

void TfmDeveloperZem::CreateMenus() {
    InsertMenu(MainMenu, 1, Modules->CreateMenu(MainMenu));
    FileMenu = new QMenu(QStringLiteral("File"), MainMenu);
    CreateItem = FileMenu->addAction(QStringLiteral("Create"));
    OpenItem = FileMenu->addAction(QStringLiteral("Open"));
    SaveItem = FileMenu->addAction(QStringLiteral("Save"));
    CloseItem = FileMenu->addAction(QStringLiteral("Close"));
    InsertMenu(MainMenu, 0, FileMenu);
    DemoItem = RunMenu->addAction(QStringLiteral("Demo"));
    Bind(DemoItem, &TfmDeveloperZem::ShowDemo);
    RunMenu->addSeparator();
    RunMenu->addActions({RunItem, stepItem_, toCursorItem_, stopItem_, breakpointItem_});
    // Alt and the underlined letter open a menu.
    const std::pair<QMenu*, const char*> titles[] = {{FileMenu, "&File"},
                                                     {ViewMenu, "&Вид"},
                                                     {Modules->CoreMenu, "&Core"},
                                                     {RunMenu, "В&ыполнить"},
                                                     {HelpMenu, "&?"}};
    // fromUtf8 because some titles are Cyrillic literals.
    for (const auto& [menu, title] : titles)
        menu->setTitle(QString::fromUtf8(title));
    // HelpItem may be null, and then only F1 below gives help.
    if (HelpItem)
        Bind(HelpItem, &TfmDeveloperZem::ShowHelp);
    // F1 opens the guide; "Помощь" keeps its page.
    helpKey_ = new QAction(this);
    helpKey_->setShortcut(QKeySequence(Qt::Key_F1));
    // WindowShortcut: F1 works anywhere in the main window, not only in the focused widget.
    helpKey_->setShortcutContext(Qt::WindowShortcut);
    addAction(helpKey_);
    Bind(helpKey_, &TfmDeveloperZem::OpenGuide);
}

void TfmDeveloperZem::CreateLinkStatus() {
    Modules->CreateStatus(StatusBar);
    runStatus_ = new QLabel(StatusBar);
    runStatus_->setAccessibleDescription(QStringLiteral("Run and answers"));
    // Stretch 1: the run status label takes the spare width of the status bar.
    StatusBar->addWidget(runStatus_, 1);
}

void TfmDeveloperZem::CreateLanguageViews() {
    ProblemsPage = AddBottomPage(PageKindTool, "Problems");
    Problems = new TProblemsList(ProblemsPage);
    Problems->setAccessibleName(QStringLiteral("Problems"));
    TAlignLayout::Of(ProblemsPage)->AddWidget(Problems, TAlign::Client);
    Outline = new TOutlineTree(ToolsPanel);
    Outline->setAccessibleName(QStringLiteral("Outline"));
    ToolsPanel->Align()->AddWidget(Outline, TAlign::Client);
    // The editor view fills the problems list and the outline for the current tab.
    EditorView->ShowLanguageIn(ProblemsPage, Problems, Outline);
}

kiv::Result<bool> TfmDeveloperZem::LoadConfigs(const kiv::Ptr<IXMLNode>& node) {
    setWindowTitle(caption_); // what stays when the configuration has none
    // When the base class's loading answers false, the editor view's settings are not read.
    kiv::Result<bool> result = kiv::SafeCall([&] {
        if (!TfmDeveloperLog::LoadConfigs(node).get())
            return false;
        if (EditorView)
            EditorView->Load(node ? node : Configs);
        return true;
    });
    // The title the configuration set, or the plain caption set above when it had none, becomes
    // caption_; UpdateTitle then adds the documents' part.
    caption_ = windowTitle();
    UpdateTitle();
    return result;
}

kiv::Result<bool> TfmDeveloperZem::SaveConfigs(const kiv::Ptr<IXMLNode>& node) {
    setWindowTitle(caption_); // written as the caption
    kiv::Result<bool> result = kiv::SafeCall([&] {
        if (!TfmDeveloperLog::SaveConfigs(node).get())
            return false;
        if (EditorView)
            EditorView->Save(node ? node : Configs);
        return true;
    });
    // The documents' part goes back on the title after the plain caption was saved.
    UpdateTitle();
    return result;
}

void TfmDeveloperZem::OpenProgram() {
    Workbench->OnMessage = MessageCallback();
    Workbench->OnModules = [this](const std::vector<TItem>& items) { Modules->Arrived(items); };
    Workbench->OnChanged = [this] { Modules->ShowLinkState(); };
    // The callbacks are set before Open, so what happens while opening already reaches the window.
    Workbench->Open();
    TZemProgramDeveloper& program = *Workbench->Developer;
    program.LogDocuments->AddDocument(kiv::Ptr<ILogDocument>(LogTreeControl)).get();
    // What the program says on standard error (a configuration not saved at
    // close) is shown in a box too while the window is there.
    program.OnUserNotice = [](const std::string& text) { kiv::ui::ShowErrorBox(nullptr, text); };

    ConfigDocument = program.ConfigDocument;
    // Found or added, so Configs is never missing once the program is open.
    Configs = TKivXmlNode::FindOrAddChild(ConfigDocument->DocumentElement(), "FormMain");
    Log = kiv::Ptr<ILogNode>(program.LogDocuments);
    // Errors of event handlers go to the program's log from now on.
    previousLogger_ = kiv::ui::SetErrorLogger(
        [this](const std::string& text) { MessageW(mcGeneral, mtError, "%s", {text}); });
    loggerInstalled_ = true;
    LoadConfigs({}).get();
}

void TfmDeveloperZem::CreatePages() {
    ChatPage = AddBottomPage(PageKindTool, "Chat");
    ChatControl = std::make_unique<TAIChatControl>(ChatPage);
    ChatControl->OnMessage = MessageCallback(); // a cut paste is reported
    ChatControl->Build().get();

    TasksPage = AddBottomPage(PageKindTool, "Tasks");
    TasksControl = std::make_unique<TAITasksControl>(TasksPage);
    // AddTask may answer at once: TaskAnswered sees handlingTask_ and sets answeredNow_, and
    // nothing is queued. Otherwise the number of lines under the echo is queued, e.g. 3 when the
    // page held 3 lines before the echo went on top.
    TasksControl->OnLine = [this](const std::string& text, std::int32_t) {
        // Once on top, the echo has as many lines under it as the page has now.
        const int echo = TasksControl->OutputMemo ? TasksControl->OutputMemo->LineCount() : 0;
        handlingTask_ = true;
        answeredNow_ = false;
        const int result = AddTask(text);
        handlingTask_ = false;
        if (!answeredNow_)
            pendingAnswers_.push_back(echo);
        return result;
    };
    Workbench->OnTaskOutcome = [this](const std::vector<std::string>& lines) {
        TaskAnswered(lines);
    };
    TasksControl->OnMessage = MessageCallback();
    TasksControl->Build().get();
    TasksControl->Attach();

    // CommandsPage is not made here; only the chat and tasks pages are added.
    CommandsControl = std::make_unique<TAICommandsControl>(CommandsPage);
    CommandsControl->OnMessage = MessageCallback();
    CommandsControl->Build().get();

    FramesControl = std::make_unique<TAIFramesControl>(AddCentrePage(PageKindTool, "Frames"));
    FramesControl->BuildTree().get();
    FramesControl->Tree->setAccessibleName(QStringLiteral("Frames"));
    FramesControl->Memo->setAccessibleName(QStringLiteral("Frame's description"));
    // Each console page's input and output, named after its page.
    const std::pair<TMessagesMemoControl*, QWidget*> consoles[] = {
        {ChatControl.get(), ChatPage},
        {TasksControl.get(), TasksPage},
        {CommandsControl.get(), CommandsPage}};
    for (const auto& [control, page] : consoles) {
        // The tab's caption names the memos, e.g. "Chat: input" and "Chat: answers".
        const QString caption = BottomPages->tabText(BottomPages->indexOf(page));
        control->InputMemo->setAccessibleName(caption + QStringLiteral(": input"));
        control->OutputMemo->setAccessibleName(caption + QStringLiteral(": answers"));
    }
    TasksControl->TasksView->setAccessibleName(QStringLiteral("Tasks: list"));
    // After the controls, since LoadHistories sets their History; after EditorView, which the
    // language views need.
    CreateLanguageViews();
    LoadHistories();
    CreatePageKeys();
}

void TfmDeveloperZem::LoadHistories() {
    const std::pair<TMessagesMemoControl*, const char*> inputs[] = {
        {CommandsControl.get(), CommandsHistory}, {ChatControl.get(), ChatHistory}};
    for (const auto& [control, name] : inputs) {
        control->History = std::make_unique<TInputHistory>();
        // Each control gets a fresh history; without Configs or the element, Load gets an empty
        // pointer.
        control->History->Load(Configs ? Configs->FindElement(name) : kiv::Ptr<IXMLNode>());
    }
}

void TfmDeveloperZem::SaveHistories() {
    const std::pair<TMessagesMemoControl*, const char*> inputs[] = {
        {CommandsControl.get(), CommandsHistory}, {ChatControl.get(), ChatHistory}};
    for (const auto& [control, name] : inputs)
        if (control && control->History && Configs)
            control->History->Save(TKivXmlNode::FindOrAddChild(Configs, name));
}

void TfmDeveloperZem::DoDestroy() {
    // Runs once; a second call returns at once.
    if (Destroyed())
        return;
    std::vector<TZemStep> steps = {
        {StepDocuments,
         [this] {
             if (Documents)
                 Documents->Finish();
         }},
        {StepPlacement,
         [this] {
             SaveHistories();
             SaveConfigs({}).get();
         }},
        {StepInterpreter,
         [this] {
             if (run_)
                 run_->FinishNow();
             // Forgotten even when its disposal fails.
             kiv::Ptr<TAIInterpretator> interpreter = std::move(Interpreter);
             Interpreter.reset();
             if (interpreter)
                 interpreter->Dispose();
         }},
    };
    if (Workbench) {
        // The workbench's close steps follow the window's three: the tabs are finished, and the
        // histories and configuration saved, before the program object closes.
        std::vector<TZemStep> closing = Workbench->CloseSteps();
        steps.insert(steps.end(), std::make_move_iterator(closing.begin()),
                     std::make_move_iterator(closing.end()));
    }
    RunSteps(steps, MessageCallback());
    steps.clear(); // the program object goes here, before the window's own parts
    if (loggerInstalled_) {
        // Cleared so that the destructor does not put the logger back a second time.
        kiv::ui::SetErrorLogger(std::move(previousLogger_));
        loggerInstalled_ = false;
    }
    TfmDeveloperLog::DoDestroy();
}

void TfmDeveloperZem::closeEvent(QCloseEvent* event) {
    bool close = true;
    // QueryClose may ask about unsaved tabs and refuse. If it throws before answering, close stays
    // true and the window still closes.
    kiv::ui::Guarded(this, [&] { close = !Documents || Documents->QueryClose(); });
    if (!close) {
        event->ignore();
        return;
    }
    TfmDeveloperLog::closeEvent(event);
}

void TfmDeveloperZem::PrepareShutdown() {
    // After this QueryClose asks nothing, and the modified tabs go to the recovery folder.
    if (Documents)
        Documents->PrepareShutdown();
}

void TfmDeveloperZem::FillContents() {
    // The events group goes in before the base class's own contents.
    auto* events = new QTreeWidgetItem(QStringList(QString::fromUtf8(GroupEvents)));
    ObjectTree->addTopLevelItem(events);
    for (const char* name : {"Старт программы", "Успешный старт программы"})
        events->addChild(new QTreeWidgetItem(QStringList(QString::fromUtf8(name))));
    TfmDeveloperLog::FillContents();
}

void TfmDeveloperZem::UpdateTitle() {
    // The documents build the title from caption_, e.g. adding the active tab's file.
    setWindowTitle(Documents ? Documents->WindowTitle(caption_) : caption_);
}

void TfmDeveloperZem::AboutItemClick() {
    TfmAbout box(this);
    // The application icon at 32 by 32 pixels.
    box.Image1->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    box.lbName->setText(caption_);
    box.exec();
}

bool TfmDeveloperZem::DoInitialize() {
    // FillContents runs whatever the base class answers; that answer is passed on.
    const bool result = TfmDeveloperLog::DoInitialize();
    FillContents();
    return result;
}

int TfmDeveloperZem::AddTask(const std::string& text) {
    return Workbench->AddTask(text);
}

void TfmDeveloperZem::TaskAnswered(const std::vector<std::string>& lines) {
    TMemo* memo = TasksControl ? TasksControl->OutputMemo : nullptr;
    if (!memo)
        return;
    const int count = static_cast<int>(lines.size());
    // Told while the line is handled, before its echo goes on top: the answer
    // shows under the echo.
    if (handlingTask_ || pendingAnswers_.empty()) {
        answeredNow_ = handlingTask_;
        for (auto line = lines.rbegin(); line != lines.rend(); ++line)
            memo->InsertLine(0, *line);
    } else {
        // The echo sits above the lines counted when it went on top. With 6 lines now and 3
        // counted, echo = 6-1-3 = 2, and the answer goes in from 3.
        const int echo = memo->LineCount() - 1 - pendingAnswers_.front();
        pendingAnswers_.pop_front();
        const int at = std::clamp(echo + 1, 0, memo->LineCount());
        for (int i = 0; i < count; ++i)
            memo->InsertLine(at + i, lines[static_cast<std::size_t>(i)]);
        // The echoes still waiting are above the new lines.
        for (int& place : pendingAnswers_)
            place += count;
    }
    GrowBottomPanel(TasksPage);
    if (!lines.empty() && !Running())
        kiv::ui::Announce(runStatus_, QString::fromStdString(lines.front()));
}

void TfmDeveloperZem::OpenGuide() {
    // Made once and then reused; each call shows it, raises it and gives it focus.
    if (!guide_)
        guide_ = new TGuideWindow(this);
    guide_->show();
    guide_->raise();
    guide_->activateWindow();
    guide_->setFocus();
}

void TfmDeveloperZem::ShowHelp() {
    // Once the help page exists, a second call returns without switching to it.
    if (HelpControl)
        return;
    QWidget* page = AddCentrePage(PageKindTool, "Help");
    CentrePages->setCurrentWidget(page);
    HelpControl = std::make_unique<THelpControl>(page);
    HelpControl->Build().get();
    for (std::string_view line : HelpLines())
        HelpControl->Memo->AddLine(std::string(line));
}

void TfmDeveloperZem::ShowDemo() {
    auto* dialog = CreateForm<TfmDialogMemoInput>(this);
    try {
        dialog->Initialize();
        dialog->AddLine(TextDemo);
        dialog->ShowModal();
    } catch (...) {
        dialog->FreeForm();
        throw;
    }
    dialog->FreeForm();
}
