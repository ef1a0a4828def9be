/*
 * Implements the find bar declared beside it. A change to the query runs Changed, which compiles
 * the fields into pattern_, redraws the marks and restarts the count. Marks are redrawn on every
 * editor repaint, only for the lines in view and a margin around them. The count and replace all
 * both run in timed slices from zero-interval timers and watch the editor's text revision to
 * notice outside edits. A step searches near the cursor first and falls back on the finished
 * count, or leaves itself in stepWaits_ for the count to make.
 */
#include "unFindBar.h"

#include "unAlignLayout.h"
#include "unCodeEditor.h"
#include "unUiGuard.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace {

// Calls `found` with each non-empty match in `text` from `offset` until it answers false.
template <class F>
void EachMatch(const QRegularExpression& pattern, const QString& text, int offset, F&& found) {
    // The iterator yields matches in order from the offset. Zero-length matches are skipped, not
    // handed on, so a pattern such as "x*" yields only its non-empty runs. A false answer from the
    // callback ends the walk early.
    QRegularExpressionMatchIterator matches = pattern.globalMatch(text, offset);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        if (match.capturedLength() > 0 && !found(match))
            return;
    }
}

} // namespace

// TFindQuery ----------------------------------------------------------------------

QRegularExpression TFindQuery::Pattern() const {
    // A default expression for empty text; Compile counts empty text as nothing to find whatever
    // this returns.
    if (Text.isEmpty())
        return QRegularExpression();
    // Plain text is escaped, so "a.b" matches only those three signs and not "axb".
    QString pattern = Regex ? Text : QRegularExpression::escape(Text);
    // Not a word character on either side: "\b" would ask for one beside a
    // match that starts or ends with a sign, as "<a" does.
    if (WholeWords)
        pattern = QStringLiteral("(?<!\\w)(?:%1)(?!\\w)").arg(pattern);
    // Unicode properties make \w cover letters beyond ASCII, so whole words and case folding also
    // work on Cyrillic text.
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (!CaseSensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression expression(pattern, options);
    // Compiled now rather than at the first match, since the expression is run over many blocks.
    expression.optimize();
    return expression;
}

QString TFindQuery::Expand(const QString& replacement, const QRegularExpressionMatch& match,
                           bool regex) {
    // Without a regular expression the replacement goes in verbatim, backslashes included.
    if (!regex)
        return replacement;
    QString out;
    out.reserve(replacement.size());
    for (qsizetype i = 0; i < replacement.size(); ++i) {
        const QChar c = replacement[i];
        // A lone backslash at the very end has nothing to escape and is kept, so "a\" stays "a\".
        if (c != QLatin1Char('\\') || i + 1 == replacement.size()) {
            out += c;
            continue;
        }
        const QChar next = replacement[++i];
        // Only one digit is read: "\12" gives group 1 followed by a plain "2". "\0" is the whole
        // match.
        if (next.isDigit() && next.digitValue() <= match.lastCapturedIndex())
            out += match.captured(next.digitValue());
        else if (next.isDigit())
            ; // a group the expression does not have gives nothing
        else if (next == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else
            out += next; // "\\" and any other sign stand for themselves
    }
    return out;
}

// TFindBar ------------------------------------------------------------------------

TFindBar::TFindBar(QWidget* page, TCodeEditor* editor)
    : QWidget(page), editor_(editor), counter_(new QTimer(this)), replacer_(new QTimer(this)) {
    setObjectName(QStringLiteral("FindBar"));
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(4, 2, 4, 2);
    rows->setSpacing(2);

    auto* findRow = new QHBoxLayout;
    findRow->setSpacing(4);
    ReplaceToggle = new QToolButton(this);
    ReplaceToggle->setCheckable(true);
    ReplaceToggle->setArrowType(Qt::RightArrow);
    ReplaceToggle->setAutoRaise(true);
    ReplaceToggle->setToolTip(QString::fromUtf8(TextShowReplace));
    FindEdit = new QLineEdit(this);
    FindEdit->setPlaceholderText(QString::fromUtf8(TextFindHint));
    FindEdit->setAccessibleName(QString::fromUtf8(TextFindHint));
    FindEdit->setClearButtonEnabled(true);
    CaseBox = new QCheckBox(QString::fromUtf8(TextMatchCase), this);
    WordsBox = new QCheckBox(QString::fromUtf8(TextWholeWords), this);
    RegexBox = new QCheckBox(QString::fromUtf8(TextRegex), this);
    Count = new QLabel(this);
    Status = new QLabel(this);
    auto* close = new QToolButton(this);
    close->setText(QStringLiteral("✕"));
    close->setAutoRaise(true);
    close->setToolTip(QString::fromUtf8(TextClose));
    findRow->addWidget(ReplaceToggle);
    findRow->addWidget(FindEdit, 2);
    findRow->addWidget(CaseBox);
    findRow->addWidget(WordsBox);
    findRow->addWidget(RegexBox);
    findRow->addWidget(Count);
    findRow->addWidget(Status, 1);
    findRow->addWidget(close);
    rows->addLayout(findRow);

    ReplaceRow = new QWidget(this);
    auto* replaceRow = new QHBoxLayout(ReplaceRow);
    replaceRow->setContentsMargins(0, 0, 0, 0);
    replaceRow->setSpacing(4);
    // Indented by the toggle's width plus the row's spacing, so the replace field starts under the
    // find field.
    replaceRow->addSpacing(ReplaceToggle->sizeHint().width() + 4);
    ReplaceEdit = new QLineEdit(ReplaceRow);
    ReplaceEdit->setPlaceholderText(QString::fromUtf8(TextReplaceHint));
    ReplaceEdit->setAccessibleName(QString::fromUtf8(TextReplaceHint));
    ReplaceButton = new QPushButton(QString::fromUtf8(TextReplaceOne), ReplaceRow);
    ReplaceAllButton = new QPushButton(QString::fromUtf8(TextReplaceAll), ReplaceRow);
    replaceRow->addWidget(ReplaceEdit, 2);
    replaceRow->addWidget(ReplaceButton);
    replaceRow->addWidget(ReplaceAllButton);
    replaceRow->addStretch(1);
    ReplaceRow->hide();
    rows->addWidget(ReplaceRow);

    auto guarded = [this](auto handler) {
        return [this, handler] { kiv::ui::Guarded(this, handler); };
    };
    // Typing or toggling an option recompiles and steps to the first match from the selection's
    // start.
    connect(FindEdit, &QLineEdit::textChanged, this, guarded([this] { Changed(true); }));
    for (QCheckBox* box : {CaseBox, WordsBox, RegexBox})
        connect(box, &QCheckBox::toggled, this, guarded([this] { Changed(true); }));
    connect(ReplaceToggle, &QToolButton::toggled, this, [this](bool shown) {
        ReplaceRow->setVisible(shown);
        ReplaceToggle->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
        updateGeometry(); // the page gives the bar its new height
    });
    connect(ReplaceButton, &QPushButton::clicked, this, guarded([this] { ReplaceOne(); }));
    connect(ReplaceAllButton, &QPushButton::clicked, this, guarded([this] { ReplaceAll(); }));
    connect(close, &QToolButton::clicked, this, guarded([this] { Close(); }));
    // Return and Enter in either field are caught in eventFilter.
    FindEdit->installEventFilter(this);
    ReplaceEdit->installEventFilter(this);
    // Tab goes down the fields first, as they stand one over the other, then
    // along the options and the buttons.
    QWidget* const order[] = {ReplaceToggle, FindEdit,      ReplaceEdit,      CaseBox, WordsBox,
                              RegexBox,      ReplaceButton, ReplaceAllButton, close};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    auto* escape = new QAction(this);
    escape->setShortcut(QKeySequence(Qt::Key_Escape));
    // Escape closes the bar only while the focus is on the bar or one of its children.
    escape->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QAction::triggered, this, guarded([this] { Close(); }));
    addAction(escape);

    // Both timers are started with interval 0, so each runs one slice per event-loop turn until
    // stopped.
    connect(counter_, &QTimer::timeout, this, guarded([this] { CountSlice(false); }));
    connect(replacer_, &QTimer::timeout, this, guarded([this] { ReplaceSlice(false); }));
    // Every repaint of the editor: scrolled, resized or edited.
    connect(editor, &QPlainTextEdit::updateRequest, this, guarded([this] { Mark(false); }));

    // The editor learns its bar here; the destructor clears this only if it still points at this
    // bar.
    editor->FindBar = this;
    // On the page, so that they act from the bar's fields too.
    page->addActions({editor->FindAction, editor->ReplaceAction, editor->FindNextAction,
                      editor->FindPreviousAction});
    hide();
    TAlignLayout::Of(page)->AddWidget(this, TAlign::Bottom);
}

// A replace all under way holds the editor's lock and a finish hook that calls back into this bar.
// Both are dropped here, or the editor would keep a lock nobody releases and a hook into a
// destroyed bar.
TFindBar::~TFindBar() {
    if (editor_ && editor_->FindBar == this)
        editor_->FindBar = nullptr;
    if (replacing_ && editor_) {
        editor_->FinishSlicedEdit = nullptr;
        editor_->EditLock.Release(TEditLockOwner::ReplaceAll);
    }
}

TFindQuery TFindBar::Query() const {
    TFindQuery query;
    query.Text = FindEdit->text();
    query.CaseSensitive = CaseBox->isChecked();
    query.WholeWords = WordsBox->isChecked();
    query.Regex = RegexBox->isChecked();
    return query;
}

void TFindBar::Open(bool replace) {
    if (!editor_)
        return;
    const QTextCursor cursor = editor_->textCursor();
    const QString selected = cursor.selectedText();
    // A selection with a paragraph separator spans lines and can never be a match, so it does not
    // seed the field.
    const bool seeded = !selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator);
    if (seeded) {
        const QSignalBlocker quiet(FindEdit); // Changed follows, without a step
        // In regex mode the selection is escaped, so a selected "a+b" is looked for literally.
        FindEdit->setText(RegexBox->isChecked() ? QRegularExpression::escape(selected) : selected);
    }
    if (replace)
        ReplaceToggle->setChecked(true);
    const bool wasHidden = isHidden();
    show();
    // With replace asked and something to find, the replace field gets the focus.
    QLineEdit* field = replace && !FindEdit->text().isEmpty() ? ReplaceEdit : FindEdit;
    field->setFocus(Qt::ShortcutFocusReason);
    field->selectAll();
    // Reopening a bar already shown with the same text keeps its marks and count. There is no
    // step, so the selection stays put.
    if (seeded || wasHidden)
        Changed(false);
}

