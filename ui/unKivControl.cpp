/*
 * Builds the widgets of several panel controls on their Sheet through its TAlignLayout, each Build
 * running inside kiv::SafeCall and calling its base Build. The base forwards messages to an
 * optional OnMessage handler and lines to an optional OnLine handler. The messages panel pairs a
 * bottom input line with a read-only output history; Enter sends the line through the virtual
 * ProcessLine, which the chat, commands and tasks panels route elsewhere. The tasks panel adds a
 * table fed by a client that parses on pool threads and hands rows back on the GUI thread. The
 * frames panel shows a tree of schemas and language elements and finds an element's declaration in
 * the schema text.
 */
#include "unKivControl.h"

#include "lnService.h"

#include "aiCode.h"
#include "aiCommandsControl.h"
#include "unAlignLayout.h"
#include "unCodeEditor.h"
#include "unCodec1251.h"
#include "unFindBar.h"
#include "unMemo.h"
#include "unTaskTable.h"
#include "unUiGuard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTextCursor>
#include <QTextDocument>
#include <QThreadPool>
#include <QToolTip>
#include <QTreeWidget>

namespace {

// Both scroll bars, always shown; lines are not wrapped.
void ShowBothScrollBars(TMemo* memo) {
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

// Read-only for typing, still selectable and copyable with mouse and keys.
void MakeHistory(TMemo* memo) {
    memo->setReadOnly(true);
    memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

// New memo filling the space left in the sheet's align layout.
TMemo* ClientMemo(QWidget* sheet) {
    auto* memo = new TMemo(sheet);
    TAlignLayout::Of(sheet)->AddWidget(memo, TAlign::Client);
    return memo;
}

void AddTextLines(TMemo* memo, std::string_view text) {
    // The schema texts separate their lines with CR LF.
    std::size_t start = 0;
    while (true) {
        // When no CR LF remains, find gives npos and substr clamps to the rest, so the last piece
        // is always added: "a\r\nb" gives "a","b" and "a\r\n" gives "a","".
        const std::size_t end = text.find("\r\n", start);
        memo->AddLine(std::string(text.substr(start, end - start)));
        if (end == std::string_view::npos)
            break;
        start = end + 2;
    }
}

} // namespace

// TKivControl ---------------------------------------------------------------------

kiv::Result<bool> TKivControl::Teardown() {
    // The base has nothing to tear down; derived Teardowns call it last.
    return true;
}

kiv::Result<bool> TKivControl::Build() {
    return true;
}

int TKivControl::Message(TMessageCategory category, TMessageType type, const std::string& format,
                         const kiv::FormatArgs& args) {
    // No handler set: 0.
    if (!OnMessage)
        return 0;
    return OnMessage(category, type, format, args);
}

// THelpControl --------------------------------------------------------------------

kiv::Result<bool> THelpControl::Build() {
    return kiv::SafeCall([&] {
        Memo = ClientMemo(Sheet);
        MakeHistory(Memo);
        ShowBothScrollBars(Memo);
        return true;
    });
}

// TZemCodeControl -----------------------------------------------------------------

kiv::Result<bool> TZemCodeControl::Build() {
    return kiv::SafeCall([&] {
        // The base is built first; its result is what this Build returns.
        const bool result = TKivControl::Build().get();
        // The disk-change bar starts hidden at the top, above the editor; ShowDiskBar reveals it.
        auto* bar = new QFrame(Sheet);
        bar->setFrameShape(QFrame::StyledPanel);
        DiskBar = bar;
        DiskBar->setObjectName(QStringLiteral("DiskChangeBar"));
        DiskBar->setAutoFillBackground(true);
        // Tooltip colours set the bar apart from the code.
        DiskBar->setBackgroundRole(QPalette::ToolTipBase);
        auto* row = new QHBoxLayout(DiskBar);
        row->setContentsMargins(6, 2, 6, 2);
        DiskBarText = new QLabel(DiskBar);
        DiskBarText->setObjectName(QStringLiteral("DiskChangeText"));
        DiskBarText->setForegroundRole(QPalette::ToolTipText);
        row->addWidget(DiskBarText, 1);
        ReloadButton = new QPushButton(QString::fromUtf8(TextReload), DiskBar);
        ReloadButton->setObjectName(QStringLiteral("DiskReloadButton"));
        row->addWidget(ReloadButton);
        KeepMineButton = new QPushButton(QString::fromUtf8(TextKeepMine), DiskBar);
        KeepMineButton->setObjectName(QStringLiteral("DiskKeepMineButton"));
        row->addWidget(KeepMineButton);
        DiskBar->hide();
        TAlignLayout::Of(Sheet)->AddWidget(DiskBar, TAlign::Top);
        Memo = new TCodeEditor(Sheet);
        TAlignLayout::Of(Sheet)->AddWidget(Memo, TAlign::Client);
        // Created after Memo, which it is bound to.
        FindBar = new TFindBar(Sheet, Memo);
        QFont font(QString::fromLatin1(CodeFont));
        // Falls back to some monospace face when CodeFont is not found.
        font.setStyleHint(QFont::Monospace);
        Memo->setFont(font);
        ShowBothScrollBars(Memo);
        return result;
    });
}

void TZemCodeControl::SetCodeText(const std::string& text) {
    if (!Memo)
        return;
    // Appends rather than replaces: the current text plus a newline, then each NUL-separated
    // piece, narrowed, joined by newlines. "a\0b" into an empty editor gives "a\nb"; with "x"
    // already there, "x\na\nb".
    QString joined = Memo->LineCount() == 0 ? QString() : Memo->DocumentText() + u'\n';
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\0', start);
        joined += QString::fromStdString(kiv::NarrowText(
            std::string_view(text).substr(start, end == std::string::npos ? end : end - start)));
        if (end == std::string::npos)
            break;
        joined += u'\n';
        start = end + 1;
    }
    Memo->SetDocumentText(joined);
}

std::optional<std::vector<std::string>> TZemCodeControl::GetLines() const {
    if (!Memo)
        return std::nullopt;
    std::vector<std::string> lines = Memo->Lines();
    // The interpreter takes narrow text: what the user typed outside it becomes "?".
    for (std::string& line : lines)
        line = kiv::NarrowText(line);
    return lines;
}

std::string TZemCodeControl::DocumentText() const {
    return Memo ? Memo->DocumentText().toStdString() : std::string();
}

bool TZemCodeControl::Modified() const {
    // False when the editor is not built yet.
    return Memo && Memo->document()->isModified();
}

void TZemCodeControl::ShowDiskBar(const QString& text, bool reload) {
    if (!DiskBar)
        return;
    DiskBarText->setText(text);
    // The reload button shows only when reload is true; the keep-mine button stays visible.
    ReloadButton->setVisible(reload);
    DiskBar->show();
}

void TZemCodeControl::HideDiskBar() {
    if (DiskBar)
        DiskBar->hide();
}

bool TZemCodeControl::DiskBarShown() const {
    // isHidden reflects the bar's own show/hide, so this stays true after ShowDiskBar even while
    // the sheet itself is not on screen.
    return DiskBar && !DiskBar->isHidden();
}

// TMessagesControl ----------------------------------------------------------------

int TMessagesControl::ProcessLine(const std::string& text, std::int32_t value) {
    // No handler set: -1.
    if (!OnLine)
        return -1;
    return OnLine(text, value);
}

// TMessagesMemoControl ------------------------------------------------------------

kiv::Result<bool> TMessagesMemoControl::Build() {
    return kiv::SafeCall([&] {
        const bool result = TMessagesControl::Build().get();
        TAlignLayout* align = TAlignLayout::Of(Sheet);
        InputMemo = new TMemo(Sheet);
        // A single-line input of height InputHeight at the bottom, with no scroll bars.
        InputMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        InputMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        align->AddWidget(InputMemo, TAlign::Bottom, InputHeight);
        InputMemo->OnKeyDown = [this](int key) { return InputKeyDown(key); };
        InputMemo->OnKeyUp = [this](int key) { InputKeyUp(key); };
        InputMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
        InputMemo->InputLimit = InputLimit;
        // Both InputLimit and the length passed in go into TextInputCut; the warning is logged and
        // also shown as a tip at the input's top-left corner.
        InputMemo->OnInputCut = [this](qsizetype length) {
            const std::string text =
                kiv::Format(TextInputCut, {InputLimit, static_cast<std::int64_t>(length)});
            Message(mcGeneral, mtWarning, "%s", {text});
            QToolTip::showText(InputMemo->mapToGlobal(QPoint(0, 0)), QString::fromStdString(text),
                               InputMemo);
        };
        // The read-only history fills what the input leaves.
        OutputMemo = new TMemo(Sheet);
        MakeHistory(OutputMemo);
        OutputMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        align->AddWidget(OutputMemo, TAlign::Client);
        return result;
    });
}

int TMessagesMemoControl::ProcessLine(const std::string& text, std::int32_t value) {
    const int result = TMessagesControl::ProcessLine(text, value);
    if (OutputMemo)
        OutputMemo->InsertLine(0, text);
    return result;
}

int TMessagesMemoControl::EchoLine(const std::string& text, std::int32_t value) {
    // The qualified call skips any subclass override, so an echoed line is only shown and handed
    // to OnLine, never to the chat, commands or tasks routing.
    return TMessagesMemoControl::ProcessLine(text, value);
}

void TMessagesMemoControl::AppendLine(const std::string& text) {
    if (OutputMemo)
        OutputMemo->AddLine(text);
}

bool TMessagesMemoControl::InputKeyDown(int key) {
    if (!InputMemo)
        return false;
    if ((key == Qt::Key_Up || key == Qt::Key_Down) && History) {
        // Up takes an older entry given the current text, Down a newer one; the key is consumed
        // even when nothing comes back.
        const std::optional<std::string> line =
            key == Qt::Key_Up ? History->Older(InputMemo->Text()) : History->Newer();
        if (line) {
            InputMemo->setPlainText(QString::fromStdString(*line));
            InputMemo->moveCursor(QTextCursor::End);
        }
        return true;
    }
    if (key != TMemo::KeyReturn)
        return false;
    const std::string text = InputMemo->Text();
    // Returning false lets Enter insert its line break; InputKeyUp then clears the input.
    if (text.empty())
        return false; // the key-up clears the line break again
    if (History)
        History->Add(text);
    // A virtual call: subclasses route the submitted line; -1 is its value.
    ProcessLine(text, -1);
    InputMemo->ClearLines();
    // The submitted line is gone; the key adds no line break of its own.
    return true;
}

void TMessagesMemoControl::InputKeyUp(int key) {
    // Clears the line break that an empty Enter left in the input.
    if (key == TMemo::KeyReturn && InputMemo)
        InputMemo->ClearLines();
}

// TAIChatControl, TAICommandsControl -----------------------------------------------

int TAIChatControl::ProcessLine(const std::string& text, std::int32_t value) {
    // Handing over *this lets the responder handle the line on this panel.
    return TAIChatResponder::ProcessLine(*this, text, value);
}

int TAICommandsControl::ProcessLine(const std::string& text, std::int32_t value) {
    return TAICommandsConsole::ProcessLine(*this, text, value);
}

// TAITasksControl -----------------------------------------------------------------

TAITasksControl::TAITasksControl(QWidget* sheet) : TMessagesMemoControl(sheet) {
}

TAITasksControl::~TAITasksControl() = default;

kiv::Result<bool> TAITasksControl::Teardown() {
    return kiv::SafeCall([&] {
        // The client goes first, before the widgets its callbacks use.
        Tasks.reset();
        return TMessagesMemoControl::Teardown().get();
    });
}

kiv::Result<bool> TAITasksControl::Build() {
    return kiv::SafeCall([&] {
        // The table is made before the base Build, but the splitter after it, because OutputMemo
        // exists only once the base has built it.
        TasksView = new QTableView(Sheet);
        TasksModel = new TTaskTableModel(TasksView);
        TasksView->setModel(TasksModel);
        TasksView->setSelectionBehavior(QAbstractItemView::SelectRows);
        TasksView->setEditTriggers(QAbstractItemView::NoEditTriggers);
        TasksView->setWordWrap(false);
        // Fixed row heights: nothing is measured row by row, however many rows.
        TasksView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        // Row height is the font's height plus 6 pixels.
        TasksView->verticalHeader()->setDefaultSectionSize(TasksView->fontMetrics().height() + 6);
        TasksView->horizontalHeader()->setStretchLastSection(true);
        TasksView->setColumnWidth(TTaskTableModel::ColText, 260);
        TasksView->setColumnWidth(TTaskTableModel::ColState, 140);
        TasksView->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(TasksView, &QWidget::customContextMenuRequested, TasksView,
                         [this](const QPoint& at) {
                             kiv::ui::Guarded(TasksView, [&] {
                                 const QModelIndex index = TasksView->indexAt(at);
                                 // A right-click outside the rows opens no menu.
                                 if (!index.isValid())
                                     return;
                                 // exec blocks until the menu closes; the unique_ptr then deletes
                                 // it.
                                 std::unique_ptr<QMenu> menu(MenuFor(index.row()));
                                 menu->exec(TasksView->viewport()->mapToGlobal(at));
                             });
                         });
        const bool result = TMessagesMemoControl::Build().get();
        // The list beside the page's answers, both above the input: a task
        // typed shows its row and its answer at once, in a panel of a few
        // lines as in a tall one.
        auto* split = new QSplitter(Qt::Horizontal, Sheet);
        split->setHandleWidth(SplitterHandle);
        split->setChildrenCollapsible(false);
        TAlignLayout* align = TAlignLayout::Of(Sheet);
        // Taken out of the align layout before the splitter adopts it, so only the splitter places
        // it.
        align->removeWidget(OutputMemo);
        split->addWidget(TasksView);
        split->addWidget(OutputMemo);
        // Table and answers share the width 3:2.
        split->setStretchFactor(0, 3);
        split->setStretchFactor(1, 2);
        align->AddWidget(split, TAlign::Client);
        Message(mcGeneral, mtInfo, TextAttaching);
        return result;
    });
}

void TAITasksControl::Attach() {
    // The client is made on the first Attach only; later calls reuse it and just attach again.
    if (!Tasks) {
        // The list is parsed on the pool's threads and shown on the window's.
        TZemBackground background{
            [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); },
            [](std::function<void()> back) {
                // Queued onto the application object, so the callback runs in the GUI thread's
                // event loop.
                QMetaObject::invokeMethod(qApp, std::move(back), Qt::QueuedConnection);
            }};
        Tasks = std::make_unique<TZemTasksClient>(NewBusTasksLink(), std::move(background));
        Tasks->OnMessage = [this](TMessageCategory category, TMessageType type,
                                  const std::string& format, const kiv::FormatArgs& args) {
            int result = 0;
            // Stays 0 when Guarded does not run the body.
            kiv::ui::Guarded(TasksView, [&] { result = Message(category, type, format, args); });
            return result;
        };
        Tasks->OnRows = [this](std::vector<TZemTaskRow> rows) {
            kiv::ui::Guarded(TasksView, [&] { ShowRows(std::move(rows)); });
        };
    }
    Tasks->Attach();
}

