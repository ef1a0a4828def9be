/*
 * Shows log lines in a tree view, newest on top, and keeps each line's arrival time, type,
 * category and an optional tag beside its text. A line from another thread is queued to the tree's
 * thread by AddLineOf. Lines added while a TBatch lives gather in waiting_, waitingTexts_ and
 * waitingInfo_, which grow together, and Flush inserts them with one call. Each TItem's Filtered
 * flag and the hidden_ count change only in SetShown, which ApplyFilter uses for the whole tree
 * and NarrowNew for one new line. ShownItems then gives Find, SelectedText and ShownText the lines
 * left shown, and Find, SelectNewest and SaveAsText call Flush first.
 */
#include "unLogControl.h"

#include "unAlignLayout.h"
#include "unAsk.h"
#include "unAtomicFile.h"
#include "unKivAssert.h"
#include "unKivGlobals.h"
#include "unUiGuard.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QMenu>
#include <QThread>

#include <chrono>
#include <cstdint>
#include <utility>

namespace {

// Both forms of one arrival: Time goes to a line's tool tip and saved text, and Text starts the
// line's shown text.
struct TArrival {
    kiv::TDateTime Time = 0;
    std::string Text; // in TimePattern
};

// The time of a line arriving now; a run's lines come many to the millisecond,
// so the time is read and its text made once for each.
const TArrival& ArrivalTime() {
    // Kept per thread, so threads never share the cache and need no lock; -1 makes the first call
    // fill shown.
    thread_local std::int64_t shownMs = -1;
    thread_local TArrival shown;
    const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    // Only a new millisecond reads kiv::Now and formats again; for example, 500 lines in the same
    // millisecond share one formatting.
    if (ms != shownMs) {
        shown.Time = kiv::Now();
        shown.Text = kiv::FormatDateTime(TLogControl::TimePattern, shown.Time);
        shownMs = ms;
    }
    // The reference holds until this thread's next call overwrites it, so AddLineOf copies the
    // text and time it keeps.
    return shown;
}

} // namespace

// A line of the tree with what it keeps beside its text. Its tool tip is made
// when asked for, so a line costs no more to build than a plain one.
class TLogControl::TItem : public QTreeWidgetItem {
public:
    // UserType marks the item as a TItem, and Of checks it before casting down.
    TItem(const QString& text, const TLineInfo& info)
        : QTreeWidgetItem(QStringList(text), UserType), Info(info) {}

    // Answers null for null input and for plain items, so callers can pass any tree item.
    static TItem* Of(QTreeWidgetItem* item) {
        return item && item->type() == UserType ? static_cast<TItem*>(item) : nullptr;
    }
    static const TItem* Of(const QTreeWidgetItem* item) {
        return item && item->type() == UserType ? static_cast<const TItem*>(item) : nullptr;
    }

    // The tool tip is built from Info.Time on each request rather than stored in the item; every
    // other role comes from the stored data.
    QVariant data(int column, int role) const override {
        if (role == Qt::ToolTipRole)
            return QString::fromStdString(kiv::DateTimeToText(Info.Time));
        return QTreeWidgetItem::data(column, role);
    }
    // The text after the time.
    QString Body() const {
        // Cuts at the first blank, which ends the time prefix AddLineOf puts before every text;
        // with no blank, indexOf gives -1 and the whole text is kept.
        const QString shown = text(0);
        return shown.mid(shown.indexOf(QLatin1Char(' ')) + 1);
    }

    // Copied at construction; its Tag is what Activated hands to OnActivate, and ShownText and
    // Matches read its other fields.
    TLineInfo Info;
    bool Filtered = false; // hidden by the filter (kept here: asking the view is slow)
};

TLogControl::TLogControl(QWidget* sheet) : TLogDocument(nullptr, std::string()), Sheet(sheet) {
}