void TFindBar::Close() {
    hide();
    counter_->stop();
    // A step waiting for the count is dropped, so a count finishing later cannot move the
    // selection of a closed bar.
    stepWaits_ = false;
    Status->clear();
    Count->clear();
    // Reset so that the next Mark after reopening computes the marks afresh.
    markedFirst_ = markedLast_ = -1;
    if (!editor_)
        return;
    editor_->SetSearchMarks({});
    editor_->setFocus(Qt::ShortcutFocusReason);
}

void TFindBar::Say(const QString& text) {
    Status->setText(text);
}

bool TFindBar::Compile() {
    const TFindQuery query = Query();
    pattern_ = query.Pattern();
    // Valid needs non-empty text and a compiling pattern. The error is said only for non-empty
    // invalid text; empty text just clears the status.
    valid_ = !query.Text.isEmpty() && pattern_.isValid();
    if (!query.Text.isEmpty() && !pattern_.isValid())
        Say(QString::fromUtf8(TextInvalidRegex).arg(pattern_.errorString()));
    else
        Say(QString());
    return valid_;
}

void TFindBar::Changed(bool step) {
    if (!editor_)
        return;
    // Compile must come first: Mark, the count and Go all read pattern_ and valid_.
    Compile();
    Mark(true);
    StartCount();
    // Stepping from the selection's start keeps the same match selected while the query grows,
    // e.g. "a" then "ab" at the same place.
    if (step && valid_)
        Go(editor_->textCursor().selectionStart(), false);
}