bool TAITasksControl::Attached() const {
    return Tasks && Tasks->Attached();
}

void TAITasksControl::Refresh() {
    if (Tasks)
        Tasks->Refresh();
}

void TAITasksControl::ShowRows(std::vector<TZemTaskRow> rows) {
    if (!TasksModel || !TasksView)
        return;
    // The place in a long list stays where the user left it.
    const int scrolled = TasksView->verticalScrollBar()->value();
    std::int32_t newest = 0;
    for (const TZemTaskRow& row : TasksModel->Rows())
        newest = std::max(newest, row.Id);
    TasksModel->SetRows(std::move(rows));
    TasksView->verticalScrollBar()->setValue(scrolled);
    // A task newer than those shown (one just typed) comes into view.
    const std::vector<TZemTaskRow>& now = TasksModel->Rows();
    for (std::size_t i = now.size(); i-- > 0;)
        if (now[i].Id > newest) {
            TasksView->scrollTo(TasksModel->index(static_cast<int>(i), 0));
            break;
        }
}

QMenu* TAITasksControl::MenuFor(int row) {
    // The caller owns the menu; removing needs an attached client.
    auto* menu = new QMenu(TasksView);
    QAction* remove = menu->addAction(QString::fromUtf8(TextRemove));
    QAction* copy = menu->addAction(QString::fromUtf8(TextCopy));
    remove->setEnabled(Attached());
    QObject::connect(remove, &QAction::triggered, TasksView,
                     [this, row] { kiv::ui::Guarded(TasksView, [&] { RemoveTask(row); }); });
    QObject::connect(copy, &QAction::triggered, TasksView,
                     [this, row] { kiv::ui::Guarded(TasksView, [&] { CopyText(row); }); });
    return menu;
}