// The base Initialize runs first; a second call with the tree built adds nothing, and with no
// Sheet only the base part runs.
kiv::Result<bool> TLogControl::Initialize() {
    return kiv::SafeCall([&] {
        TLogDocument::Initialize().get();
        if (!Tree && Sheet) {
            Bar = new TLogFilterBar(Sheet);
            Tree = new QTreeWidget(Sheet);
            Tree->setAccessibleName(QStringLiteral("Log"));
            Tree->setHeaderHidden(true);
            Tree->setUniformRowHeights(true);
            Tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
            // The tree fills the rest of the page, and the filter bar has already put itself at
            // the top in its constructor.
            TAlignLayout::Of(Sheet)->AddWidget(Tree, TAlign::Client);
            // Needs both Bar and Tree set, as BuildTools wires the one to the other.
            BuildTools();
        }
        return true;
    });
}

void TLogControl::BuildTools() {
    kiv::Ptr<TLogControl> self(this);
    // The bar's filter, search and close requests are routed to this control, so the bar itself
    // needs no knowledge of trees.
    Bar->OnFilter = [self](const TLogFilter& filter) { self->ApplyFilter(filter); };
    Bar->OnFind = [self](const QString& text, bool backwards) {
        return self->Find(text, backwards);
    };
    Bar->OnClosed = [self] {
        if (self->Tree)
            self->Tree->setFocus(Qt::ShortcutFocusReason);
    };
    QTreeWidget* tree = Tree;
    // Each action is owned by the tree, and its handler runs through kiv::ui::Guarded with the
    // tree; the menu texts are UTF-8.
    auto treeAction = [&](const char* text, auto handler) {
        auto* action = new QAction(QString::fromUtf8(text), tree);
        QObject::connect(action, &QAction::triggered, tree,
                         [tree, handler] { kiv::ui::Guarded(tree, handler); });
        return action;
    };
    CopyAction = treeAction(TextCopy, [self] {
        if (const QString text = self->SelectedText(); !text.isEmpty())
            QApplication::clipboard()->setText(text);
    });
    SelectAllAction = treeAction(TextSelectAll, [tree] { tree->selectAll(); });
    ClearAction = treeAction(TextClear, [self] { self->Clear(); });
    SaveAction = treeAction(TextSaveAsText, [self] { self->SaveAsText(); });
    // Keys of the tree only, so that a text field keeps its own.
    CopyAction->setShortcut(QKeySequence::Copy);
    SelectAllAction->setShortcut(QKeySequence::SelectAll);
    // WidgetShortcut keeps the copy and select-all keys to the tree while it has the focus, and
    // the action must also be added to the tree for its key to be seen.
    for (QAction* action : {CopyAction, SelectAllAction}) {
        action->setShortcutContext(Qt::WidgetShortcut);
        tree->addAction(action);
    }
    // The menu is built anew in ShowMenu on each request, so ExtendMenu can add different items
    // each time.
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(tree, &QWidget::customContextMenuRequested, tree, [self](const QPoint& at) {
        kiv::ui::Guarded(self->Tree, [&] { self->ShowMenu(at); });
    });
    QObject::connect(tree, &QTreeWidget::itemActivated, tree, [self](QTreeWidgetItem* item) {
        kiv::ui::Guarded(self->Tree, [&] { self->Activated(item); });
    });
}

void TLogControl::FillMenu(QMenu& menu) {
    menu.addAction(CopyAction);
    menu.addAction(SelectAllAction);
    menu.addSeparator();
    menu.addAction(Bar->FindAction);
    menu.addAction(Bar->FindNextAction);
    menu.addSeparator();
    menu.addAction(ClearAction);
    menu.addAction(SaveAction);
    // Called last, so the owner's items come after the save item.
    if (ExtendMenu)
        ExtendMenu(menu);
}

void TLogControl::ShowMenu(const QPoint& where) {
    // A stack menu: exec blocks until the menu closes, and the menu is destroyed on return.
    QMenu menu(Tree);
    FillMenu(menu);
    // where is in viewport coordinates, as customContextMenuRequested gives them for a view.
    menu.exec(Tree->viewport()->mapToGlobal(where));
}

void TLogControl::Activated(QTreeWidgetItem* item) {
    const TItem* line = TItem::Of(item);
    // Plain items and untagged lines (Run 0) do nothing.
    if (line && line->Info.Tag.Run != 0 && OnActivate)
        OnActivate(line->Info.Tag);
}