// Marks ---------------------------------------------------------------------------

void TFindBar::Mark(bool force) {
    if (!editor_)
        return;
    // With nothing to mark, the editor's marks are cleared once, or when forced, not on every
    // repaint.
    if (isHidden() || !valid_) {
        if (markedFirst_ >= 0 || force) {
            markedFirst_ = markedLast_ = -1;
            editor_->SetSearchMarks({});
        }
        return;
    }
    // An edit: the count again, in the background.
    if (counted_ && countRevision_ != editor_->TextRevision() && !replacing_)
        StartCount();
    const auto [first, last] = editor_->VisibleBlocks();
    const int from = std::max(0, first - TCodeEditor::Margin);
    const int to = last + TCodeEditor::Margin;
    // Same lines and same text: the marks already shown are right.
    if (!force && from == markedFirst_ && to == markedLast_ &&
        markedRevision_ == editor_->TextRevision())
        return;
    // Before the marks go in: their repaint comes back here.
    markedFirst_ = from;
    markedLast_ = to;
    markedRevision_ = editor_->TextRevision();
    QList<QTextEdit::ExtraSelection> marks;
    QTextCharFormat format;
    format.setBackground(QColor(0xFF, 0xD8, 0x70));
    QTextDocument* document = editor_->document();
    // MaxMarks caps the list both across blocks and, through the callback's answer, inside one
    // long block.
    for (QTextBlock block = document->findBlockByNumber(from);
         block.isValid() && block.blockNumber() <= to && marks.size() < MaxMarks;
         block = block.next()) {
        EachMatch(pattern_, block.text(), 0, [&](const QRegularExpressionMatch& match) {
            QTextEdit::ExtraSelection mark;
            mark.format = format;
            mark.cursor = QTextCursor(document);
            mark.cursor.setPosition(block.position() + match.capturedStart());
            mark.cursor.setPosition(block.position() + match.capturedEnd(),
                                    QTextCursor::KeepAnchor);
            marks.append(mark);
            return marks.size() < MaxMarks;
        });
    }
    editor_->SetSearchMarks(std::move(marks));
}

