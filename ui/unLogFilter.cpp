/*
 * Decides which log lines a filter keeps and provides the bar that sets that filter, plus an
 * adapter that lets the same bar filter and search a plain-text editor. TLogFilterBar turns its
 * type list, category list and filter text into a TLogFilter and hands it to OnFilter: list
 * changes apply at once, typing applies after a pause of PauseMs, and clearing or Enter apply at
 * once. Searches go through OnFind, and their outcome shows in Status. TMemoFilter sets OnFilter,
 * OnFind and OnClosed so that the bar hides a QPlainTextEdit's text blocks that lack the text and
 * searches only the blocks still visible.
 */
#include "unLogFilter.h"

#include "unAlignLayout.h"
#include "unKivEnums.h"
#include "unKivGlobals.h"
#include "unUiGuard.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

// Any in either field means no limit on that field; an empty Text keeps every line, and otherwise
// the shown text must contain Text in any case. For example, Type mtError, Category Any and Text
// "disk" keep error lines of any category that contain "Disk".
bool TLogFilter::Matches(int type, int category, const QString& shown) const {
    if (Type != Any && type != Type)
        return false;
    if (Category != Any && category != Category)
        return false;
    return Text.isEmpty() || shown.contains(Text, Qt::CaseInsensitive);
}

// TLogFilterBar -------------------------------------------------------------------

TLogFilterBar::TLogFilterBar(QWidget* page) : QWidget(page), pause_(new QTimer(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    // Item data holds the value Filter passes on: TLogFilter::Any for the first item, otherwise
    // the type constant.
    Types = new QComboBox(this);
    const std::pair<const char*, int> types[] = {{TextAllTypes, TLogFilter::Any},
                                                 {TextInfo, mtInfo},
                                                 {TextWarnings, mtWarning},
                                                 {TextErrors, mtError}};
    for (const auto& [text, type] : types)
        Types->addItem(QString::fromUtf8(text), type);
    Categories = new QComboBox(this);
    Categories->addItem(QString::fromUtf8(TextAllCategories), TLogFilter::Any);
    // Category item i carries i, which matches the category index TLogControl stores with each
    // message.
    for (std::size_t i = 0; i < kiv::CategoryAbbreviations.size(); ++i) {
        // The abbreviation is what the lines show.
        const std::string_view abbreviation = kiv::CategoryAbbreviations[i];
        const std::string_view name = kiv::CategoryNamesRu[i];
        Categories->addItem(QStringLiteral("%1 (%2)").arg(
                                QString::fromUtf8(abbreviation.data(), abbreviation.size()),
                                QString::fromUtf8(name.data(), name.size())),
                            static_cast<int>(i));
    }
    FilterEdit = new QLineEdit(this);
    FilterEdit->setPlaceholderText(QString::fromUtf8(TextFilter));
    FilterEdit->setClearButtonEnabled(true);
    FindEdit = new QLineEdit(this);
    FindEdit->setPlaceholderText(QString::fromUtf8(TextFind));
    FindEdit->setClearButtonEnabled(true);
    Status = new QLabel(this);
    Types->setAccessibleName(QString::fromUtf8(TextTypes));
    Categories->setAccessibleName(QString::fromUtf8(TextCategories));
    FilterEdit->setAccessibleName(QString::fromUtf8(TextFilter));
    FindEdit->setAccessibleName(QString::fromUtf8(TextFind));
    row->addWidget(Types);
    row->addWidget(Categories);
    // Stretch factors 2, 1 and 1 give the filter field half of the spare width and the search
    // field and the status a quarter each.
    row->addWidget(FilterEdit, 2);
    row->addWidget(FindEdit, 1);
    row->addWidget(Status, 1);

    // A single-shot timer restarted on each edit, so the filter applies PauseMs after the last key
    // rather than on every key.
    pause_->setSingleShot(true);
    pause_->setInterval(PauseMs);
    connect(pause_, &QTimer::timeout, this,
            [this] { kiv::ui::Guarded(this, [this] { Changed(); }); });
    // textEdited fires only when the user types, so the clear() in Close does not start the timer.
    connect(FilterEdit, &QLineEdit::textEdited, pause_, qOverload<>(&QTimer::start));
    // The clear button does not edit: it empties the field at once.
    connect(FilterEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty())
            ApplyNow();
    });
    // Enter applies at once and cancels the pending pause.
    connect(FilterEdit, &QLineEdit::returnPressed, this, [this] { ApplyNow(); });
    // A change in either list applies at once, without the pause.
    for (QComboBox* list : {Types, Categories})
        connect(list, &QComboBox::currentIndexChanged, this,
                [this] { kiv::ui::Guarded(this, [this] { Changed(); }); });
    connect(FindEdit, &QLineEdit::returnPressed, this,
            [this] { kiv::ui::Guarded(this, [this] { FindNext(false); }); });
    // Editing the search text removes the last result's message.
    connect(FindEdit, &QLineEdit::textEdited, Status, &QLabel::clear);

    // These shortcuts are added to the page with WidgetWithChildrenShortcut, so they act while the
    // focus is anywhere in the page, even while the bar is hidden.
    auto pageAction = [&](const char* text, const QKeySequence& keys, auto handler) {
        auto* action = new QAction(QString::fromUtf8(text), this);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this,
                [this, handler] { kiv::ui::Guarded(this, handler); });
        page->addAction(action);
        return action;
    };
    // Find opens the bar; Find next and Find previous also open it instead of searching when the
    // search field is empty.
    FindAction = pageAction(TextFind, QKeySequence::Find, [this] { StartFind(); });
    FindNextAction =
        pageAction(TextFindNext, QKeySequence(Qt::Key_F3), [this] { FindNext(false); });
    FindPreviousAction = pageAction(TextFindPrevious, QKeySequence(Qt::SHIFT | Qt::Key_F3),
                                    [this] { FindNext(true); });

    // Escape is added to the bar itself, so it closes the bar only while the focus is inside the
    // bar.
    CloseAction = new QAction(this);
    CloseAction->setShortcut(QKeySequence(Qt::Key_Escape));
    CloseAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(CloseAction, &QAction::triggered, this,
            [this] { kiv::ui::Guarded(this, [this] { Close(); }); });
    addAction(CloseAction);

    // Goes at the top of the page's TAlignLayout; TLogControl puts its tree in the client area
    // after it.
    TAlignLayout::Of(page)->AddWidget(this, TAlign::Top);
    hide(); // until it is asked for
}