void TLogControl::TagNextLine(const TLineTag& tag) {
    // Taken and reset by the next AddLineOf on the tree's thread; a line from another thread
    // leaves it in place.
    nextTag_ = tag;
}

void TLogControl::SelectNewest() {
    if (!Tree)
        return;
    // Waiting batch lines go in first, so the top line really is the newest.
    Flush();
    QTreeWidgetItem* top = Tree->topLevelItem(0);
    const TItem* line = TItem::Of(top);
    // A filtered top line is left alone instead of selecting a hidden row.
    if (!top || (line && line->Filtered))
        return;
    Tree->setCurrentItem(top);
    Tree->scrollToItem(top);
}

int TLogControl::MessageW(TMessageCategory category, TMessageType type, const std::string& format,
                          const kiv::FormatArgs& args) {
    // An out-of-range type or category falls back to index 0 of its abbreviation table instead of
    // reading past the end.
    const std::size_t typeIndex = type < kiv::TypeAbbreviations.size() ? type : 0;
    const std::size_t categoryIndex = category < kiv::CategoryAbbreviations.size() ? category : 0;
    std::string text = "[";
    text += kiv::TypeAbbreviations[typeIndex];
    text += "] ";
    text += kiv::CategoryAbbreviations[categoryIndex];
    text += ": ";
    if (args.empty() && format.find('%') == std::string::npos)
        text += format; // nothing to fill: the usual case of a text
    else
        text += kiv::FormatOrKeep(format, args);
    // categoryIndex is stored, not category, so it lines up with the item data of the bar's
    // category list; id and parentId 0 make a top-level line that no nested line can name.
    AddLineOf(type, categoryIndex, 0, text, 0);
    return 1;
}

kiv::Result<int> TLogControl::PutMessage(int categoryCode, int typeCode, const std::string& text) {
    return kiv::SafeCall([&] {
        // MessageW runs inside kiv::SafeCall; its answer is ignored and 1 is answered.
        MessageW(kiv::CategoryFromCode(categoryCode), kiv::TypeFromCode(typeCode), text);
        return 1;
    });
}

QTreeWidgetItem* TLogControl::AddLine(TMessageType type, int id, const std::string& text,
                                      int parentId) {
    // Such lines store TLogFilter::Any as their category.
    return AddLineOf(type, TLogFilter::Any, id, text, parentId);
}

QTreeWidgetItem* TLogControl::AddLineOf(TMessageType type, int category, int id,
                                        const std::string& text, int parentId) {
    // The time is the arrival time, also when the line is handed over.
    const TArrival& arrival = ArrivalTime();
    std::string nodeText = arrival.Text;
    nodeText += ' ';
    nodeText += text;
    // Time and text come from one arrival read on the calling thread, so a handed-over line keeps
    // the time it was reported.
    TLineInfo info{arrival.Time, type, category, {}};
    if (!Tree)
        return nullptr;
    // On any thread other than the tree's, AddLineNow is queued to the tree's thread and null is
    // answered at once; the lambda holds copies of every value, since the caller's text may be
    // gone by then.
    if (QThread::currentThread() != Tree->thread()) {
        kiv::Ptr<TLogControl> self(this);
        QMetaObject::invokeMethod(
            Tree.data(),
            [self, id, nodeText, parentId, info] {
                self->AddLineNow(id, nodeText, parentId, info);
            },
            Qt::QueuedConnection);
        return nullptr;
    }
    // Only here is the tag taken and reset, so a queued line gets an empty tag and the pending tag
    // waits for the next line on this thread.
    info.Tag = std::exchange(nextTag_, TLineTag());
    return AddLineNow(id, nodeText, parentId, info);
}