// The count -----------------------------------------------------------------------

void TFindBar::StartCount() {
    // Any earlier count is thrown away: its matches, total and place.
    counter_->stop();
    matches_.clear();
    total_ = 0;
    countBlock_ = 0;
    counted_ = false;
    // With no count to make, ShowCount clears the label or says it is counting.
    if (!editor_ || !valid_ || isHidden() || replacing_) {
        ShowCount();
        return;
    }
    countRevision_ = editor_->TextRevision();
    // The first slice runs at once; the timer is started only if the text took longer than one
    // slice.
    CountSlice(false); // a short text is counted at once
    if (!counted_)
        counter_->start(0);
}

void TFindBar::FinishCount() {
    if (!counted_ && counter_->isActive())
        CountSlice(true);
}

void TFindBar::CountSlice(bool all) {
    if (!editor_)
        return;
    // The text changed between slices, so the partial count is stale and starts again from block
    // 0.
    if (editor_->TextRevision() != countRevision_) {
        // Changed since the count began: from the start again.
        matches_.clear();
        total_ = 0;
        countBlock_ = 0;
        countRevision_ = editor_->TextRevision();
    }
    QElapsedTimer clock;
    clock.start();
    QTextBlock block = editor_->document()->findBlockByNumber(countBlock_);
    for (int done = 0; block.isValid(); block = block.next(), ++done) {
        // The clock is read only every 16 blocks. On time out, countBlock_ keeps the block not yet
        // scanned, so the next slice resumes there. With `all` the scan runs to the end.
        if (!all && done % 16 == 15 && clock.elapsed() >= SliceMs) {
            countBlock_ = block.blockNumber();
            ShowCount();
            return;
        }
        const int base = block.position();
        EachMatch(pattern_, block.text(), 0, [&](const QRegularExpressionMatch& match) {
            // The total counts every match; places are kept only for the first KeptMatches
            // (1,048,576).
            if (++total_ <= KeptMatches)
                matches_.push_back({base + static_cast<int>(match.capturedStart()),
                                    static_cast<int>(match.capturedLength())});
            return true;
        });
    }
    counter_->stop();
    counted_ = true;
    ShowCount();
    // A step that waited for the count is made now, from the place and direction it stored.
    if (stepWaits_) {
        stepWaits_ = false;
        TMatch found;
        TWrap wrap = TWrap::None;
        if (FromCount(stepFrom_, stepBackwards_, found, wrap))
            Select(found, wrap);
        else
            NotFound();
    }
}

