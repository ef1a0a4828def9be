/*
 * Shows the built-in Markdown guide in its own window, with a search field, a status label and a
 * heading tree on the left and the rendered text on the right. The heading tree is built from the
 * document after the Markdown is set, and each item stores its heading block's position. Picking
 * an item moves the text cursor there and scrolls that block to the top. Find searches from the
 * cursor, wraps round the ends once and then makes the tree follow the match without jumping the
 * text back to the heading.
 */
#include "unGuide.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <vector>

namespace {

// Turns the UTF-8 text constants into QString.
QString Q(const char* text) {
    return QString::fromUtf8(text);
}

// Item data role that holds the heading block's character position; GoTo and SectionItem read it
// back.
constexpr int PositionRole = Qt::UserRole;

} // namespace

TGuideWindow::TGuideWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(Q(TextTitle));
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    auto* side = new QWidget(splitter);
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(4, 4, 0, 4);
    Search = new QLineEdit(side);
    Search->setAccessibleName(Q(TextSearch));
    Search->setPlaceholderText(Q(TextSearchHint));
    Search->setClearButtonEnabled(true);
    Search->installEventFilter(this);
    sideLayout->addWidget(Search);
    SearchState = new QLabel(side);
    sideLayout->addWidget(SearchState);
    Contents = new QTreeWidget(side);
    Contents->setAccessibleName(Q(TextContents));
    Contents->setHeaderHidden(true);
    Contents->setColumnCount(1);
    sideLayout->addWidget(Contents, 1);

    Text = new QTextBrowser(splitter);
    Text->setAccessibleName(Q(TextGuide));
    Text->setOpenExternalLinks(true);
    // Must come before FillContents, which reads the headings from the document this produces.
    Text->setMarkdown(
        QString::fromUtf8(GuideMarkdown().data(), static_cast<qsizetype>(GuideMarkdown().size())));
    splitter->addWidget(side);
    splitter->addWidget(Text);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({240, 660});
    resize(900, 640);

    // The connections are made after filling, so building the tree cannot call GoTo.
    FillContents();
    connect(Contents, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { GoTo(item); });
    connect(Contents, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { GoTo(item); });
    // textEdited fires only on the user's edits; again=true re-tests the current match's start, so
    // typing "gu" then "i" stays at a "gui" found at the same place.
    connect(Search, &QLineEdit::textEdited, this, [this] { Find(false, true); });

    // The keys act anywhere in the guide's window.
    const auto key = [this](QKeySequence keys, auto handler) {
        // Parented to the window, so the shortcut works while any of its widgets has focus.
        auto* action = new QAction(this);
        action->setShortcut(keys); // an action's keys act in its window
        addAction(action);
        connect(action, &QAction::triggered, this, handler);
    };
    key(QKeySequence(Qt::Key_F3), [this] { Find(false); });
    key(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { Find(true); });
    key(QKeySequence(QKeySequence::Find), [this] {
        Search->setFocus();
        Search->selectAll();
    });
    key(QKeySequence(Qt::Key_Escape), [this] { close(); });
    // Focusing the window puts the keyboard in the search field.
    setFocusProxy(Search);
}

void TGuideWindow::FillContents() {
    // Nested by level under the document's own title, which is left out.
    std::vector<std::pair<int, QTreeWidgetItem*>> open;
    for (QTextBlock block = Text->document()->begin(); block.isValid(); block = block.next()) {
        // Plain blocks have level 0 and the title level 1; both are skipped by the test below.
        const int level = block.blockFormat().headingLevel();
        if (level < 2)
            continue;
        // Pops headings at the same or a deeper level, so the new item hangs under the nearest
        // shallower one: levels 2,3,3,2 give the second 3 as sibling of the first and the last 2
        // at the top level.
        while (!open.empty() && open.back().first >= level)
            open.pop_back();
        auto* item =
            open.empty() ? new QTreeWidgetItem(Contents) : new QTreeWidgetItem(open.back().second);
        item->setText(0, block.text());
        item->setData(0, PositionRole, block.position());
        open.emplace_back(level, item);
    }
    Contents->expandAll();
}

void TGuideWindow::GoTo(QTreeWidgetItem* item) {
    if (!item)
        return;
    const QTextBlock block = Text->document()->findBlock(item->data(0, PositionRole).toInt());
    // A collapsed cursor at the block start, so the next Find searches onward from the heading.
    Text->setTextCursor(QTextCursor(block));
    ScrollTo(block);
}

void TGuideWindow::ScrollTo(const QTextBlock& block) {
    const QRectF place = Text->document()->documentLayout()->blockBoundingRect(block);
    // The block's top in document pixels is used as the vertical scroll value.
    Text->verticalScrollBar()->setValue(static_cast<int>(place.top()));
}

bool TGuideWindow::Find(bool backward, bool again) {
    const QString needle = Search->text();
    if (needle.isEmpty()) {
        SearchState->clear();
        return false;
    }
    QTextDocument* document = Text->document();
    const QTextDocument::FindFlags flags =
        backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    QTextCursor from = Text->textCursor();
    // A forward find skips past a selection and a backward one starts before it; collapsing to the
    // match start lets the same place match again.
    if (again)
        from.setPosition(from.selectionStart());
    QTextCursor found = document->find(needle, from, flags);
    SearchState->clear();
    if (found.isNull()) {
        // Wraps once: searches again from the document's start, or its end when backward; a second
        // miss reports not found.
        QTextCursor end(document);
        if (backward)
            end.movePosition(QTextCursor::End);
        found = document->find(needle, end, flags);
        if (found.isNull()) {
            SearchState->setText(Q(TextNotFound).arg(needle));
            return false;
        }
        SearchState->setText(Q(backward ? TextWrappedToEnd : TextWrappedToStart));
    }
    Text->setTextCursor(found); // which brings it into view
    // The tree's current item is moved to the section holding the match.
    FollowCursor();
    return true;
}

QTreeWidgetItem* TGuideWindow::SectionItem() const {
    // The items are in the text's order: the last one that starts at or before.
    const int at = Text->textCursor().selectionStart();
    // Pre-order iteration meets the items in text order, so the last one at or before the cursor
    // is the enclosing heading; null before the first heading.
    QTreeWidgetItem* section = nullptr;
    for (QTreeWidgetItemIterator it(Contents); *it; ++it)
        if ((*it)->data(0, PositionRole).toInt() <= at)
            section = *it;
    return section;
}

QString TGuideWindow::CurrentSection() const {
    const QTreeWidgetItem* item = SectionItem();
    return item ? item->text(0) : QString();
}

void TGuideWindow::FollowCursor() {
    // Without blocking, currentItemChanged would call GoTo and move the cursor off the match to
    // the heading's start.
    const QSignalBlocker quiet(Contents); // a move of the list is no going there
    Contents->setCurrentItem(SectionItem());
}

bool TGuideWindow::eventFilter(QObject* object, QEvent* event) {
    if (object == Search && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Shift picks backward; returning true keeps the Enter from reaching the line edit.
            Find(key->modifiers() & Qt::ShiftModifier);
            return true;
        }
    }
    return QWidget::eventFilter(object, event);
}