QTreeWidgetItem* TLogControl::AddLineNow(int id, const std::string& nodeText, int parentId,
                                         const TLineInfo& info) {
    // Checked again, as a queued call can arrive after the tree is gone.
    if (!Tree)
        return nullptr;
    // Only top-level lines wait in a batch; nested ones go straight in.
    if (batches_ > 0 && parentId == 0) {
        // As the line below would: more than the most shown empties the tree first.
        const std::size_t shown = (clearBeforeWaiting_ ? 0 : Lines.size()) + waitingTexts_.size();
        // Example: 9995 shown plus 6 waiting is 10001 > 10000, so the shown lines are marked for
        // clearing and the 6 waiting are dropped, leaving this line first in a fresh list.
        if (shown > static_cast<std::size_t>(MaxLines)) {
            clearBeforeWaiting_ = true;
            waiting_.clear();
            waitingTexts_.clear();
            waitingInfo_.clear();
        }
        // Node stays null until Flush builds the item.
        waiting_.push_back({id, nullptr});
        waitingTexts_.push_back(nodeText);
        waitingInfo_.push_back(info);
        return nullptr;
    }
    Flush(); // a nested line may belong under a waiting one
    // Checked before adding, so the tree holds at most MaxLines + 1 lines: with 10001 lines shown,
    // the 10002nd empties the tree and becomes its only line.
    if (Lines.size() > static_cast<std::size_t>(MaxLines)) {
        Lines.clear();
        Tree->clear();
        hidden_ = 0;
    }
    auto* node = new TItem(QString::fromStdString(nodeText), info);
    QTreeWidgetItem* parent = nullptr;
    // Lines is in arrival order, so the oldest line with that ID becomes the parent; a parentId
    // that matches none gives a top-level line.
    if (parentId != 0)
        for (const TLine& line : Lines)
            if (line.ID == parentId) {
                parent = line.Node;
                break;
            }
    // A new line goes in at row 0, newest on top, and that is the row NarrowNew is given.
    if (parent)
        parent->insertChild(0, node);
    else
        Tree->insertTopLevelItem(0, node);
    // Appended in arrival order, the opposite of the tree's order.
    Lines.push_back({id, node});
    NarrowNew(node, 0);
    return node;
}

void TLogControl::Flush() {
    // Returns when nothing waits and no clear is pending; with no tree, waiting lines stay until
    // Clear or a later Flush.
    if (!Tree || (waiting_.empty() && !clearBeforeWaiting_))
        return;
    // Set by AddLineNow when the batch overflowed; the old lines go only now, so the view keeps
    // them until the batch ends.
    if (clearBeforeWaiting_) {
        Lines.clear();
        Tree->clear();
        hidden_ = 0;
        clearBeforeWaiting_ = false;
    }
    // Newest first, as one line after the other would have put them.
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(waiting_.size()));
    // Walks from the last waiting line to the first, so the newest lands at row 0: waiting A, B, C
    // become rows C, B, A.
    for (std::size_t i = waiting_.size(); i-- > 0;) {
        waiting_[i].Node = new TItem(QString::fromStdString(waitingTexts_[i]), waitingInfo_[i]);
        items.append(waiting_[i].Node);
    }
    // One insertion call for all the items rather than one per line.
    Tree->insertTopLevelItems(0, items);
    // Lines gets the Nodes just built, in arrival order, as single adds would give.
    Lines.insert(Lines.end(), waiting_.begin(), waiting_.end());
    waiting_.clear();
    waitingTexts_.clear();
    waitingInfo_.clear();
    // Row i is right only because the items were just inserted at top-level rows 0 to n-1.
    if (!filter_.Empty())
        for (qsizetype i = 0; i < items.size(); ++i)
            NarrowNew(items[i], static_cast<int>(i));
}

void TLogControl::ApplyFilter(const TLogFilter& filter) {
    filter_ = filter;
    // With no filter and nothing hidden every row already shows, so the walk is skipped.
    if (!Tree || (filter_.Empty() && hidden_ == 0))
        return;
    // Each top-level row is walked with the root index as its parent, and Narrow goes down into
    // the children.
    for (int i = 0, count = Tree->topLevelItemCount(); i < count; ++i)
        Narrow(Tree->topLevelItem(i), i, QModelIndex());
    // Keeps the current line in view after rows above it hide or come back; a hidden current line
    // is left alone.
    if (QTreeWidgetItem* current = Tree->currentItem(); current && !current->isHidden())
        Tree->scrollToItem(current);
}

