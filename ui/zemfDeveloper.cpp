#include "zemfDeveloper.h"

#include "aiInterpretator.h"
#include "fAbout.h"
#include "fDialog.h"
#include "unCodeEditor.h"
#include "unDocuments.h"
#include "unFormat.h"
#include "unKivControl.h"
#include "unLanguageClient.h"
#include "unMemo.h"
#include "unRunControl.h"
#include "unXml3.h"
#include "zemProgramDeveloper.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextDocument>
#include <QTimer>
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
    Workbench->OnModules = nullptr;
    Workbench->OnChanged = nullptr;
    if (loggerInstalled_)
        kiv::ui::SetErrorLogger(std::move(previousLogger_));
}

void TfmDeveloperZem::Bind(QAction* action, void (TfmDeveloperZem::*handler)()) {
    connect(action, &QAction::triggered, this,
            [this, handler] { kiv::ui::Guarded(this, [&] { (this->*handler)(); }); });
}

void TfmDeveloperZem::DoCreate() {
    TfmDeveloperLog::DoCreate();
    setWindowTitle(caption_);
    Bind(RefreshItem, &TfmDeveloperZem::RefreshModules);
    CreateRunCommand();
    CreateMenus();
    CreateLinkStatus();
    CreateDocuments();
    CreateEditorView();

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

    OpenProgram();
    Documents->Restore();
    CreatePages();
    // Tab goes as the eye does: the buttons, the modules, the code, the
    // outline, the pages below.
    QWidget* order[] = {runButton_,  stopButton_, ObjectTree, ObjectProperties,
                        CentrePages, Outline,     BottomPages};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    RefreshModules();
}

