#include "zemfDeveloper.h"

#include "aiInterpretator.h"
#include "fDialog.h"
#include "unCodeEditor.h"
#include "unCodec1251.h"
#include "unDocuments.h"
#include "unFormat.h"
#include "unLogLine.h"
#include "unMemo.h"
#include "unXml3.h"
#include "zemProgramDeveloper.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <cstring>
#include <string_view>

// A code tab's text as its lines give it, each followed by CR LF, read on the
// run's worker: the document belongs to the window's thread, so its text is
// copied there (TDocumentCopy) and turned into UTF-8 here, or taken from the
// text the document was loaded with while it holds that unchanged.
class TDocumentText {
public:
    // The lines joined by the paragraph separator; none for an empty document.
    TDocumentText(QString text, bool lines) : text_(std::move(text)), lines_(lines) {}
    // The lines in UTF-8 joined by "\n" (TCodeEditor::LoadedText).
    explicit TDocumentText(std::shared_ptr<const std::string> loaded)
        : loaded_(std::move(loaded)), lines_(!loaded_->empty()) {}

    void Rewind() {
        at_ = 0;
        piece_.clear();
        next_ = 0;
        tail_ = false;
    }

    std::size_t Read(char* buffer, std::size_t size) {
        while (next_ == piece_.size()) {
            if (tail_)
                return 0;
            piece_.clear();
            next_ = 0;
            const std::size_t total =
                loaded_ ? loaded_->size() : static_cast<std::size_t>(text_.size());
            if (loaded_)
                FillFromLoaded();
            else
                FillFromCopy();
            if (at_ >= total) {
                if (lines_)
                    piece_ += "\r\n";
                tail_ = true;
            }
        }
        const std::size_t count = std::min(size, piece_.size() - next_);
        std::memcpy(buffer, piece_.data() + next_, count);
        next_ += count;
        return count;
    }

private:
    static constexpr std::size_t PieceUnits = 1 << 14;

    // Appends the text with each separator made a line end.
    void AppendLines(std::string_view text, std::string_view separator) {
        for (std::size_t at; (at = text.find(separator)) != std::string_view::npos;) {
            piece_.append(text.substr(0, at));
            piece_ += "\r\n"; // between two lines
            text.remove_prefix(at + separator.size());
        }
        piece_.append(text);
    }

    void FillFromLoaded() {
        const std::string_view rest = std::string_view(*loaded_).substr(at_, PieceUnits);
        AppendLines(rest, "\n");
        at_ += rest.size();
    }

    void FillFromCopy() {
        const qsizetype end = std::min<qsizetype>(at_ + PieceUnits, text_.size());
        const QStringView chunk = QStringView(text_).sliced(at_, end - at_);
        if (std::none_of(chunk.begin(), chunk.end(), [](QChar c) { return c.isSurrogate(); })) {
            // The usual case, converted in bulk; the paragraph separator is
            // E2 80 A9 in UTF-8.
            const QByteArray bytes = chunk.toUtf8();
            AppendLines(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                        "\xE2\x80\xA9");
            at_ = end;
            return;
        }
        for (; at_ < static_cast<std::size_t>(end); ++at_) {
            const char16_t unit = text_[at_].unicode();
            if (unit == QChar::ParagraphSeparator) {
                piece_ += "\r\n"; // between two lines
                continue;
            }
            char32_t code = unit;
            if (QChar::isHighSurrogate(unit) && at_ + 1 < static_cast<std::size_t>(text_.size()) &&
                QChar::isLowSurrogate(text_[at_ + 1].unicode()))
                code = QChar::surrogateToUcs4(unit, text_[++at_].unicode());
            kiv::AppendUtf8(piece_, code);
        }
    }

    const QString text_; // shared, read only: safe to read on another thread
    const std::shared_ptr<const std::string> loaded_; // or this, when set
    const bool lines_;                                // there is at least one line
    std::size_t at_ = 0;                              // where the next piece starts in the text
    std::string piece_;
    std::size_t next_ = 0;
    bool tail_ = false; // the last piece has been made
};

// Copies a code tab's text on the window's thread a slice of time at a time,
// so that a huge program does not hold the window: the lines joined by the
// paragraph separator, as the document's raw text has them.
class TDocumentCopy {
public:
    explicit TDocumentCopy(QTextDocument* document)
        : document_(document), next_(document->begin()), lines_(!document->isEmpty()) {
        if (lines_)
            text_.reserve(document->characterCount());
    }