void TAITasksControl::RemoveTask(int row) {
    // An index with no row, or no client, does nothing.
    const TZemTaskRow* task = TasksModel ? TasksModel->RowAt(row) : nullptr;
    if (task && Tasks)
        Tasks->Remove(task->Id);
}

void TAITasksControl::CopyText(int row) {
    if (const TZemTaskRow* task = TasksModel ? TasksModel->RowAt(row) : nullptr)
        QGuiApplication::clipboard()->setText(QString::fromStdString(task->Text));
}

// TAIFramesControl ----------------------------------------------------------------

kiv::Result<bool> TAIFramesControl::BuildTree() {
    return kiv::SafeCall([&] {
        TAlignLayout* align = TAlignLayout::Of(Sheet);
        Tree = new QTreeWidget(Sheet);
        Tree->setHeaderHidden(true);
        // The tree sits on the left at TreeWidth; the memo made below fills the rest.
        align->AddWidget(Tree, TAlign::Left, TreeWidth);
        QObject::connect(Tree, &QTreeWidget::itemClicked, Tree,
                         [this] { kiv::ui::Guarded(Tree, [this] { ShowSelected(); }); });
        // The arrow keys move the current item: its schema follows.
        QObject::connect(Tree, &QTreeWidget::currentItemChanged, Tree,
                         [this](QTreeWidgetItem* current) {
                             if (current)
                                 kiv::ui::Guarded(Tree, [&] { ShowItem(current); });
                         });
        Memo = ClientMemo(Sheet);
        MakeHistory(Memo);
        ShowBothScrollBars(Memo);
        // This order matters: topLevelItem(1) below must be "Code".
        for (const char* name : {"Frame", "Code", "Reason"})
            Tree->addTopLevelItem(new QTreeWidgetItem(QStringList(QString::fromUtf8(name))));
        // The declared language under "Code": each element's description as
        // its tip, and its declaration in the schema when chosen.
        QTreeWidgetItem* code = Tree->topLevelItem(1);
        for (const zem::language::TElementDecl& element : zem::language::DeclaredElements()) {
            auto* item = new QTreeWidgetItem(
                code, QStringList(QString::fromUtf8(element.Name.data(),
                                                    static_cast<qsizetype>(element.Name.size()))));
            item->setToolTip(0,
                             QString::fromStdString(zem::language::TAnalysis::Describe(element)));
        }
        return true;
    });
}