namespace {

// A status field's new text is said by a screen reader: the field tells it
// as an announcement where Qt has one, and as a change of its name.
void Announce(QLabel* field, const QString& text) {
    if (!field || field->text() == text)
        return;
    field->setText(text);
    QAccessibleEvent changed(field, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    if (!text.isEmpty()) {
        QAccessibleAnnouncementEvent announcement(field, text);
        QAccessible::updateAccessibility(&announcement);
    }
#endif
}

// The problems the editor marks at its caret, as their tooltips say them.
QString ProblemAtCaret(const TCodeEditor* editor) {
    const int at = editor->textCursor().position();
    QStringList lines;
    for (const TCodeEditor::TDiagnosticMark& mark : editor->Diagnostics()) {
        if (mark.Begin > at)
            break;
        if (std::max(mark.End, mark.Begin + 1) >= at)
            lines.append(mark.Text);
    }
    return lines.join(QLatin1Char(' '));
}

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

void TfmDeveloperZem::CreateDocuments() {
    TDocumentsHost documents;
    documents.Window = this;
    documents.Pages = CentrePages;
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
        return ConfigDocument ? ConfigDocument->DocumentElement() : kiv::Ptr<IXMLNode>();
    };
    documents.TitleChanged = [this] { UpdateTitle(); };
    documents.Status = StatusBar;
    documents.FileMenu = FileMenu;
    documents.CreateItem = CreateItem;
    documents.OpenItem = OpenItem;
    documents.SaveItem = SaveItem;
    documents.CloseItem = CloseItem;
    documents.TabCreated = [this](TZemCodeControl* tab) { EditorTabCreated(tab); };
    Documents = std::make_unique<TDocuments>(std::move(documents));
    Documents->CreateMenuItems();

    TRunHost run;
    run.Window = this;
    run.Documents = Documents.get();
    run.Interpreter = [this] { return GetInterpreter(); };
    run.Report = [this](const TProgramRun::TReport& report) {
        (void)PutShownText(report.Category, report.Type, report.Text);
    };
    run.LogTree = LogTreeControl.get();
    run.ShowLog = [this] { ShowRunLog(); };
    run.Status = [this](const QString& text) { Announce(runStatus_, text); };
    run.Progress = [this](double share) {
        // The modules refresh moves the same bar while it waits.
        if (progressTimer_ && progressTimer_->isActive())
            return;
        ProgressBar->setValue(share < 0 ? 0 : static_cast<int>(share * ProgressBar->maximum()));
    };
    run.OnStateChanged = [this] { ShowRunState(); };
    run_ = std::make_unique<TRunControl>(std::move(run));
}

QSize TfmDeveloperZem::EditorLeastSize() const {
    const TZemCodeControl* tab = Documents ? Documents->CurrentCodeTab() : nullptr;
    if (!tab && Documents && !Documents->CodeTabs.empty())
        tab = Documents->CodeTabs.front().get();
    const TCodeEditor* editor = tab ? tab->Memo : nullptr;
    const QFontMetrics metrics =
        editor ? editor->fontMetrics()
               : QFontMetrics(QFont(QString::fromLatin1(TZemCodeControl::CodeFont)));
    // What lies around the text: measured off the editor in view (frames, the
    // tabs, the gutter, bars shown under it), else a guess.
    int aroundHeight = CentrePages->tabBar()->sizeHint().height() + 40;
    int aroundWidth = 60;
    if (editor && editor->isVisible()) {
        const int margins = 2 * static_cast<int>(editor->document()->documentMargin());
        aroundHeight =
            std::max(aroundHeight, CentrePanel->height() - editor->viewport()->height() + margins);
        aroundWidth =
            std::max(aroundWidth, CentrePanel->width() - editor->viewport()->width() + margins);
    }
    return {metrics.horizontalAdvance(QLatin1Char('m')) * EditorLeastColumns + aroundWidth,
            metrics.lineSpacing() * EditorLeastLines + aroundHeight};
}

void TfmDeveloperZem::ShowRunState() {
    const bool running = run_ && run_->Running();
    const bool paused = run_ && run_->Paused();
    RunItem->setEnabled(!running || paused);
    stopItem_->setEnabled(running);
    stepItem_->setEnabled(!running || paused);
    toCursorItem_->setEnabled(!running || paused);
}

void TfmDeveloperZem::ShowRunLog() {
    BottomPages->setCurrentWidget(LogsPage);
    if (!MessagesPanel->isVisible()) {
        MessagesPanel->setVisible(true);
        Align()->Realign();
    }
    GrowBottomPanel(LogsPage);
}

int TfmDeveloperZem::BottomPanelExtent(const QWidget* page, int lines) const {
    // Around the page: the panel's frame, the tabs and the page control's
    // frame; measured off the page in view once it is laid out.
    const QWidget* shown = BottomPages->currentWidget();
    int around = BottomPages->tabBar()->sizeHint().height() + 2 * MessagesPanel->frameWidth() + 4;
    if (shown && shown->isVisible() && shown->height() > 0)
        around = std::max(around, MessagesPanel->height() - shown->height());
    auto bar = [](const QWidget* widget) {
        return widget && !widget->isHidden() ? widget->sizeHint().height() : 0;
    };
    auto console = [&](const TMessagesMemoControl* control) {
        return control && control->OutputMemo
                   ? TMessagesMemoControl::InputHeight + LinesExtent(control->OutputMemo, lines)
                   : 0;
    };
    int inside = 0;
    if (page == MessagesPage && GreetingMemo)
        inside = bar(MessagesBar) + LinesExtent(GreetingMemo, lines);
    else if (page == LogsPage && LogTreeControl && LogTreeControl->Tree)
        inside = bar(LogTreeControl->Bar) + LinesExtent(LogTreeControl->Tree, lines);
    else if (page == CommandsPage)
        inside = console(CommandsControl.get());
    else if (page == ChatPage)
        inside = console(ChatControl.get());
    else if (page == TasksPage && TasksControl && TasksControl->TasksView)
        inside =
            std::max(console(TasksControl.get()), TMessagesMemoControl::InputHeight +
                                                      LinesExtent(TasksControl->TasksView, lines));
    else if (page == ProblemsPage && Problems)
        inside = LinesExtent(Problems, lines);
    return around + inside;
}

int TfmDeveloperZem::BottomPanelLeast() const {
    int least = 0;
    for (int i = 0; i < BottomPages->count(); ++i)
        least = std::max(least, BottomPanelExtent(BottomPages->widget(i), PageLeastLines));
    return least;
}

void TfmDeveloperZem::GrowBottomPanel(const QWidget* page) {
    if (MessagesPanel->isHidden() || BottomPages->currentWidget() != page)
        return;
    const int wanted = BottomPanelExtent(page, RunLogLines);
    if (Align()->ShownExtent(MessagesPanel) >= wanted)
        return;
    Align()->Hold(MessagesPanel, wanted);
    Align()->Realign();
}

void TfmDeveloperZem::CreateMenus() {
    CoreMenu = new QMenu(QStringLiteral("Core"), MainMenu);
    ConnectItem = CoreMenu->addAction(QStringLiteral("Connect"));
    DisconnectItem = CoreMenu->addAction(QStringLiteral("Disconnect"));
    InsertMenu(MainMenu, 1, CoreMenu);
    Bind(ConnectItem, &TfmDeveloperZem::ConnectCore);
    Bind(DisconnectItem, &TfmDeveloperZem::DisconnectCore);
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
                                                     {CoreMenu, "&Core"},
                                                     {RunMenu, "В&ыполнить"},
                                                     {HelpMenu, "&?"}};
    for (const auto& [menu, title] : titles)
        menu->setTitle(QString::fromUtf8(title));
    if (HelpItem)
        Bind(HelpItem, &TfmDeveloperZem::ShowHelp);
    // F1 opens the guide; "Помощь" keeps its page.
    helpKey_ = new QAction(this);
    helpKey_->setShortcut(QKeySequence(Qt::Key_F1));
    helpKey_->setShortcutContext(Qt::WindowShortcut);
    addAction(helpKey_);
    Bind(helpKey_, &TfmDeveloperZem::OpenGuide);
}