    // Copies for about the given time; true once the whole text is copied.
    // False for ever when the document has gone meanwhile (see Gone).
    bool CopySome(qint64 milliseconds) {
        if (Gone())
            return false;
        QElapsedTimer clock;
        clock.start();
        for (int count = 1; lines_ && next_.isValid(); ++count) {
            if (next_ != document_->begin())
                text_ += QChar::ParagraphSeparator;
            text_ += next_.text();
            next_ = next_.next();
            if (count % 1024 == 0 && clock.elapsed() >= milliseconds)
                return !next_.isValid();
        }
        return true;
    }
    bool Gone() const { return document_.isNull(); }
    std::shared_ptr<TDocumentText> Text() {
        return std::make_shared<TDocumentText>(std::move(text_), lines_);
    }

private:
    QPointer<QTextDocument> document_; // goes with its tab
    QTextBlock next_;
    const bool lines_;
    QString text_;
};

TfmDeveloperZem::TfmDeveloperZem(QWidget* owner)
    : TfmDeveloperLog(owner), Workbench(std::make_unique<TZemWorkbench>()) {
}

TfmDeveloperZem::~TfmDeveloperZem() {
    // A run still under way ends before the window's parts go.
    if (CodeRun) {
        CodeRun->Cancel();
        CodeRun.reset();
    }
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
    setWindowTitle(QString::fromLatin1(Caption));
    Bind(RefreshItem, &TfmDeveloperZem::RefreshModules);
    CreateRunCommand();
    CreateMenus();
    CreateLinkStatus();
    Documents = std::make_unique<TDocuments>(this);
    Documents->CreateMenuItems();

    GreetingMemo = new TMemo(MessagesPage);
    TAlignLayout::Of(MessagesPage)->AddWidget(GreetingMemo, TAlign::Client);
    GreetingMemo->AddLine(TextGreeting);
    GreetingMemo->setReadOnly(true); // selectable and copyable, not for typing
    GreetingMemo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    OpenProgram();
    Documents->Restore();
    CreatePages();
    RefreshModules();
}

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
    RunButton = new QToolButton(ButtonsPanel);
    RunButton->setDefaultAction(RunItem);
    RunButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ButtonsPanel->Align()->AddWidget(RunButton, TAlign::Left, 60);
    // Stop, beside it, ends a run under way (Shift+F9).
    StopItem = new QAction(QStringLiteral("Stop"), this);
    StopItem->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F9));
    StopItem->setShortcutContext(Qt::WindowShortcut);
    StopItem->setEnabled(false);
    addAction(StopItem);
    Bind(StopItem, &TfmDeveloperZem::StopRun);
    StopButton = new QToolButton(ButtonsPanel);
    StopButton->setDefaultAction(StopItem);
    StopButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ButtonsPanel->Align()->AddWidget(StopButton, TAlign::Left, 60);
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
}