void TAIFramesControl::ShowSchema(const std::string& name) {
    if (!Memo)
        return;
    // Cleared first: names other than "Frame" and "Code", such as "Reason", leave the memo empty.
    Memo->ClearLines();
    if (name == "Frame")
        AddTextLines(Memo, FreimSchemaText());
    else if (name == "Code")
        AddTextLines(Memo, CodeSchemaText());
}

void TAIFramesControl::ShowSelected() {
    if (!Tree)
        return;
    const QList<QTreeWidgetItem*> selected = Tree->selectedItems();
    if (!selected.isEmpty())
        ShowItem(selected.front());
}

void TAIFramesControl::ShowItem(QTreeWidgetItem* item) {
    // A top-level item shows its own schema.
    if (!item->parent()) {
        ShowSchema(item->text(0).toStdString());
        return;
    }
    ShowSchema(item->parent()->text(0).toStdString());
    // An element of the samples has no declaration in the schema: the top.
    const QString declaration = QStringLiteral("<xs:element name=\"%1\"").arg(item->text(0));
    QTextCursor at = Memo->document()->find(declaration);
    if (at.isNull()) {
        at = QTextCursor(Memo->document());
    } else {
        at.movePosition(QTextCursor::StartOfBlock);
    }
    Memo->setTextCursor(at);
    Memo->centerCursor();
}