void TfmDeveloperZem::CreateLinkStatus() {
    linkStatus_ = new QLabel(StatusBar);
    linkStatus_->setAccessibleDescription(QStringLiteral("Core link"));
    StatusBar->addWidget(linkStatus_, 1);
    runStatus_ = new QLabel(StatusBar);
    runStatus_->setAccessibleDescription(QStringLiteral("Run and answers"));
    StatusBar->addWidget(runStatus_, 1);
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(ProgressTickMs);
    connect(progressTimer_, &QTimer::timeout, this, [this] {
        const int deadline = std::max(1, Workbench->RefreshDeadlineMs());
        const qint64 elapsed = std::min<qint64>(refreshClock_.elapsed(), deadline);
        ProgressBar->setValue(static_cast<int>(elapsed * ProgressBar->maximum() / deadline));
    });
}

void TfmDeveloperZem::CreateEditorView() {
    ViewMenu->addSeparator();
    auto item = [this](const char* text, const QList<QKeySequence>& keys) {
        QAction* action = ViewMenu->addAction(QString::fromUtf8(text));
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action); // the menu bar is a child: the window carries the keys
        return action;
    };
    ZoomInItem = item(TextZoomIn, {QKeySequence(Qt::CTRL | Qt::Key_Plus),
                                   QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    ZoomOutItem = item(TextZoomOut, {QKeySequence(Qt::CTRL | Qt::Key_Minus)});
    ZoomResetItem = item(TextZoomReset, {QKeySequence(Qt::CTRL | Qt::Key_0)});
    WordWrapItem = item(TextWordWrap, {});
    WordWrapItem->setCheckable(true);
    WordWrapItem->setChecked(wordWrap_);
    auto bind = [this](QAction* action, std::function<void()> handler) {
        connect(action, &QAction::triggered, this,
                [this, handler] { kiv::ui::Guarded(this, handler); });
    };
    bind(ZoomInItem, [this] { SetEditorZoom(editorZoom_ + 1); });
    bind(ZoomOutItem, [this] { SetEditorZoom(editorZoom_ - 1); });
    bind(ZoomResetItem, [this] { SetEditorZoom(0); });
    bind(WordWrapItem, [this] { SetWordWrap(WordWrapItem->isChecked()); });

    editorPlace_ = new QLabel(StatusBar);
    editorPlace_->setAccessibleDescription(QStringLiteral("Line:column, encoding, line ends"));
    StatusBar->addPermanentWidget(editorPlace_);
    // Tied to the documents: they go before the pages do, and so do these calls.
    connect(CentrePages, &QTabWidget::currentChanged, Documents.get(),
            [this] { ShowEditorPlace(); });
    ShowEditorPlace();
}

void TfmDeveloperZem::EditorTabCreated(TZemCodeControl* tab) {
    TCodeEditor* editor = tab->Memo;
    setTabOrder(CentrePages, editor); // after the tabs, not after the pages below
    editor->SetZoom(editorZoom_);
    editor->SetWordWrap(wordWrap_);
    editor->OnZoomChanged = [this](int zoom) { SetEditorZoom(zoom); };
    const auto show = [this] { ShowEditorPlace(); };
    connect(editor, &QPlainTextEdit::cursorPositionChanged, Documents.get(), show);
    // A text read or saved anew may come with another encoding or line ends.
    connect(editor->document(), &QTextDocument::contentsChanged, Documents.get(), show);
    connect(editor->document(), &QTextDocument::modificationChanged, Documents.get(), show);
    auto* language = new TLanguageClient(editor);
    language->OnAnalysed = [this, language] {
        if (Documents && Documents->CurrentCodeTab() &&
            Documents->CurrentCodeTab()->Memo == language->Editor())
            ShowLanguage();
    };
    connect(editor, &QPlainTextEdit::cursorPositionChanged, Documents.get(), [this, language] {
        if (Outline && Outline->Client() == language)
            Outline->FollowCursor();
        // A problem the caret comes to is said, unless a run speaks there.
        const QString problem = ProblemAtCaret(language->Editor());
        if (!problem.isEmpty() && !Running())
            Announce(runStatus_, problem);
    });
}

void TfmDeveloperZem::CreateLanguageViews() {
    ProblemsPage = AddBottomPage(PageKindTool, "Problems");
    Problems = new TProblemsList(ProblemsPage);
    Problems->setAccessibleName(QStringLiteral("Problems"));
    TAlignLayout::Of(ProblemsPage)->AddWidget(Problems, TAlign::Client);
    Outline = new TOutlineTree(ToolsPanel);
    Outline->setAccessibleName(QStringLiteral("Outline"));
    ToolsPanel->Align()->AddWidget(Outline, TAlign::Client);
    // Tied to the documents: they go before the pages do, and so do these calls.
    connect(CentrePages, &QTabWidget::currentChanged, Documents.get(), [this] { ShowLanguage(); });
    ShowLanguage();
}

void TfmDeveloperZem::ShowLanguage() {
    if (!Problems || !Outline)
        return;
    const TZemCodeControl* tab = Documents ? Documents->CurrentCodeTab() : nullptr;
    TLanguageClient* client = tab ? TLanguageClient::Of(tab->Memo) : nullptr;
    const bool same = client == Problems->Client();
    const int before = Problems->Count();
    Problems->Show(client);
    Outline->Show(client);
    // A new problem of the text in view is an answer to show.
    if (same && Problems->Count() > before)
        GrowBottomPanel(ProblemsPage);
}

void TfmDeveloperZem::SetEditorZoom(int zoom) {
    editorZoom_ = std::clamp(zoom, TCodeEditor::ZoomMin, TCodeEditor::ZoomMax);
    if (Documents)
        for (const auto& tab : Documents->CodeTabs)
            tab->Memo->SetZoom(editorZoom_);
    // The editor's least size follows its font.
    Align()->Realign();
}

void TfmDeveloperZem::SetWordWrap(bool wrap) {
    wordWrap_ = wrap;
    if (WordWrapItem)
        WordWrapItem->setChecked(wrap);
    if (Documents)
        for (const auto& tab : Documents->CodeTabs)
            tab->Memo->SetWordWrap(wrap);
}

QString TfmDeveloperZem::EditorPlaceText() const {
    const TZemCodeControl* tab = Documents ? Documents->CurrentCodeTab() : nullptr;
    if (!tab || !tab->Memo)
        return {};
    const auto encoding = static_cast<std::size_t>(tab->Format.Encoding);
    const auto lineEnd = static_cast<std::size_t>(tab->Format.LineEnd);
    return QString::fromUtf8(TextEditorPlace)
        .arg(tab->Memo->textCursor().blockNumber() + 1)
        .arg(tab->Memo->CursorColumn())
        .arg(QString::fromUtf8(encoding < std::size(EncodingNames) ? EncodingNames[encoding] : "?"))
        .arg(QString::fromUtf8(lineEnd < std::size(LineEndNames) ? LineEndNames[lineEnd] : "?"));
}

void TfmDeveloperZem::ShowEditorPlace() {
    if (!editorPlace_)
        return;
    const QString text = EditorPlaceText();
    if (editorPlace_->text() != text)
        editorPlace_->setText(text);
}

kiv::Result<bool> TfmDeveloperZem::LoadConfigs(const kiv::Ptr<IXMLNode>& node) {
    setWindowTitle(caption_); // what stays when the configuration has none
    kiv::Result<bool> result = kiv::SafeCall([&] {
        if (!TfmDeveloperLog::LoadConfigs(node).get())
            return false;
        const kiv::Ptr<IXMLNode> section = node ? node : Configs;
        int zoom = 0;
        if (TKivXmlNode::ReadInteger(section, ConfigEditorZoom, zoom))
            SetEditorZoom(zoom);
        bool wrap = false;
        if (TKivXmlNode::ReadBool(section, ConfigWordWrap, wrap))
            SetWordWrap(wrap);
        return true;
    });
    caption_ = windowTitle();
    UpdateTitle();
    return result;
}

kiv::Result<bool> TfmDeveloperZem::SaveConfigs(const kiv::Ptr<IXMLNode>& node) {
    setWindowTitle(caption_); // written as the caption
    kiv::Result<bool> result = kiv::SafeCall([&] {
        if (!TfmDeveloperLog::SaveConfigs(node).get())
            return false;
        const kiv::Ptr<IXMLNode> section = node ? node : Configs;
        TKivXmlNode::WriteInteger(section, ConfigEditorZoom, editorZoom_);
        TKivXmlNode::WriteBool(section, ConfigWordWrap, wordWrap_);
        return true;
    });
    UpdateTitle();
    return result;
}

void TfmDeveloperZem::OpenProgram() {
    Workbench->OnMessage = MessageCallback();
    Workbench->OnModules = [this](const std::vector<TItem>& items) { ModulesArrived(items); };
    Workbench->OnChanged = [this] { ShowLinkState(); };
    Workbench->Open();
    TZemProgramDeveloper& program = *Workbench->Developer;
    program.LogDocuments->AddDocument(kiv::Ptr<ILogDocument>(LogTreeControl)).get();
    // What the program says on standard error (a configuration not saved at
    // close) is shown in a box too while the window is there.
    program.OnUserNotice = [](const std::string& text) { kiv::ui::ShowErrorBox(nullptr, text); };

    ConfigDocument = program.ConfigDocument;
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
        const QString caption = BottomPages->tabText(BottomPages->indexOf(page));
        control->InputMemo->setAccessibleName(caption + QStringLiteral(": input"));
        control->OutputMemo->setAccessibleName(caption + QStringLiteral(": answers"));
    }
    TasksControl->TasksView->setAccessibleName(QStringLiteral("Tasks: list"));
    CreateLanguageViews();
    LoadHistories();
    CreatePageKeys();
}