void TFindBar::ShowCount() {
    if (!valid_ || isHidden()) {
        Count->clear();
        return;
    }
    if (!counted_) {
        Count->setText(QString::fromUtf8(TextCounting));
        return;
    }
    const QTextCursor cursor = editor_->textCursor();
    const int start = cursor.selectionStart();
    // Finds the first kept match starting at or after the selection's start. "n of total" shows
    // only when the selection is exactly that match. A selection of 10..13 over a match {10, 3} at
    // index 4 shows "5 of total".
    const auto at = std::lower_bound(matches_.begin(), matches_.end(), start,
                                     [](const TMatch& m, int from) { return m.Start < from; });
    if (at != matches_.end() && at->Start == start && at->Length == cursor.selectionEnd() - start)
        Count->setText(QString::fromUtf8(TextMatchOf).arg(at - matches_.begin() + 1).arg(total_));
    else
        Count->setText(QString::fromUtf8(TextMatches).arg(total_));
}

// Steps ---------------------------------------------------------------------------

TFindBar::TSearch TFindBar::Search(int from, bool backwards, int lines, TMatch& found) const {
    QTextDocument* document = editor_->document();
    // Clamped so findBlock gets a place inside the document; characterCount includes the final
    // paragraph separator.
    from = std::clamp(from, 0, document->characterCount() - 1);
    QTextBlock block = document->findBlock(from);
    for (int done = 0; block.isValid(); ++done) {
        // `lines` counts blocks looked at. Limit means that many blocks held no match, which is
        // not the same as no match at all.
        if (done >= lines)
            return TSearch::Limit;
        const int base = block.position();
        const QString text = block.text();
        found = {-1, 0};
        if (!backwards) {
            // In the first block the scan starts at `from`; in later blocks from - base is
            // negative and the scan starts at 0.
            EachMatch(pattern_, text, std::max(0, from - base),
                      [&](const QRegularExpressionMatch& match) {
                          found = {base + static_cast<int>(match.capturedStart()),
                                   static_cast<int>(match.capturedLength())};
                          return false;
                      });
            block = block.next();
        } else {
            // Backwards: the last match starting before `before` wins. In earlier blocks `before`
            // exceeds the line's length, so their last match is taken.
            const int before = from - base;
            EachMatch(pattern_, text, 0, [&](const QRegularExpressionMatch& match) {
                if (match.capturedStart() >= before)
                    return false;
                found = {base + static_cast<int>(match.capturedStart()),
                         static_cast<int>(match.capturedLength())};
                return true;
            });
            block = block.previous();
        }
        if (found.Start >= 0)
            return TSearch::Found;
    }
    found = {-1, 0};
    return TSearch::End;
}