bool TLogControl::Matches(const QTreeWidgetItem* item) const {
    const TItem* line = TItem::Of(item);
    // The filter sees the whole shown text, time prefix included, so filter text can match digits
    // of the time as well as the message.
    return line && filter_.Matches(line->Info.Type, line->Info.Category, item->text(0));
}

bool TLogControl::Narrow(QTreeWidgetItem* item, int row, const QModelIndex& parent) {
    // A line shows when it matches or when any line nested under it does.
    bool shown = Matches(item);
    if (const int count = item->childCount(); count > 0) {
        const QModelIndex index = Tree->model()->index(row, 0, parent);
        // Narrow is called before ||, so every child is visited and updated even after shown is
        // true; written the other way round, short-circuiting would skip the children.
        for (int i = 0; i < count; ++i)
            shown = Narrow(item->child(i), i, index) || shown;
    }
    SetShown(item, row, parent, shown);
    return shown;
}

void TLogControl::NarrowNew(QTreeWidgetItem* item, int row) {
    // With no filter nothing is hidden, so there is nothing to do.
    if (filter_.Empty())
        return;
    const bool shown = Matches(item);
    QTreeWidgetItem* parent = item->parent();
    // A hidden new line leaves its parents as they are.
    SetShown(item, row, IndexOf(parent), shown);
    if (!shown)
        return;
    // Each parent up to the top is made shown, so a matching nested line never sits inside a
    // hidden parent; their rows are found by search, as only the new line's row is known.
    for (; parent; parent = parent->parent()) {
        QTreeWidgetItem* above = parent->parent();
        const int at = above ? above->indexOfChild(parent) : Tree->indexOfTopLevelItem(parent);
        SetShown(parent, at, IndexOf(above), true);
    }
}

// Recursive: the parent's index is built first, one call per level plus one for the root.
QModelIndex TLogControl::IndexOf(QTreeWidgetItem* item) const {
    if (!item)
        return QModelIndex();
    QTreeWidgetItem* parent = item->parent();
    const int row = parent ? parent->indexOfChild(item) : Tree->indexOfTopLevelItem(item);
    return Tree->model()->index(row, 0, IndexOf(parent));
}

void TLogControl::SetShown(QTreeWidgetItem* item, int row, const QModelIndex& parent, bool shown) {
    TItem* line = TItem::Of(item);
    // An unchanged state touches neither hidden_ nor the view, which keeps hidden_ equal to the
    // number of Filtered items; plain items are ignored.
    if (!line || line->Filtered == !shown)
        return;
    line->Filtered = !shown;
    // hidden_ is counted only here and is reset to 0 wherever the tree is emptied.
    hidden_ += shown ? -1 : 1;
    // By row: an item finds its own row by a search once rows have moved.
    Tree->setRowHidden(row, parent, !shown);
}

// A pre-order walk: a line, then the lines nested under it, from top to bottom.
std::vector<std::pair<QTreeWidgetItem*, int>> TLogControl::ShownItems() const {
    std::vector<std::pair<QTreeWidgetItem*, int>> items;
    if (!Tree)
        return items;
    const auto visit = [&](auto& self, QTreeWidgetItem* item, int level) -> void {
        // A filtered line is skipped along with every line under it, as the view hides them; plain
        // items are always included.
        if (const TItem* line = TItem::Of(item); line && line->Filtered)
            return;
        items.emplace_back(item, level);
        for (int i = 0, count = item->childCount(); i < count; ++i)
            self(self, item->child(i), level + 1);
    };
    // Sized for the case where nothing is filtered.
    items.reserve(Lines.size());
    for (int i = 0, count = Tree->topLevelItemCount(); i < count; ++i)
        visit(visit, Tree->topLevelItem(i), 0);
    return items;
}