void TfmDeveloperZem::CreatePageKeys() {
    ViewMenu->addSeparator();
    const QWidget* pages[] = {MessagesPage, LogsPage,  CommandsPage,
                              ChatPage,     TasksPage, ProblemsPage};
    for (std::size_t i = 0; i < std::size(pages); ++i) {
        QWidget* page = const_cast<QWidget*>(pages[i]);
        auto* item = ViewMenu->addAction(BottomPages->tabText(BottomPages->indexOf(page)));
        item->setShortcut(QKeySequence(Qt::ALT | (Qt::Key_1 + static_cast<int>(i))));
        connect(item, &QAction::triggered, this,
                [this, page] { kiv::ui::Guarded(this, [&] { ShowBottomPage(page); }); });
        pageItems_.push_back(item);
    }
    auto* editor = ViewMenu->addAction(QString::fromUtf8(TextEditorPage));
    editor->setShortcut(QKeySequence(Qt::ALT | Qt::Key_0));
    Bind(editor, &TfmDeveloperZem::FocusEditor);
    pageItems_.push_back(editor);
    for (QAction* item : pageItems_) {
        item->setShortcutContext(Qt::WindowShortcut);
        addAction(item);
    }
}

void TfmDeveloperZem::ShowBottomPage(QWidget* page) {
    if (MessagesPanel->isHidden() || Align()->Extent(MessagesPanel) <= 0)
        ShowPanel(MessagesPanel, true, 70);
    BottomPages->setCurrentWidget(page);
    GrowBottomPanel(page);
    QWidget* focus = page;
    if (page == MessagesPage && GreetingMemo)
        focus = GreetingMemo;
    else if (page == LogsPage && LogTreeControl && LogTreeControl->Tree)
        focus = LogTreeControl->Tree;
    else if (page == CommandsPage && CommandsControl)
        focus = CommandsControl->InputMemo;
    else if (page == ChatPage && ChatControl)
        focus = ChatControl->InputMemo;
    else if (page == TasksPage && TasksControl)
        focus = TasksControl->InputMemo;
    else if (page == ProblemsPage && Problems)
        focus = Problems;
    if (focus)
        focus->setFocus(Qt::ShortcutFocusReason);
}