bool TFindBar::FromCount(int from, bool backwards, TMatch& found, TWrap& wrap) const {
    wrap = TWrap::None;
    if (total_ == 0)
        return false;
    // Not every place was kept, so the count cannot be indexed. A plain search with no line limit
    // is run, then again from the other end as a wrap.
    if (static_cast<int>(matches_.size()) < total_) {
        // Too many to keep: they are close together, found by a plain search.
        const int end = editor_->document()->characterCount();
        if (Search(from, backwards, INT_MAX, found) == TSearch::Found)
            return true;
        wrap = backwards ? TWrap::ToEnd : TWrap::ToStart;
        return Search(backwards ? end : 0, backwards, INT_MAX, found) == TSearch::Found;
    }
    // Kept matches are sorted by start. With matches at 5, 20 and 40: forward from 20 gives 20;
    // backwards from 20 gives 5; forward from 41 wraps to 5; backwards from 3 wraps to 40.
    const auto at = std::lower_bound(matches_.begin(), matches_.end(), from,
                                     [](const TMatch& m, int start) { return m.Start < start; });
    if (!backwards) {
        if (at != matches_.end()) {
            found = *at;
        } else {
            found = matches_.front();
            wrap = TWrap::ToStart;
        }
    } else if (at != matches_.begin()) {
        found = *std::prev(at);
    } else {
        found = matches_.back();
        wrap = TWrap::ToEnd;
    }
    return true;
}

void TFindBar::Go(int from, bool backwards) {
    stepWaits_ = false;
    TMatch found;
    // First stage: only NearLines blocks from `from`, so a nearby match never waits for the count.
    TSearch near = Search(from, backwards, NearLines, found);
    if (near == TSearch::Found) {
        Select(found, TWrap::None);
        return;
    }
    if (near == TSearch::End) {
        // Nothing more to the end (or the start): on from the other side.
        const int end = editor_->document()->characterCount();
        // Second stage: the same limit from the other end, which is a wrap when it finds
        // something.
        near = Search(backwards ? end : 0, backwards, NearLines, found);
        if (near == TSearch::Found) {
            Select(found, backwards ? TWrap::ToEnd : TWrap::ToStart);
            return;
        }
        // Both ends reached with no match within the limit: the text has no match at all.
        if (near == TSearch::End) {
            NotFound();
            return;
        }
    }
    // Far away: the count has every match in order.
    if (counted_ && countRevision_ == editor_->TextRevision()) {
        TWrap wrap = TWrap::None;
        if (FromCount(from, backwards, found, wrap))
            Select(found, wrap);
        else
            NotFound();
        return;
    }
    // The step is parked; CountSlice makes it when the count ends. A stale finished count has no
    // timer running, so a new count is started.
    stepWaits_ = true;
    stepFrom_ = from;
    stepBackwards_ = backwards;
    if (!counter_->isActive())
        StartCount();
}

void TFindBar::Select(const TMatch& match, TWrap wrap) {
    // The anchor goes at the match's start and the cursor at its end, so the match is selected.
    QTextCursor cursor(editor_->document());
    cursor.setPosition(match.Start);
    cursor.setPosition(match.Start + match.Length, QTextCursor::KeepAnchor);
    editor_->setTextCursor(cursor);
    switch (wrap) {
    case TWrap::None:
        Say(QString());
        break;
    case TWrap::ToStart:
        Say(QString::fromUtf8(TextWrappedToStart));
        break;
    case TWrap::ToEnd:
        Say(QString::fromUtf8(TextWrappedToEnd));
        break;
    }
    // Refreshes "n of total" for the match now selected.
    ShowCount();
}

void TFindBar::NotFound() {
    Say(QString::fromUtf8(TextNotFound).arg(FindEdit->text()));
}

void TFindBar::Step(bool backwards) {
    if (!editor_)
        return;
    // Nothing to find: the bar opens for the query instead of stepping.
    if (FindEdit->text().isEmpty()) {
        Open(false);
        return;
    }
    if (editor_->Loading())
        editor_->FinishLoading(); // the match may be further down than what has come
    // A hidden bar has no compiled pattern or count, so it is shown and compiled, without a step
    // of its own.
    if (isHidden()) {
        show(); // the outcome is said in the bar
        Changed(false);
    }
    if (!valid_)
        return; // said by Compile
    const QTextCursor cursor = editor_->textCursor();
    // Forward from the selection's end skips the match already selected; backwards from its start
    // does the same.
    Go(backwards ? cursor.selectionStart() : cursor.selectionEnd(), backwards);
}