TLogFilter TLogFilterBar::Filter() const {
    TLogFilter filter;
    // Hidden lists ask for nothing.
    filter.Type = Types->isHidden() ? TLogFilter::Any : Types->currentData().toInt();
    filter.Category = Categories->isHidden() ? TLogFilter::Any : Categories->currentData().toInt();
    filter.Text = FilterEdit->text();
    return filter;
}

// Hidden lists also make Filter give Any for type and category.
void TLogFilterBar::SetKindsShown(bool shown) {
    Types->setVisible(shown);
    Categories->setVisible(shown);
}

void TLogFilterBar::ApplyNow() {
    // Stopping the timer prevents a second, identical Changed when the pause would have ended.
    pause_->stop();
    Changed();
}

void TLogFilterBar::Changed() {
    if (OnFilter)
        OnFilter(Filter());
}

void TLogFilterBar::StartFind() {
    show();
    FindEdit->setFocus(Qt::ShortcutFocusReason);
    FindEdit->selectAll();
}

void TLogFilterBar::Close() {
    // Read before the reset, to know whether lines were hidden and must come back.
    const bool filtered = !Filter().Empty();
    hide();
    Status->clear();
    {
        // Signals are blocked so the three resets don't each send a filter; a single Changed
        // follows below when needed.
        const QSignalBlocker types(Types), categories(Categories), filter(FilterEdit);
        Types->setCurrentIndex(0);
        Categories->setCurrentIndex(0);
        FilterEdit->clear();
    }
    pause_->stop();
    // Skipped when nothing was filtered, which saves a needless pass over the lines.
    if (filtered)
        Changed();
    if (OnClosed)
        OnClosed();
}