void TfmDeveloperZem::FocusEditor() {
    TZemCodeControl* tab = Documents ? Documents->CurrentCodeTab() : nullptr;
    if (!tab && Documents && !Documents->CodeTabs.empty()) {
        tab = Documents->CodeTabs.front().get();
        Documents->Show(tab);
    }
    if (tab && tab->Memo)
        tab->Memo->setFocus(Qt::ShortcutFocusReason);
}

void TfmDeveloperZem::LoadHistories() {
    const std::pair<TMessagesMemoControl*, const char*> inputs[] = {
        {CommandsControl.get(), CommandsHistory}, {ChatControl.get(), ChatHistory}};
    for (const auto& [control, name] : inputs) {
        control->History = std::make_unique<TInputHistory>();
        const kiv::Ptr<IXMLNode> section =
            Configs ? Configs->FindElement(name) : kiv::Ptr<IXMLNode>();
        const int count = std::min<int>(TKivXmlNode::ReadIntegerDef(section, "Count", 0),
                                        static_cast<int>(TInputHistory::Limit));
        std::vector<std::string> lines;
        for (int i = 0; i < count; ++i) {
            std::string line;
            if (TKivXmlNode::ReadString(section, "Line" + std::to_string(i), line) && !line.empty())
                lines.push_back(std::move(line));
        }
        control->History->SetLines(std::move(lines));
    }
}