void TfmDeveloperZem::CreateLinkStatus() {
    LinkStatus = new QLabel(StatusBar);
    StatusBar->addWidget(LinkStatus, 1);
    ProgressTimer = new QTimer(this);
    ProgressTimer->setInterval(ProgressTickMs);
    connect(ProgressTimer, &QTimer::timeout, this, [this] {
        const int deadline = std::max(1, Workbench->RefreshDeadlineMs());
        const qint64 elapsed = std::min<qint64>(refreshClock_.elapsed(), deadline);
        ProgressBar->setValue(static_cast<int>(elapsed * ProgressBar->maximum() / deadline));
    });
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
    TasksControl->OnLine = [this](const std::string& text, std::int32_t) { return AddTask(text); };
    // Reported while the line is handled, before its echo goes on top: the
    // outcome shows under the echo.
    Workbench->OnTaskOutcome = [this](const std::string& outcome) {
        if (TasksControl && TasksControl->OutputMemo)
            TasksControl->OutputMemo->InsertLine(0, outcome);
    };
    TasksControl->OnMessage = MessageCallback();
    TasksControl->Build().get();

    CommandsControl = std::make_unique<TAICommandsControl>(CommandsPage);
    CommandsControl->OnMessage = MessageCallback();
    CommandsControl->Build().get();

    FramesControl = std::make_unique<TAIFramesControl>(AddCentrePage(PageKindTool, "Frames"));
    FramesControl->BuildTree().get();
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
        {StepPlacement, [this] { SaveConfigs({}).get(); }},
        {StepInterpreter,
         [this] {
             FinishRunNow();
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

bool TfmDeveloperZem::DoInitialize() {
    const bool result = TfmDeveloperLog::DoInitialize();
    FillContents();
    return result;
}

int TfmDeveloperZem::AddTask(const std::string& text) {
    return Workbench->AddTask(text);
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

TZemCodeControl* TfmDeveloperZem::CurrentCodeTab() const {
    QWidget* active = CentrePages->currentWidget();
    for (const auto& tab : CodeTabs)
        if (active && tab->Sheet == active)
            return tab.get();
    return nullptr;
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
    TZemCodeControl* tab = CurrentCodeTab();
    if (!tab || !tab->Memo || Running())
        return;                 // one run at a time: its reports are never interleaved
    tab->Memo->FinishLoading(); // a run takes the whole text
    RunTab = tab;
    RunEditor = tab->Memo;
    RunItem->setEnabled(false);
    StopItem->setEnabled(true);
    // A text loaded and not changed since need not be copied out.
    if (std::shared_ptr<const std::string> loaded = tab->Memo->LoadedText()) {
        StartRun(std::make_shared<TDocumentText>(std::move(loaded)));
        return;
    }
    RunCopy = std::make_unique<TDocumentCopy>(tab->Memo->document());
    // The text is taken as it is now: the tab takes no typing until it is copied.
    RunEditorWasReadOnly = tab->Memo->isReadOnly();
    tab->Memo->setReadOnly(true);
    CopyRunText();
}

void TfmDeveloperZem::CopyRunText() {
    if (!RunCopy)
        return;
    if (!RunCopy->CopySome(RunSliceMs)) {
        if (RunCopy->Gone())
            DropRunCopy(); // its tab was closed
        else
            QMetaObject::invokeMethod(
                this, [this] { kiv::ui::Guarded(this, [this] { CopyRunText(); }); },
                Qt::QueuedConnection);
        return;
    }
    std::shared_ptr<TDocumentText> text = RunCopy->Text();
    RunCopy.reset();
    if (RunEditor)
        RunEditor->setReadOnly(RunEditorWasReadOnly);
    StartRun(std::move(text));
}

void TfmDeveloperZem::StartRun(std::shared_ptr<TDocumentText> text) {
    TAIInterpretator* interpreter = GetInterpreter();
    interpreter->Stop().get();
    TProgramSource source;
    source.Rewind = [text] { text->Rewind(); };
    source.Read = [text](char* buffer, std::size_t size) { return text->Read(buffer, size); };
    CodeRun = std::make_unique<TInterpretatorRun>(std::move(source));
    RunTreeShown.invalidate();
    // Called on the worker; the reports are taken here.
    CodeRun->OnReady = [this] { PostRunDelivery(); };
    CodeRun->Start();
}

void TfmDeveloperZem::DropRunCopy() {
    RunCopy.reset();
    if (RunEditor)
        RunEditor->setReadOnly(RunEditorWasReadOnly);
    RunTab = nullptr;
    RunItem->setEnabled(true);
    StopItem->setEnabled(false);
}

void TfmDeveloperZem::StopRun() {
    if (RunCopy)
        DropRunCopy(); // nothing has run yet
    else if (CodeRun)
        CodeRun->Cancel();
}

void TfmDeveloperZem::PostRunDelivery() {
    QMetaObject::invokeMethod(
        this, [this] { kiv::ui::Guarded(this, [this] { DeliverRunReports(); }); },
        Qt::QueuedConnection);
}

void TfmDeveloperZem::DeliverRunReports() {
    if (!CodeRun)
        return;
    // A slice of time at a time: the window's own events come between slices.
    constexpr std::size_t Batch = 512;
    QElapsedTimer clock;
    clock.start();
    bool more = false;
    if (!RunTreeLines)
        RunTreeLines.emplace(LogTreeControl.get());
    {
        const kiv::TLogLineBatch fileLines; // one append per many lines
        std::vector<TInterpretatorRun::TReport> reports;
        do {
            reports.clear();
            more = CodeRun->Take(reports, Batch);
            for (const TInterpretatorRun::TReport& report : reports)
                (void)PutShownText(report.Category, report.Type, report.Text);
        } while (more && clock.elapsed() < RunSliceMs);
    }
    // Most of a long run's lines would only pass through the tree, which
    // keeps the last MaxLines: it is filled after the first slice and then
    // now and then, not after every one.
    if (!more || !RunTreeShown.isValid() || RunTreeShown.elapsed() >= RunTreeShowMs) {
        RunTreeLines.reset();
        RunTreeShown.start();
    }
    if (more)
        PostRunDelivery();
    else if (CodeRun->Ended())
        EndRun();
}

void TfmDeveloperZem::EndRun() {
    std::unique_ptr<TInterpretatorRun> run = std::move(CodeRun);
    RunItem->setEnabled(true);
    StopItem->setEnabled(false);
    const std::string error = run->Error();
    run.reset();
    TZemCodeControl* tab = RunEditor ? RunTab : nullptr;
    RunTab = nullptr;
    if (error.empty())
        return;
    // A program that is not well-formed: the cursor goes to the place.
    if (const std::optional<TErrorLocation> location = ParseErrorLocation(error))
        Documents->ShowProgramError(tab, location->Line, location->Column, error);
    else
        kiv::ui::ReportHandlerError(this, error); // as a failing command: shown and logged
}

void TfmDeveloperZem::FinishRunNow() {
    if (RunCopy)
        DropRunCopy();
    if (!CodeRun)
        return;
    CodeRun->Cancel();
    CodeRun->Wait();
    {
        const TLogControl::TBatch lines(LogTreeControl.get());
        const kiv::TLogLineBatch fileLines;
        std::vector<TInterpretatorRun::TReport> reports;
        (void)CodeRun->Take(reports, reports.max_size());
        for (const TInterpretatorRun::TReport& report : reports)
            (void)PutShownText(report.Category, report.Type, report.Text);
    }
    RunTreeLines.reset();
    EndRun();
}

TZemCodeControl* TfmDeveloperZem::AddCodeTab(const std::string& caption) {
    auto tab = std::make_unique<TZemCodeControl>(AddCentrePage(PageKindCode, caption));
    tab->Build().get();
    CodeTabs.push_back(std::move(tab));
    return CodeTabs.back().get();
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
    if (LinkStatus)
        LinkStatus->setText(LinkStatusText());
    if (ConnectItem)
        ConnectItem->setEnabled(Workbench->CanConnect());
    if (DisconnectItem)
        DisconnectItem->setEnabled(Workbench->CanDisconnect());
    if (!ProgressTimer)
        return;
    if (Workbench->Refreshing() && !ProgressTimer->isActive()) {
        refreshClock_.start();
        ProgressBar->setValue(0);
        ProgressTimer->start();
    } else if (!Workbench->Refreshing() && ProgressTimer->isActive()) {
        ProgressTimer->stop();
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

const std::vector<std::string_view>& TfmDeveloperZem::HelpLines() {
    static const std::vector<std::string_view> lines = {
        "===========================================",                                       // 1
        "Справка по работе с программой Zem_Developer",                                      // 2
        "===========================================",                                       // 3
        "",                                                                                  // 4
        "-------------------------------------------",                                       // 5
        "1. Назначение программы",                                                           // 6
        "-------------------------------------------",                                       // 7
        "Программа Zem_Developer предназначена для:",                                        // 8
        "1) Создания и редактирования фреймов",                                              // 9
        "2) Создания и редактирования выполняемого кода на языке Zem",                       // 10
        "3) Просмотра и управления модулями, источниками и плугинами системы Zem",           // 11
        "",                                                                                  // 12
        "-------------------------------------------",                                       // 13
        "2. Технические требования",                                                         // 14
        "-------------------------------------------",                                       // 15
        "Для нормальной работы программы необходим компютер со следующими характеричтиками", // 16
        "Процессор: Intel Pentium 1 ГГц",                                                    // 17
        "Оперативная память: 256 Мб",                                                        // 18
        "Операционная система: Windows XP SP2",                                              // 19
        "Свободного места: 20 Мб",                                                           // 20
        "",                                                                                  // 21
        "-------------------------------------------",                                       // 22
        "3. Запуск программы",                                                               // 23
        "-------------------------------------------",                                       // 24
        "При старте программы создаются дополнительные файлы:",                              // 25
        ".\\Configs\\Zem_Developer.config - конфигурации программы",                         // 26
        ".\\Logs\\Zem_Developer.log - лог-файл программы",                                   // 27
        "",                                                                                  // 28
        "",                                                                                  // 29
        "-------------------------------------------",                                       // 30
        "4. Элементы интерфейса программы",                                                  // 31
        "-------------------------------------------",                                       // 32
        "В левой верхней части главного окна отображен древовидный список модулей",          // 33
        "В левой нижней части главного окна область для просмотра свойст текущего выбраного "
        "элемента",                                                         // 34
        "В нижней части главного окна вкладки дополнительных возможностей", // 35
        "В правой части шлавного окна область утилит",                      // 36
        "В центральной части главного окна вкладки создания и редактирования фреймов, вкладки "
        "работы ф фреймами и др.",                                               // 37
        "",                                                                      // 38
        "-------------------------------------------",                           // 39
        "5. Работа с программой",                                                // 40
        "-------------------------------------------",                           // 41
        "Работа программы заключается в выполнении кода на языке Zem.",          // 42
        "Работа с программой заключается в создании и редактировании Zem кода.", // 43
        "--- Создание фрейма ---",                                               // 44
        "--- Редактирование фрейма ---",                                         // 45
        "",                                                                      // 46
    };
    return lines;
}