TLogFilterBar::TFound TLogControl::Find(const QString& text, bool backwards) {
    if (!Tree)
        return TLogFilterBar::TFound::NotFound;
    // Waiting lines are searched too, but only lines the filter leaves shown.
    Flush();
    const auto items = ShownItems();
    const auto count = static_cast<std::ptrdiff_t>(items.size());
    // -1 going forwards and count going backwards, so the first step lands on the first or the
    // last line.
    std::ptrdiff_t from = backwards ? count : -1; // before the first line to look at
    QTreeWidgetItem* current = Tree->currentItem();
    // When the current line is not among the shown lines (hidden, or none), the start position
    // keeps its default value.
    for (std::ptrdiff_t i = 0; current && i < count; ++i)
        if (items[static_cast<std::size_t>(i)].first == current)
            from = i;
    const std::ptrdiff_t step = backwards ? -1 : 1;
    // Round the page once: the lines after the current one, then from the other end.
    for (std::ptrdiff_t k = 1; k <= count; ++k) {
        // Wraps modulo count, and the added count keeps C++'s remainder non-negative going
        // backwards. With count 5 and from 3 going forwards, k = 1 gives 4 and k = 2 gives 0; from
        // 0 going backwards, k = 1 gives 4. The loop does not run when count is 0, so there is no
        // division by zero.
        const std::ptrdiff_t i = ((from + step * k) % count + count) % count;
        QTreeWidgetItem* item = items[static_cast<std::size_t>(i)].first;
        if (!item->text(0).contains(text, Qt::CaseInsensitive))
            continue;
        Tree->setCurrentItem(item);
        Tree->scrollToItem(item);
        // Wrapped when the step passed an end before the modulo: from 3 with k = 2 reaches 5 >= 5.
        // Finding only the current line again after a full round also counts as wrapped.
        const bool wrapped = backwards ? from + step * k < 0 : from + step * k >= count;
        return wrapped ? TLogFilterBar::TFound::Wrapped : TLogFilterBar::TFound::Found;
    }
    return TLogFilterBar::TFound::NotFound;
}

QString TLogControl::SelectedText() const {
    QStringList lines;
    // Selected lines that the filter hides are left out; each line is taken as shown, time prefix
    // included, with no indent for nesting.
    for (const auto& [item, level] : ShownItems())
        if (item->isSelected())
            lines.append(item->text(0));
    return lines.join(QLatin1Char('\n'));
}

// Also drops the batch's waiting lines and any pending clear; the TBatch count stays, so later
// lines of a live batch still wait.
void TLogControl::Clear() {
    waiting_.clear();
    waitingTexts_.clear();
    waitingInfo_.clear();
    clearBeforeWaiting_ = false;
    Lines.clear();
    hidden_ = 0;
    if (Tree)
        Tree->clear();
}

std::string TLogControl::ShownText() const {
    std::string text;
    for (const auto& [item, level] : ShownItems()) {
        const TItem* line = TItem::Of(item);
        // Plain items are skipped.
        if (!line)
            continue;
        // The full date and time from Info.Time replaces the short time of the shown text, which
        // Body strips off.
        text += kiv::DateTimeToText(line->Info.Time);
        // One blank plus two per level of nesting: level 0 gives 1 blank, level 2 gives 5.
        text.append(1 + 2 * static_cast<std::size_t>(level), ' ');
        text += line->Body().toStdString();
        text += '\n';
    }
    return text;
}

void TLogControl::SaveAsText() {
    if (!Tree)
        return;
    // So that lines waiting in a batch are saved too.
    Flush();
    const QString file = kiv::ui::AskSaveTextFile(Tree, QString::fromUtf8(SaveName));
    if (file.isEmpty())
        return;
    // The text is built after the dialog closes, from what the filter shows at that moment.
    kiv::WriteFileAtomically(file.toStdString(), ShownText());
}

TLogControl::TBatch::TBatch(TLogControl* control) : control_(control) {
    // Batches nest: each one counts up, and only the last to end flushes.
    if (control_)
        ++control_->batches_;
}

TLogControl::TBatch::~TBatch() {
    if (!control_)
        return;
    if (--control_->batches_ > 0)
        return;
    try {
        // This runs in a destructor, so an exception is caught here rather than let out.
        control_->Flush();
    } catch (...) {
        // The lines are in the log file; the view goes without them.
        kiv::NoteSwallowed("TLogControl: flushing a batch");
        // The three waiting vectors are cleared together, so they stay the same length.
        control_->waiting_.clear();
        control_->waitingTexts_.clear();
        control_->waitingInfo_.clear();
    }
}