void TfmDeveloperZem::SaveHistories() {
    const std::pair<TMessagesMemoControl*, const char*> inputs[] = {
        {CommandsControl.get(), CommandsHistory}, {ChatControl.get(), ChatHistory}};
    for (const auto& [control, name] : inputs) {
        if (!control || !control->History || !Configs)
            continue;
        const kiv::Ptr<IXMLNode> section = TKivXmlNode::FindOrAddChild(Configs, name);
        int count = 0;
        for (const std::string& line : control->History->Lines()) {
            // A control character has no place in the configuration's XML.
            const bool plain = std::none_of(line.begin(), line.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x20 && c != '\t';
            });
            if (plain && TKivXmlNode::WriteString(section, "Line" + std::to_string(count), line))
                ++count;
        }
        TKivXmlNode::WriteInteger(section, "Count", count);
    }
}

void TfmDeveloperZem::DoDestroy() {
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
        std::vector<TZemStep> closing = Workbench->CloseSteps();
        steps.insert(steps.end(), std::make_move_iterator(closing.begin()),
                     std::make_move_iterator(closing.end()));
    }
    RunSteps(steps, MessageCallback());
    steps.clear(); // the program object goes here, before the window's own parts
    if (loggerInstalled_) {
        kiv::ui::SetErrorLogger(std::move(previousLogger_));
        loggerInstalled_ = false;
    }
    TfmDeveloperLog::DoDestroy();
}

void TfmDeveloperZem::closeEvent(QCloseEvent* event) {
    bool close = true;
    kiv::ui::Guarded(this, [&] { close = !Documents || Documents->QueryClose(); });
    if (!close) {
        event->ignore();
        return;
    }
    TfmDeveloperLog::closeEvent(event);
}

void TfmDeveloperZem::PrepareShutdown() {
    if (Documents)
        Documents->PrepareShutdown();
}