// Replacing -----------------------------------------------------------------------

bool TFindBar::Editable() {
    // The rest of the text is loaded before anything can be replaced.
    editor_->FinishLoading();
    if (!editor_->isReadOnly())
        return true;
    Say(QString::fromUtf8(TextReadOnly));
    return false;
}

QRegularExpressionMatch TFindBar::SelectedMatch() const {
    const QTextCursor cursor = editor_->textCursor();
    if (!cursor.hasSelection())
        return QRegularExpressionMatch();
    const QTextBlock block = editor_->document()->findBlock(cursor.selectionStart());
    const int start = cursor.selectionStart() - block.position();
    // Anchored at the selection's start within its line, the match must also end at the
    // selection's end. With "a+" and "aa" selected in "aaa", the match is "aaa" and is refused.
    QRegularExpressionMatch match =
        pattern_.match(block.text(), start, QRegularExpression::NormalMatch,
                       QRegularExpression::AnchorAtOffsetMatchOption);
    if (!match.hasMatch() || match.capturedLength() == 0 ||
        block.position() + match.capturedEnd() != cursor.selectionEnd())
        return QRegularExpressionMatch();
    return match;
}

bool TFindBar::ReadyToReplace() {
    if (!editor_ || replacing_)
        return false;
    if (!valid_) {
        // An empty field opens the replace row; an invalid expression was already reported by
        // Compile.
        if (FindEdit->text().isEmpty())
            Open(true);
        return false;
    }
    return Editable();
}

void TFindBar::ReplaceOne() {
    if (!ReadyToReplace())
        return;
    const QRegularExpressionMatch match = SelectedMatch();
    // If the selection is not a match, nothing is replaced and the call only steps. The first
    // press selects a match, the next replaces it.
    if (match.hasMatch()) {
        QTextCursor cursor = editor_->textCursor();
        // One edit block, so the replacement undoes as one step.
        cursor.beginEditBlock();
        cursor.insertText(TFindQuery::Expand(ReplaceEdit->text(), match, RegexBox->isChecked()));
        cursor.endEditBlock();
        editor_->setTextCursor(cursor);
    }
    // After insertText the cursor sits at the end of the new text, so the inserted text is not
    // searched again.
    Go(editor_->textCursor().selectionEnd(), false);
}

void TFindBar::ReplaceAll() {
    if (!ReadyToReplace())
        return;
    // The count and any waiting step stop; the text is about to change slice by slice.
    counter_->stop();
    stepWaits_ = false;
    replacing_ = true;
    replaceAt_ = 0;
    replaced_ = 0;
    replacePattern_ = pattern_; // the fields may change meanwhile
    replacement_ = ReplaceEdit->text();
    replaceRegex_ = RegexBox->isChecked();
    // The lock keeps the editor read-only while slices run. The hook runs FinishReplace, which
    // completes the rest in one call.
    editor_->EditLock.Take(TEditLockOwner::ReplaceAll);
    editor_->FinishSlicedEdit = [this] { FinishReplace(); };
    // Each slice compares against this to tell its own edits from anyone else's.
    replaceRevision_ = editor_->TextRevision();
    editor_->BeginCompoundEdit();
    // A disabled button hands the focus on to the next control of the window,
    // out of the bar: it waits in the replace field and comes back after.
    focusBack_ = nullptr;
    if (ReplaceAllButton->hasFocus() || ReplaceButton->hasFocus()) {
        focusBack_ = QApplication::focusWidget();
        ReplaceEdit->setFocus(Qt::OtherFocusReason);
    }
    ReplaceAllButton->setEnabled(false);
    ReplaceButton->setEnabled(false);
    Say(QString::fromUtf8(TextReplacing));
    Count->clear();
    // The first slice runs now; the timer starts only if text remains.
    ReplaceSlice(false);
    if (replacing_)
        replacer_->start(0);
}

void TFindBar::FinishReplace() {
    if (replacing_)
        ReplaceSlice(true);
}