void TLogFilterBar::FindNext(bool backwards) {
    const QString text = FindEdit->text();
    // With nothing to look for, or no handler, the key opens the bar and focuses the search field
    // instead.
    if (text.isEmpty() || !OnFind) {
        StartFind();
        return;
    }
    // A filter still waiting for its pause would leave lines the search should skip.
    if (pause_->isActive())
        ApplyNow();
    // Status shows the outcome: cleared on a plain hit, a wrap message, or the not-found text with
    // the search text filled in.
    switch (OnFind(text, backwards)) {
    case TFound::Found:
        Status->clear();
        break;
    case TFound::Wrapped:
        Status->setText(QString::fromUtf8(backwards ? TextWrappedToEnd : TextWrappedToStart));
        break;
    case TFound::NotFound:
        Status->setText(QString::fromUtf8(TextNotFound).arg(text));
        break;
    }
}

// TMemoFilter ---------------------------------------------------------------------

TMemoFilter::TMemoFilter(TLogFilterBar* bar, std::function<QPlainTextEdit*()> memo)
    : QObject(bar), find_(std::move(memo)) {
    // With the lists hidden, Filter always gives Any for them, so only the text counts.
    bar->SetKindsShown(false); // a memo's lines are plain text
    // These handlers capture this; the filter is a child of the bar and is deleted with it.
    bar->OnFilter = [this](const TLogFilter& filter) { Apply(filter.Text); };
    bar->OnFind = [this](const QString& text, bool backwards) { return Find(text, backwards); };
    bar->OnClosed = [this] {
        if (QPlainTextEdit* memo = Memo())
            memo->setFocus(Qt::ShortcutFocusReason);
    };
}

QPlainTextEdit* TMemoFilter::Memo() {
    // The editor is looked up on each use through find_, so it may change or be absent; when it is
    // null, every call does nothing.
    QPlainTextEdit* memo = find_ ? find_() : nullptr;
    // The connection is made once for each newly seen editor.
    if (memo && memo != bound_) {
        bound_ = memo;
        // New lines come in shown; narrow them once the change is done.
        connect(memo->document(), &QTextDocument::contentsChange, this, [this] {
            // The deferred Apply runs on a later event-loop turn, after the document finishes its
            // change; nothing is scheduled while no filter text is set.
            if (!text_.isEmpty())
                QTimer::singleShot(0, this, [this] { Apply(text_); });
        });
    }
    return memo;
}

void TMemoFilter::Apply(const QString& text) {
    text_ = text;
    QPlainTextEdit* memo = Memo();
    if (!memo)
        return;
    QTextDocument* document = memo->document();
    bool changed = false;
    // Each block is one line of the editor, and only blocks whose visibility differs are touched.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const bool shown = text.isEmpty() || block.text().contains(text, Qt::CaseInsensitive);
        if (block.isVisible() == shown)
            continue;
        block.setVisible(shown);
        changed = true;
    }
    if (!changed)
        return;
    // The layout learns of hidden blocks only from a change of their contents.
    document->markContentsDirty(0, document->characterCount());
    memo->viewport()->update();
}

TLogFilterBar::TFound TMemoFilter::Find(const QString& text, bool backwards) {
    QPlainTextEdit* memo = Memo();
    if (!memo)
        return TLogFilterBar::TFound::NotFound;
    QTextDocument* document = memo->document();
    const QTextDocument::FindFlags flags =
        backwards ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    // Matches in hidden blocks are skipped by searching again from each one found.
    auto shownMatch = [&](QTextCursor from) {
        for (QTextCursor found = document->find(text, from, flags); !found.isNull();
             found = document->find(text, found, flags))
            if (found.block().isVisible())
                return found;
        return QTextCursor();
    };
    bool wrapped = false;
    // The search starts from the editor's cursor, so repeated calls step on from the last match.
    QTextCursor found = shownMatch(memo->textCursor());
    if (found.isNull()) {
        // With nothing further, the search starts again from the start (or from the end going
        // backwards), and a hit there counts as wrapped.
        QTextCursor edge(document);
        edge.movePosition(backwards ? QTextCursor::End : QTextCursor::Start);
        found = shownMatch(edge);
        wrapped = true;
    }
    if (found.isNull())
        return TLogFilterBar::TFound::NotFound;
    memo->setTextCursor(found);
    memo->ensureCursorVisible();
    return wrapped ? TLogFilterBar::TFound::Wrapped : TLogFilterBar::TFound::Found;
}