void TfmDeveloperZem::FillContents() {
    auto* events = new QTreeWidgetItem(QStringList(QString::fromUtf8(GroupEvents)));
    ObjectTree->addTopLevelItem(events);
    for (const char* name : {"Старт программы", "Успешный старт программы"})
        events->addChild(new QTreeWidgetItem(QStringList(QString::fromUtf8(name))));
    TfmDeveloperLog::FillContents();
}

void TfmDeveloperZem::UpdateTitle() {
    setWindowTitle(Documents ? Documents->WindowTitle(caption_) : caption_);
}

void TfmDeveloperZem::AboutItemClick() {
    TfmAbout box(this);
    box.Image1->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    box.lbName->setText(caption_);
    box.exec();
}

bool TfmDeveloperZem::DoInitialize() {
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
        Announce(runStatus_, QString::fromStdString(lines.front()));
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

void TfmDeveloperZem::OpenGuide() {
    if (!guide_)
        guide_ = new TGuideWindow(this);
    guide_->show();
    guide_->raise();
    guide_->activateWindow();
    guide_->setFocus();
}

void TfmDeveloperZem::ShowHelp() {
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

void TfmDeveloperZem::RunCurrentCode() {
    run_->Run();
}

void TfmDeveloperZem::StopRun() {
    run_->Stop();
}

bool TfmDeveloperZem::Running() const {
    return run_ && run_->Running();
}

void TfmDeveloperZem::RefreshModules() {
    rebuildTree_ = true;
    Workbench->RefreshModules();
}

void TfmDeveloperZem::ModulesArrived(const std::vector<TItem>& items) {
    ModuleItems = items;
    QTreeWidgetItem* group =
        ObjectTree->topLevelItemCount() > 0 ? ObjectTree->topLevelItem(0) : nullptr;
    if (rebuildTree_ || !group || group->text(0) != QString::fromUtf8(GroupNoGroup)) {
        rebuildTree_ = false;
        FillModulesTree();
        return;
    }
    qDeleteAll(group->takeChildren());
    for (const TItem& item : ModuleItems)
        group->addChild(new QTreeWidgetItem(QStringList(QString::fromStdString(item.Name))));
    group->setExpanded(true);
}

void TfmDeveloperZem::ConnectCore() {
    Workbench->ConnectCore();
}

void TfmDeveloperZem::DisconnectCore() {
    Workbench->DisconnectCore();
}

QString TfmDeveloperZem::LinkStatusText() const {
    switch (Workbench->LinkState()) {
    case TZemLinkState::Off:
        return QString::fromUtf8(StatusOff);
    case TZemLinkState::Connecting:
        return QString::fromUtf8(StatusConnecting);
    case TZemLinkState::NoBus:
        return QString::fromUtf8(StatusNoBus);
    case TZemLinkState::NoCore:
        return QString::fromUtf8(StatusNoCore);
    case TZemLinkState::Linked:
        return QString::fromStdString(kiv::Format(StatusLinked, {Workbench->CoreModuleCount()}));
    }
    return {};
}

void TfmDeveloperZem::ShowLinkState() {
    if (linkStatus_)
        linkStatus_->setText(LinkStatusText());
    if (ConnectItem)
        ConnectItem->setEnabled(Workbench->CanConnect());
    if (DisconnectItem)
        DisconnectItem->setEnabled(Workbench->CanDisconnect());
    if (!progressTimer_)
        return;
    if (Workbench->Refreshing() && !progressTimer_->isActive()) {
        refreshClock_.start();
        ProgressBar->setValue(0);
        progressTimer_->start();
    } else if (!Workbench->Refreshing() && progressTimer_->isActive()) {
        progressTimer_->stop();
        ProgressBar->setValue(0);
    }
}

void TfmDeveloperZem::FillModulesTree() {
    ObjectTree->clear();
    auto* group = new QTreeWidgetItem(QStringList(QString::fromUtf8(GroupNoGroup)));
    ObjectTree->addTopLevelItem(group);
    for (const TItem& item : ModuleItems)
        group->addChild(new QTreeWidgetItem(QStringList(QString::fromStdString(item.Name))));
    group->setExpanded(true);
}