void TFindBar::ReplaceSlice(bool all) {
    if (!editor_) {
        replacer_->stop();
        replacing_ = false;
        return;
    }
    // The text changed outside the slices: replacing stops, keeping the slices already applied.
    if (editor_->TextRevision() != replaceRevision_) {
        EndReplace(); // the text was put in anew: what is done stays done
        return;
    }
    QElapsedTimer clock;
    clock.start();
    QTextDocument* document = editor_->document();
    QTextCursor edit(document);
    bool sliceOpen = false; // each slice is a step of the document's undo
    QTextBlock block = document->findBlock(replaceAt_);
    for (int done = 0; block.isValid(); ++done) {
        // The clock is read every 8 blocks; `all` ignores it and runs to the end.
        if (!all && done % 8 == 7 && clock.elapsed() >= SliceMs)
            break;
        const int base = block.position();
        const QString text = block.text();
        QString out;
        int first = -1;
        int end = 0;
        int count = 0;
        EachMatch(replacePattern_, text, std::max(0, replaceAt_ - base),
                  [&](const QRegularExpressionMatch& match) {
                      // The span runs from the first match's start to the last match's end, with
                      // the text between matches copied into out. For "a-b-a", "a" to "x": the
                      // span is 0..5, out "x-b-x", one insert.
                      if (first < 0)
                          first = static_cast<int>(match.capturedStart());
                      else
                          out += QStringView(text).mid(end, match.capturedStart() - end);
                      out += TFindQuery::Expand(replacement_, match, replaceRegex_);
                      end = static_cast<int>(match.capturedEnd());
                      ++count;
                      return true;
                  });
        if (count > 0) {
            if (!sliceOpen) {
                edit.beginEditBlock();
                sliceOpen = true;
            }
            // The matches of a line and what lies between them, in one edit.
            edit.setPosition(base + first);
            edit.setPosition(base + end, QTextCursor::KeepAnchor);
            edit.insertText(out);
            replaced_ += count;
            // Re-read from the cursor, since a replacement with "\n" splits the line; next() then
            // skips past all the inserted text.
            block = edit.block(); // the rest of the line, after what was put in
        }
        block = block.next();
        // Past the last block replaceAt_ becomes characterCount, the end of the text.
        replaceAt_ = block.isValid() ? block.position() : document->characterCount();
    }
    if (sliceOpen)
        edit.endEditBlock();
    // Taken after this slice's own edits, so the next slice does not read them as a foreign
    // change.
    replaceRevision_ = editor_->TextRevision();
    if (!block.isValid())
        EndReplace();
}

void TFindBar::EndReplace() {
    replacer_->stop();
    replacing_ = false;
    ReplaceAllButton->setEnabled(true);
    ReplaceButton->setEnabled(true);
    // The focus returns only if it still waits in the replace field; a focus moved elsewhere is
    // left there.
    if (focusBack_ && ReplaceEdit->hasFocus())
        focusBack_->setFocus(Qt::OtherFocusReason);
    focusBack_ = nullptr;
    if (!editor_)
        return;
    editor_->FinishSlicedEdit = nullptr;
    editor_->EditLock.Release(TEditLockOwner::ReplaceAll);
    editor_->EndCompoundEdit(); // the slices are undone as one
    // Marks and count are rebuilt on the new text, without a step.
    Changed(false);
    if (replaced_ == 0) {
        NotFound();
        return;
    }
    const QString text = QString::fromUtf8(TextReplaced).arg(replaced_);
    Say(text);
    if (isHidden() && editor_->OnStatus)
        editor_->OnStatus(text); // the bar was closed meanwhile
}

bool TFindBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return QWidget::eventFilter(watched, event);
    // Shift+Enter in the find field steps backwards; Enter in the replace field replaces one.
    const bool shift = key->modifiers() & Qt::ShiftModifier;
    kiv::ui::Guarded(this, [&] {
        if (watched == ReplaceEdit)
            ReplaceOne();
        else
            Step(shift);
    });
    // The key is consumed, so the field does not handle it as well.
    return true;
}
