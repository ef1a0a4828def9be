/*
 * Extends TMemo into an XML editor: a line-number gutter with breakpoint, error, run and
 * diagnostic marks; highlighting confined to the blocks near the view; loading of large texts in
 * pieces over event-loop turns; compound undo steps replayed in timed slices; find, go-to-line,
 * automatic indentation and zoom. Loading and sliced undo make the editor read-only until they
 * end, and DocumentText, ConstructAt and SetErrorPlace finish them first so that they work on the
 * whole text. Bulk inserts raise highlighting_ and detach the highlighter from contentsChange, so
 * TextChanged ignores them, and blocks are formatted only when HighlightVisible reaches them.
 * Breakpoints are block user data and so move with their lines, while TextChanged shifts the
 * diagnostic offsets.
 */
#include "unCodeEditor.h"

#include "unAsk.h"
#include "unCodec1251.h"
#include "unDropLater.h"
#include "unFindBar.h"
#include "unUiGuard.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <iterator>
#include <memory>
#include <string_view>

// TCodeEditor ---------------------------------------------------------------------

class TLineGutter : public QWidget {
public:
    explicit TLineGutter(TCodeEditor* editor) : QWidget(editor), editor_(editor) {}
    // Only the width matters, because UpdateGutterWidth sets the gutter's geometry itself.
    QSize sizeHint() const override { return {editor_->GutterWidth(), 0}; }

protected:
    void paintEvent(QPaintEvent* event) override { editor_->PaintGutter(event); }
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(event);
            // The block is found at x 0 and the mouse's y, so the tip covers every mark that
            // starts on that whole line, from its position to the end of its separator.
            const QTextBlock block = editor_->cursorForPosition(QPoint(0, help->pos().y())).block();
            const QString tip =
                editor_->DiagnosticTip(block.position(), block.position() + block.length());
            if (tip.isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(help->globalPos(), tip, this);
            // The event is consumed even when there is nothing to show, so no other tooltip is
            // shown over the gutter.
            return true;
        }
        return QWidget::event(event);
    }
    void mousePressEvent(QMouseEvent* event) override {
        // Only the left button toggles a breakpoint, at the line under the click.
        if (event->button() == Qt::LeftButton)
            kiv::ui::Guarded(editor_,
                             [&] { editor_->GutterClicked(event->position().toPoint().y()); });
    }

private:
    TCodeEditor* editor_; // the parent
};

TCodeEditor::TCodeEditor(QWidget* parent)
    : TMemo(parent), gutter_(new TLineGutter(this)), highlighter_(new TXmlHighlighter(this)),
      undoer_(new QTimer(this)) {
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // A tab is two spaces wide in the current font; changeEvent sets it again when the font
    // changes.
    setTabStopDistance(fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 2);
    // A block is wanted only inside the window HighlightVisible sets. Both bounds are -1 after
    // SetDocumentText, so no block (numbers start at 0) is wanted until the first
    // HighlightVisible.
    highlighter_->IsWanted = [this](const QTextBlock& block) {
        const int number = block.blockNumber();
        return number >= wantedFirst_ && number <= wantedLast_;
    };
    highlighter_->setDocument(document());

    connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { UpdateGutterWidth(); });
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
        // A scroll moves the gutter by the same amount; any other update repaints the matching
        // strip of the gutter.
        if (dy != 0)
            gutter_->scroll(0, dy);
        else
            gutter_->update(0, rect.y(), gutter_->width(), rect.height());
        // A request covering the whole viewport can follow a change in line count or font, so the
        // width is checked again.
        if (rect.contains(viewport()->rect()))
            UpdateGutterWidth();
        // Whatever the update exposed gets highlighted.
        kiv::ui::Guarded(this, [this] { HighlightVisible(); });
    });
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] { MarkCurrentLine(); });
    // Only the problems near the view are underlined.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!diagnostics_.empty())
            UpdateMarks();
    });
    connect(
        document(), &QTextDocument::contentsChange, this,
        [this](int position, int removed, int added) { TextChanged(position, removed, added); });
    // Any edit that can be undone: one that changes as much as it removes too.
    connect(document(), &QTextDocument::undoCommandAdded, this, [this] {
        // It took the place of the steps that could be redone.
        const int steps = document()->availableUndoSteps();
        // Example: compounds {0,3} and {3,5} with knownSteps_ 5; an undo back to 3 sets
        // knownSteps_ to 3, and a new edit makes 4 steps. min(3,4) is 3, so {3,5} is dropped and
        // {0,3} is kept.
        while (!compounds_.empty() && compounds_.back().To > std::min(knownSteps_, steps))
            compounds_.pop_back();
        knownSteps_ = steps;
        // After an edit the document no longer matches the loaded bytes.
        loaded_.reset();
        if (!errorPlace_.isNull()) {
            errorPlace_ = QTextCursor(); // the text the error was about changed
            UpdateMarks();
        }
    });

    // WidgetWithChildrenShortcut makes the keys work only while focus is in the editor or a child
    // of it, so several editors can share the same shortcuts.
    auto editorAction = [this](const char* text, QKeySequence keys, std::function<void()> handler) {
        auto* action = new QAction(QString::fromUtf8(text), this);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this,
                [this, handler] { kiv::ui::Guarded(this, handler); });
        addAction(action);
        return action;
    };
    FindAction = editorAction(TextFind, QKeySequence::Find, [this] { Find(); });
    ReplaceAction =
        editorAction(TextReplace, QKeySequence(Qt::CTRL | Qt::Key_H), [this] { Replace(); });
    FindNextAction = editorAction(TextFindNext, QKeySequence(Qt::Key_F3), [this] { FindNext(); });
    FindPreviousAction = editorAction(TextFindPrevious, QKeySequence(Qt::SHIFT | Qt::Key_F3),
                                      [this] { FindPrevious(); });
    // Edits, and not the highlighter's formats (which add and remove as much).
    connect(document(), &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
        // Bulk loads still count, since their inserts add more than they remove. Outside
        // highlighting, an edit that replaces one character with another (1 removed, 1 added)
        // counts too.
        if (!highlighting_ || removed != added)
            ++textRevision_;
    });
    GoToLineAction =
        editorAction(TextGoToLine, QKeySequence(Qt::CTRL | Qt::Key_G), [this] { GoToLine(); });
    // Each timeout replays one more slice of a compound undo or redo until UndoSlice stops the
    // timer.
    connect(undoer_, &QTimer::timeout, this,
            [this] { kiv::ui::Guarded(this, [this] { UndoSlice(false); }); });
    UpdateGutterWidth();
    MarkCurrentLine();
}

void TCodeEditor::SetDocumentText(const QString& text) {
    // A pending load is ended and its OnLoaded dropped, so that the callback never runs for a text
    // that has been replaced.
    if (Loading()) {
        EndLoading(); // a text being loaded is replaced
        OnLoaded = nullptr;
    }
    loaded_.reset();
    runPlace_ = QTextCursor(); // their text goes
    errorPlace_ = QTextCursor();
    diagnostics_.clear();
    wantedFirst_ = wantedLast_ = -1;
    // An undo replay in progress is abandoned, and the read-only state it saved is put back,
    // because the history it replays is about to go.
    if (Undoing()) {
        undoer_->stop();
        undoTo_ = -1;
        FinishSlicedEdit = nullptr;
        setReadOnly(readOnlyBeforeUndo_);
    }
    // Compound edits refer to undo step counts of the old history, which setPlainText clears.
    compounds_.clear();
    compoundFrom_ = -1;
    knownSteps_ = 0;
    // With highlighting_ raised, TextChanged ignores the insert; with the highlighter detached, it
    // doesn't reformat every new block.
    highlighting_ = true; // the new blocks have no states to forget
    ListenToEdits(false);
    setPlainText(text); // also forgets the undo history
    ListenToEdits(true);
    highlighting_ = false;
    // No block's state is known yet, so the next scan starts at the top.
    validUpTo_ = 0;
    ++textRevision_; // the same length may be another text
    // Setting the text marks the document modified; a freshly set text starts unmodified.
    document()->setModified(false);
    moveCursor(QTextCursor::Start);
    HighlightVisible();
}

void TCodeEditor::ListenToEdits(bool listen) {
    // Loaded text reaches the highlighter only as the blocks in view
    // (HighlightVisible): a pass over every block costs half a second for
    // 10 MB, though each is left alone. Detaching it instead would make Qt
    // post such a pass when it is attached again.
    if (listen)
        connect(document(), SIGNAL(contentsChange(int, int, int)), highlighter_,
                SLOT(_q_reformatBlocks(int, int, int)), Qt::UniqueConnection);
    else
        disconnect(document(), SIGNAL(contentsChange(int, int, int)), highlighter_,
                   SLOT(_q_reformatBlocks(int, int, int)));
}

namespace {
// The strip at the gutter's left where breakpoints and places are marked.
int MarkWidth() {
    // In pixels; GutterWidth adds the digits' room to it.
    return 14;
}

// A breakpoint is data of its line's block, so that it moves with the line.
class TBreakpointData : public QTextBlockUserData {};

bool IsBreakpoint(const QTextBlock& block) {
    // Only TBreakpointData counts; a block with no user data, or with other data, has no
    // breakpoint.
    return dynamic_cast<TBreakpointData*>(block.userData()) != nullptr;
}

// A piece of a loaded text costs the document a few milliseconds per 100 KB.
constexpr std::size_t PieceBytes = 32 * 1024;
// The time budget per event-loop turn for appending pieces; it is checked before each piece, so a
// turn can run over by one piece.
constexpr qint64 LoadSliceMs = 20;

// Whether the document holds a piece of loaded text as it is, its lines made
// of "\n" alone: well-formed UTF-8 without the other characters that break
// a line in a document (CR, U+2029, U+FDD0, U+FDD1) and without NUL.
bool TakenAsItIs(std::string_view piece) {
    // QString::fromUtf8 replaces malformed sequences, so such a piece would not match its bytes.
    if (kiv::FindInvalidUtf8(piece) != std::string_view::npos)
        return false;
    constexpr std::string_view breaks[] = {std::string_view("\r\0", 2), "\xE2\x80\xA9",
                                           "\xEF\xB7\x90", "\xEF\xB7\x91"};
    // breaks[0] is built with an explicit length so that its NUL is kept; find_first_of matches
    // either of its two characters.
    if (piece.find_first_of(breaks[0]) != std::string_view::npos)
        return false;
    return std::none_of(std::begin(breaks) + 1, std::end(breaks), [&](std::string_view b) {
        return piece.find(b) != std::string_view::npos;
    });
}

// Where the piece of a loaded text that starts at `from` ends: before a line
// break, so that the next piece goes on from the end of the last line.
std::size_t PieceEnd(const std::string& text, std::size_t from) {
    // Example: 40000 bytes with the first newline at or after 32768 at 33000 gives a piece of 0 to
    // 33000, and the next piece starts with that newline. A remainder of at most 32768 bytes, or
    // one without any later newline, is taken whole.
    if (text.size() - from <= PieceBytes)
        return text.size();
    const std::size_t end = text.find('\n', from + PieceBytes);
    return end == std::string::npos ? text.size() : end;
}

} // namespace

void TCodeEditor::LoadDocumentText(std::string loaded, bool modified) {
    // The bytes are shared between pending_ and loaded_.
    auto text = std::make_shared<const std::string>(std::move(loaded));
    if (Loading())
        EndLoading(); // before the gutter is sized for the new text
    const std::size_t first = PieceEnd(*text, 0);
    // The final line count (newlines plus one, capped at INT_MAX) is known only when more pieces
    // follow; GutterWidth uses it so the gutter is sized once for the whole text.
    if (first < text->size())
        loadingBlocks_ = static_cast<int>(
            std::min<std::size_t>(std::count(text->begin(), text->end(), '\n') + 1, INT_MAX));
    // SetDocumentText also clears the marks, the undo history and the highlighting states of the
    // previous text.
    SetDocumentText(QString::fromUtf8(text->data(), static_cast<qsizetype>(first)));
    loadedModified_ = modified;
    // SetDocumentText leaves the document unmodified, so the caller's flag is set again after it.
    document()->setModified(modified);
    const bool bom = text->starts_with("\xEF\xBB\xBF");
    // loaded_ is set only for a text without a BOM whose first piece passes TakenAsItIs;
    // AppendPieces drops it if a later piece fails.
    if (!bom && TakenAsItIs(std::string_view(*text).substr(0, first)))
        loaded_ = text;
    if (first == text->size()) {
        Loaded();
        return;
    }
    pending_ = std::move(text);
    pendingAt_ = first;
    // The remaining pieces are appended with undo off and under read-only; EndLoading turns undo
    // back on and restores the read-only state saved here.
    document()->setUndoRedoEnabled(false);
    readOnlyBeforeLoad_ = isReadOnly();
    setReadOnly(true);
    // Each turn appends pieces and schedules the next turn until the text is in.
    QTimer::singleShot(0, this, [this] { AppendPieces(false); });
}

void TCodeEditor::AwaitText(std::function<void()> wait) {
    // The editor stays empty and read-only until FinishLoading calls `wait`.
    SetDocumentText(QString());
    awaited_ = std::move(wait);
    readOnlyBeforeLoad_ = isReadOnly();
    setReadOnly(true);
}

void TCodeEditor::EndLoading() {
    awaited_ = nullptr;
    loadingBlocks_ = 0;
    pending_.reset();
    document()->setUndoRedoEnabled(true);
    setReadOnly(readOnlyBeforeLoad_);
}

void TCodeEditor::AppendPieces(bool all) {
    // Nothing is pending once the load has ended or been replaced, so a late timer turn does
    // nothing.
    if (!pending_)
        return;
    QElapsedTimer clock;
    clock.start();
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    // Raising highlighting_ and detaching the highlighter keep the appended pieces from going
    // through TextChanged and from being formatted in full.
    highlighting_ = true;
    ListenToEdits(false);
    const std::string& text = *pending_;
    // With `all` set, every remaining piece is appended in this one call.
    while (pendingAt_ < text.size() && (all || clock.elapsed() < LoadSliceMs)) {
        const std::size_t to = PieceEnd(text, pendingAt_);
        const std::string_view piece(text.data() + pendingAt_, to - pendingAt_);
        end.insertText(QString::fromUtf8(piece.data(), static_cast<qsizetype>(piece.size())));
        // One piece that fails TakenAsItIs is enough to drop loaded_.
        if (loaded_ && !TakenAsItIs(piece))
            loaded_.reset();
        pendingAt_ = to;
    }
    ListenToEdits(true);
    highlighting_ = false;
    // Inserting text marks the document modified; the flag given to LoadDocumentText is put back
    // after every turn.
    document()->setModified(loadedModified_);
    if (pendingAt_ < text.size()) {
        QTimer::singleShot(0, this, [this] { AppendPieces(false); });
        return;
    }
    // EndLoading comes first because HighlightVisible does nothing while loading.
    EndLoading();
    HighlightVisible();
    Loaded();
}

void TCodeEditor::Loaded() {
    // The callback is moved out and cleared before it runs, so it can set a new OnLoaded or start
    // another load without being run twice.
    if (std::function<void()> loaded = std::move(OnLoaded)) {
        OnLoaded = nullptr;
        loaded();
    }
}

void TCodeEditor::FinishLoading() {
    // A sliced undo or redo is finished first; it is copied, not moved, because UndoSlice clears
    // FinishSlicedEdit itself.
    if (std::function<void()> finish = FinishSlicedEdit)
        finish(); // which clears it
    if (std::function<void()> wait = std::move(awaited_)) {
        awaited_ = nullptr;
        // The read-only state is restored before `wait`, so a LoadDocumentText it calls records
        // the editor's own state rather than the read-only one AwaitText set.
        setReadOnly(readOnlyBeforeLoad_);
        wait(); // LoadDocumentText, or nothing
    }
    // Whatever `wait` started, or any earlier load, is appended in full now.
    AppendPieces(true);
}

QString TCodeEditor::DocumentText() const {
    // Whoever asks for the text gets all of it.
    if (Loading() || FinishSlicedEdit)
        const_cast<TCodeEditor*>(this)->FinishLoading();
    // The raw text keeps every character (toPlainText turns no-break spaces
    // into spaces); blocks are separated by the paragraph separator.
    QString text = document()->toRawText();
    // Example: blocks "a" and "b" read raw as "a", separator, "b", which becomes "a\nb".
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

void TCodeEditor::TextChanged(int position, int removed, int added) {
    // Inserts made during bulk loading or highlighting are not edits here.
    if (highlighting_)
        return;
    if (added != removed)
        loaded_.reset(); // an edit (a format change adds and removes as much)
    if (!diagnostics_.empty() && added != removed) {
        // Marks after the edit move with their text; those in it shrink to it.
        const int end = position + removed;
        const int shift = added - removed;
        for (TDiagnosticMark& mark : diagnostics_) {
            for (int* place : {&mark.Begin, &mark.End}) {
                if (*place >= end)
                    *place += shift;
                else if (*place > position)
                    *place = position;
            }
        }
    }
    QTextBlock block = document()->findBlock(position);
    if (!block.isValid())
        return;
    // States from this block on may be stale, so HighlightVisible scans again from here.
    validUpTo_ = std::min(validUpTo_, block.blockNumber());
    // Changed blocks the highlighter left alone lose their formatted mark.
    const int end = position + added;
    for (; block.isValid() && block.position() <= end; block = block.next()) {
        const int state = block.userState();
        // A state below 0 means the block was never scanned, and it is left as it is.
        if (state >= 0 && !highlighter_->IsWanted(block))
            block.setUserState(state & ~TXmlHighlighter::FormattedBit);
    }
}

void TCodeEditor::HighlightVisible() {
    // The guard stops re-entry from the updateRequest that formatting itself causes, and it skips
    // the work while pieces are still coming.
    if (highlighting_ || Loading())
        return;
    QTextBlock first = firstVisibleBlock();
    if (!first.isValid())
        return;
    int last = first.blockNumber();
    const qreal bottom = viewport()->height();
    const QPointF offset = contentOffset();
    // The last block is the first one whose top lies below the viewport, or the document's last
    // block.
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        last = block.blockNumber();
        if (blockBoundingGeometry(block).translated(offset).top() > bottom)
            break;
    }
    // Margin blocks above and below the view are formatted too, so a short scroll shows formatted
    // text.
    const int from = std::max(0, first.blockNumber() - Margin);
    const int to = last + Margin;
    // highlighting_ keeps TextChanged and re-entrant calls out while the window is formatted.
    highlighting_ = true;
    wantedFirst_ = from;
    wantedLast_ = to;
    // States from the last known one down to the window, by a quick scan of
    // a bounded number of lines per event-loop turn.
    QTextBlock block = document()->findBlockByNumber(std::min(validUpTo_, from));
    int state = TXmlHighlighter::EndState(block.previous().userState());
    for (int scanned = 0; block.isValid() && block.blockNumber() < from; block = block.next()) {
        if (++scanned > ScanPerTurn) {
            // Far below what is known (a jump to the end): the window is
            // formatted now as if nothing were open above it, and again if
            // need be once the scan has come down to it.
            validUpTo_ = block.blockNumber();
            block = document()->findBlockByNumber(from);
            state = TXmlHighlighter::EndState(block.previous().userState());
            FormatWindow(block, state, to);
            highlighting_ = false;
            if (!scanQueued_) {
                scanQueued_ = true;
                QTimer::singleShot(0, this, [this] {
                    scanQueued_ = false;
                    kiv::ui::Guarded(this, [this] { HighlightVisible(); });
                });
            }
            return;
        }
        const int stored = block.userState();
        // A block already formatted for the state it starts in is skipped, and its stored end
        // state carries on.
        if (stored >= 0 && TXmlHighlighter::StartState(stored) == state &&
            (stored & TXmlHighlighter::FormattedBit)) {
            state = TXmlHighlighter::EndState(stored);
            continue;
        }
        const int end = TXmlHighlighter::ScanLine(block.text(), state);
        if (stored < 0 || TXmlHighlighter::StartState(stored) != state ||
            TXmlHighlighter::EndState(stored) != end)
            block.setUserState(end | state << 4);
        state = end;
    }
    block = FormatWindow(block, state, to);
    // States are now known down to the block after the window, or through the end of the document.
    validUpTo_ = std::max(validUpTo_, block.isValid() ? block.blockNumber() : blockCount());
    highlighting_ = false;
}

QTextBlock TCodeEditor::FormatWindow(QTextBlock block, int state, int to) {
    // What is not formatted for the state it starts in.
    for (; block.isValid() && block.blockNumber() <= to; block = block.next()) {
        const int stored = block.userState();
        if (stored < 0 || !(stored & TXmlHighlighter::FormattedBit) ||
            TXmlHighlighter::StartState(stored) != state)
            highlighter_->rehighlightBlock(block);
        state = TXmlHighlighter::EndState(block.userState());
    }
    return block;
}

// Compound edits -------------------------------------------------------------------

namespace {

std::pair<int, int> SelectionOf(const QTextCursor& cursor) {
    return {cursor.anchor(), cursor.position()};
}

} // namespace

void TCodeEditor::BeginCompoundEdit() {
    // The undo step count and selection are recorded now; EndCompoundEdit makes a compound only if
    // steps were added in between.
    compoundFrom_ = document()->availableUndoSteps();
    compoundBefore_ = SelectionOf(textCursor());
}

void TCodeEditor::EndCompoundEdit() {
    const int to = document()->availableUndoSteps();
    // Example: from 4, three edits give 7 and a compound {4,7}; Undo at 7 replays back to 4 and
    // restores the selection from before.
    if (compoundFrom_ >= 0 && to > compoundFrom_)
        compounds_.push_back({compoundFrom_, to, compoundBefore_, SelectionOf(textCursor())});
    compoundFrom_ = -1;
    // knownSteps_ follows, so the undoCommandAdded handler doesn't drop this compound.
    knownSteps_ = to;
}

void TCodeEditor::Undo() {
    // Read-only covers loading and a replay in progress, so no step is taken while either runs.
    if (isReadOnly())
        return;
    const int steps = document()->availableUndoSteps();
    // A compound that ends at the current step count is undone as a whole.
    const auto compound = std::find_if(compounds_.begin(), compounds_.end(),
                                       [steps](const TCompound& c) { return c.To == steps; });
    if (compound != compounds_.end()) {
        Retrace(compound->From, compound->Before);
        return;
    }
    undo(); // one step of the document's, the cursor at its place
    knownSteps_ = document()->availableUndoSteps();
}

void TCodeEditor::Redo() {
    if (isReadOnly())
        return;
    const int steps = document()->availableUndoSteps();
    const auto compound = std::find_if(compounds_.begin(), compounds_.end(),
                                       [steps](const TCompound& c) { return c.From == steps; });
    // A matching compound is redone only if there is something to redo; otherwise a single redo is
    // tried.
    if (compound != compounds_.end() && document()->availableRedoSteps() > 0) {
        Retrace(compound->To, compound->After);
        return;
    }
    redo();
    knownSteps_ = document()->availableUndoSteps();
}

void TCodeEditor::Retrace(int to, std::pair<int, int> selection) {
    // The editor stays read-only while the steps are replayed, and FinishSlicedEdit lets
    // DocumentText or FinishLoading complete the replay at once.
    undoTo_ = to;
    undoSelection_ = selection;
    readOnlyBeforeUndo_ = isReadOnly();
    setReadOnly(true);
    FinishSlicedEdit = [this] { UndoSlice(true); };
    UndoSlice(false); // a small one is done at once
    // UndoSlice resets undoTo_ to -1 once it reaches the target, so the timer starts only if steps
    // remain.
    if (Undoing())
        undoer_->start(0);
}

void TCodeEditor::UndoSlice(bool all) {
    if (!Undoing())
        return;
    QElapsedTimer clock;
    clock.start();
    QTextDocument* doc = document();
    for (int steps = doc->availableUndoSteps(); steps != undoTo_;) {
        // The direction is chosen per step, so one routine both undoes and redoes toward undoTo_.
        const bool back = steps > undoTo_;
        if (back)
            doc->undo();
        else
            doc->redo();
        const int now = doc->availableUndoSteps();
        // No step taken, or past the end: the steps are not as they were.
        if (now == steps || (back ? now < undoTo_ : now > undoTo_))
            break;
        steps = now;
        // A slice returns once UndoSliceMs has passed, and the timer resumes it.
        if (!all && steps != undoTo_ && clock.elapsed() >= UndoSliceMs)
            return;
    }
    undoer_->stop();
    undoTo_ = -1;
    FinishSlicedEdit = nullptr;
    setReadOnly(readOnlyBeforeUndo_);
    knownSteps_ = doc->availableUndoSteps();
    // The saved selection is clamped to the text as it now is: with 8 characters, characterCount
    // is 9, so a saved (3,10) becomes (3,8).
    const int last = doc->characterCount() - 1;
    QTextCursor cursor(doc);
    cursor.setPosition(std::clamp(undoSelection_.first, 0, last));
    cursor.setPosition(std::clamp(undoSelection_.second, 0, last), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    ensureCursorVisible();
}

void TCodeEditor::Find() {
    // No FindBar set means Find, Replace and their steps do nothing; Open(true) is the replace
    // form, and Step(true) goes backward.
    if (FindBar)
        FindBar->Open(false);
}

void TCodeEditor::Replace() {
    if (FindBar)
        FindBar->Open(true);
}

void TCodeEditor::FindNext() {
    if (FindBar)
        FindBar->Step(false);
}

void TCodeEditor::FindPrevious() {
    if (FindBar)
        FindBar->Step(true);
}

std::pair<int, int> TCodeEditor::VisibleBlocks() const {
    const QTextBlock first = firstVisibleBlock();
    // No visible block gives the empty range 0 to -1.
    if (!first.isValid())
        return {0, -1};
    int last = first.blockNumber();
    const qreal bottom = viewport()->height();
    const QPointF offset = contentOffset();
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        last = block.blockNumber();
        if (blockBoundingGeometry(block).translated(offset).top() > bottom)
            break;
    }
    return {first.blockNumber(), last};
}

void TCodeEditor::SetSearchMarks(QList<QTextEdit::ExtraSelection> marks) {
    searchMarks_ = std::move(marks);
    UpdateMarks();
}

void TCodeEditor::SetDiagnostics(std::vector<TDiagnosticMark> marks) {
    // A long program's marks take a while to free.
    kiv::ui::DropLater(std::exchange(diagnostics_, std::move(marks)));
    UpdateMarks();
}

std::pair<std::size_t, std::size_t> TCodeEditor::DiagnosticsIn(int from, int to) const {
    // Both searches are binary, so diagnostics_ must stay sorted by Begin. The range covers the
    // marks whose Begin lies in [from, to): for Begins 3, 8, 8, 15 and the range [8, 15), it is
    // indices 1 to 3.
    const auto begin =
        std::lower_bound(diagnostics_.begin(), diagnostics_.end(), from,
                         [](const TDiagnosticMark& mark, int place) { return mark.Begin < place; });
    const auto end =
        std::lower_bound(begin, diagnostics_.end(), to,
                         [](const TDiagnosticMark& mark, int place) { return mark.Begin < place; });
    return {static_cast<std::size_t>(begin - diagnostics_.begin()),
            static_cast<std::size_t>(end - diagnostics_.begin())};
}

TCodeEditor::TLineMark TCodeEditor::DiagnosticMarkOf(int line) const {
    // Lines are counted from 1, and any line outside the document has no mark.
    if (line < 1 || line > blockCount())
        return TLineMark::None;
    const QTextBlock block = document()->findBlockByNumber(line - 1);
    // Only the marks that start on the line count, not ones that begin earlier and reach into it.
    const auto [begin, end] = DiagnosticsIn(block.position(), block.position() + block.length());
    TLineMark mark = TLineMark::None;
    for (std::size_t i = begin; i < end; ++i)
        mark = diagnostics_[i].Error ? TLineMark::Error : std::max(mark, TLineMark::Warning);
    return mark;
}

QString TCodeEditor::DiagnosticTip(int from, int to) const {
    QStringList lines;
    // The marks that start before and reach into the range, and those in it;
    // a long mark starts at most a line or so before.
    for (const TDiagnosticMark& mark : diagnostics_) {
        // The list is sorted by Begin, so the walk stops at the first mark at or past `to`.
        if (mark.Begin >= to)
            break;
        // An empty mark counts as one character: Begin and End both 5 covers 5 to 6, so a tip at 5
        // shows it.
        if (std::max(mark.End, mark.Begin + 1) > from)
            lines.append(mark.Text);
    }
    return lines.join(QLatin1Char('\n'));
}

bool TCodeEditor::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip && !diagnostics_.empty()) {
        auto* help = static_cast<QHelpEvent*>(event);
        // The tip is for the single character under the mouse; without diagnostics TMemo handles
        // the event.
        const int at = cursorForPosition(help->pos()).position();
        const QString tip = DiagnosticTip(at, at + 1);
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
    }
    return TMemo::viewportEvent(event);
}

void TCodeEditor::GoToLine() {
    // The dialog starts at the cursor's 1-based line and allows 1 through the line count;
    // cancelling leaves the cursor where it is.
    const std::optional<int> line =
        kiv::ui::AskNumber(this, QString::fromUtf8(TextGoToLine), QStringLiteral("Line:"),
                           textCursor().blockNumber() + 1, 1, blockCount());
    if (line)
        MoveCursorTo(*line, 1);
}

void TCodeEditor::MoveCursorTo(int line, int column, bool focus) {
    // Line and column are clamped and counted from 1. On a line "abc" (length 4 with its
    // separator), column 9 becomes 4 and puts the cursor at the line's end.
    const QTextBlock block = document()->findBlockByNumber(std::clamp(line, 1, blockCount()) - 1);
    QTextCursor cursor(block);
    cursor.setPosition(block.position() + std::clamp(column, 1, block.length()) - 1);
    setTextCursor(cursor);
    centerCursor();
    if (focus)
        setFocus();
}

int TCodeEditor::GutterWidth() const {
    int digits = 1;
    // Sized for the whole of a text being loaded at once: a wider gutter
    // lays every line out again.
    for (int count = std::max({1, blockCount(), loadingBlocks_}); count >= 10; count /= 10)
        ++digits;
    return MarkWidth() + 8 +
           fontMetrics().horizontalAdvance(QLatin1Char('9')) * std::max(digits, 3);
}

void TCodeEditor::UpdateGutterWidth() {
    // The viewport margin makes room on the left, and the gutter is placed over that room.
    setViewportMargins(GutterWidth(), 0, 0, 0);
    const QRect area = contentsRect();
    gutter_->setGeometry(QRect(area.left(), area.top(), GutterWidth(), area.height()));
}

void TCodeEditor::resizeEvent(QResizeEvent* event) {
    TMemo::resizeEvent(event);
    UpdateGutterWidth();
}

void TCodeEditor::changeEvent(QEvent* event) {
    TMemo::changeEvent(event);
    if (event->type() != QEvent::FontChange)
        return;
    // Two spaces in the font in use, and a gutter that fits its digits.
    setTabStopDistance(fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 2);
    UpdateGutterWidth();
}

void TCodeEditor::contextMenuEvent(QContextMenuEvent* event) {
    // The menu is deleted when this function returns, after exec has closed it.
    std::unique_ptr<QMenu> menu(createStandardContextMenu());
    // Undo and redo as the keys do them.
    for (const auto& [name, handler] :
         {std::pair{"edit-undo", &TCodeEditor::Undo}, std::pair{"edit-redo", &TCodeEditor::Redo}})
        if (auto* item = menu->findChild<QAction*>(QString::fromLatin1(name))) {
            disconnect(item, &QAction::triggered, nullptr, nullptr);
            connect(item, &QAction::triggered, this,
                    [this, handler] { kiv::ui::Guarded(this, [&] { (this->*handler)(); }); });
        }
    menu->addSeparator();
    menu->addActions(
        {FindAction, ReplaceAction, FindNextAction, FindPreviousAction, GoToLineAction});
    if (!MenuActions.isEmpty()) {
        menu->addSeparator();
        menu->addActions(MenuActions);
    }
    menu->exec(event->globalPos());
}

void TCodeEditor::keyPressEvent(QKeyEvent* event) {
    // KeyFilter sees every key first and takes it by returning true.
    if (KeyFilter && KeyFilter(event))
        return;
    // The keypad flag is dropped, so the keypad's Enter counts as a plain Enter.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    // Qt's own redo key here is Ctrl+Shift+Z only.
    const bool redoKey = event->matches(QKeySequence::Redo) ||
                         (key == Qt::Key_Y && modifiers == Qt::ControlModifier);
    if (redoKey || event->matches(QKeySequence::Undo)) {
        if (redoKey)
            Redo();
        else
            Undo();
        event->accept();
        return;
    }
    // Only a plain Enter in a writable editor indents; Enter with modifiers goes to TMemo.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && modifiers == Qt::NoModifier &&
        !isReadOnly()) {
        NewIndentedLine();
        event->accept();
        return;
    }
    TMemo::keyPressEvent(event);
}

void TCodeEditor::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier)) {
        TMemo::wheelEvent(event);
        return;
    }
    // A fine-grained wheel sends parts of a step; they add up to whole ones.
    wheelRest_ += event->angleDelta().y();
    // Example: two events of 60 add up to 120 and one step, with 0 left over; an event of -50
    // gives 0 steps, because division truncates toward zero, and keeps -50 for the next.
    const int steps = wheelRest_ / QWheelEvent::DefaultDeltasPerStep;
    wheelRest_ -= steps * QWheelEvent::DefaultDeltasPerStep;
    event->accept();
    if (steps == 0)
        return;
    const int before = zoom_;
    SetZoom(zoom_ + steps);
    // The callback runs only when the clamped zoom really changed.
    if (zoom_ != before && OnZoomChanged)
        kiv::ui::Guarded(this, [this] { OnZoomChanged(zoom_); });
}

void TCodeEditor::SetZoom(int steps) {
    // zoom_ is the offset from the editor's own size, in points or pixels, kept within
    // ZoomMin..ZoomMax.
    steps = std::clamp(steps, ZoomMin, ZoomMax);
    if (steps == zoom_)
        return;
    QFont zoomed = font();
    // The editor's own size is the one in use less the zoom it has.
    if (zoomed.pointSizeF() > 0)
        zoomed.setPointSizeF(std::max(1.0, zoomed.pointSizeF() - zoom_ + steps));
    else
        zoomed.setPixelSize(std::max(1, zoomed.pixelSize() - zoom_ + steps));
    zoom_ = steps;
    setFont(zoomed); // the tab stops and the gutter follow (changeEvent)
}

void TCodeEditor::SetWordWrap(bool wrap) {
    setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

int TCodeEditor::CursorColumn() const {
    const QTextCursor cursor = textCursor();
    const QString text = cursor.block().text();
    // Example: "a", an emoji (two UTF-16 units) and "b", with the cursor after "b":
    // positionInBlock is 4 and the column is 4, as the low surrogate adds nothing.
    const int end = std::min<int>(cursor.positionInBlock(), text.size());
    // Characters, not UTF-16 units: a surrogate pair is one.
    int column = 1;
    for (int at = 0; at < end; ++at)
        if (!(text[at].isLowSurrogate() && at > 0 && text[at - 1].isHighSurrogate()))
            ++column;
    return column;
}

namespace {

bool IsNameStart(QChar c) {
    // Letters, underscore, colon and any non-ASCII character can start a name; a "<" before
    // anything else opens nothing.
    return c.isLetter() || c == u'_' || c == u':' || c.unicode() > 0x7F;
}

// Whether the line starts an element it does not end: a start tag (not an
// empty-element tag) left open, also one whose '>' comes on a later line.
// Comments, CDATA sections, instructions and declarations open nothing.
bool OpensElement(QStringView line) {
    // open counts elements started and not yet ended on this line; an end tag lowers it only from
    // above zero, so closing an element from an earlier line cancels nothing. Examples: "<a><b/>"
    // is true, "<a></a>" is false, and "<a x='1'" (no '>') is true.
    int open = 0;
    const qsizetype size = line.size();
    auto after = [&](qsizetype from, QStringView end) {
        const qsizetype at = line.indexOf(end, from);
        // A construct with no end on this line takes up the rest of it.
        return at < 0 ? size : at + end.size();
    };
    for (qsizetype at = 0; at < size;) {
        if (line[at] != u'<') {
            ++at;
            continue;
        }
        const QStringView rest = line.mid(at);
        if (rest.startsWith(u"<!--")) {
            at = after(at + 4, u"-->");
        } else if (rest.startsWith(u"<![CDATA[")) {
            at = after(at + 9, u"]]>");
        } else if (rest.startsWith(u"<?")) {
            at = after(at + 2, u"?>");
        } else if (rest.startsWith(u"<!")) {
            at = after(at + 2, u">");
        } else if (rest.startsWith(u"</")) {
            if (open > 0)
                --open;
            at = after(at + 2, u">");
        } else if (rest.size() > 1 && IsNameStart(rest[1])) {
            // A start tag ends at the first '>' outside an attribute's quotes.
            QChar quote;
            qsizetype end = at + 1;
            for (; end < size; ++end) {
                const QChar c = line[end];
                if (!quote.isNull()) {
                    if (c == quote)
                        quote = QChar();
                } else if (c == u'"' || c == u'\'') {
                    quote = c;
                } else if (c == u'>') {
                    break;
                }
            }
            if (end >= size)
                return true; // its attributes go on below
            // A '/' just before the '>' makes it an empty-element tag, such as "<br/>", which
            // opens nothing.
            if (line[end - 1] != u'/')
                ++open;
            at = end + 1;
        } else {
            ++at; // a '<' that starts nothing
        }
    }
    return open > 0;
}

// The spaces and tabs a line starts with.
QStringView LeadingBlanks(QStringView line) {
    qsizetype depth = 0;
    while (depth < line.size() && (line[depth] == u' ' || line[depth] == u'\t'))
        ++depth;
    return line.left(depth);
}

} // namespace

QString TCodeEditor::IndentAfter(QStringView line) {
    // Example: "  <a>" gives its two spaces plus IndentUnit, while "  <a/>" gives just the two
    // spaces.
    QString indent = LeadingBlanks(line).toString();
    if (OpensElement(line))
        indent += QLatin1String(IndentUnit);
    return indent;
}

void TCodeEditor::NewIndentedLine() {
    QTextCursor cursor = textCursor();
    // One edit block, so a single undo removes the new line and its indentation together.
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    const QString line = cursor.block().text();
    // Only the text before the cursor decides the indentation; the rest of the line moves down
    // with the new block.
    const QString before = line.left(cursor.positionInBlock());
    cursor.insertBlock();
    cursor.insertText(IndentAfter(before));
    // Right between a start tag and an end tag: the end tag goes to a line of
    // its own, at the indentation of the line the element starts on.
    if (QStringView(line).mid(before.size()).startsWith(u"</") && before.endsWith(u'>') &&
        OpensElement(before)) {
        const int inside = cursor.position();
        cursor.insertBlock();
        cursor.insertText(LeadingBlanks(line).toString());
        cursor.setPosition(inside);
    }
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

void TCodeEditor::PaintGutter(QPaintEvent* event) {
    QPainter painter(gutter_);
    painter.fillRect(event->rect(), QColor(0xEE, 0xEE, 0xEE));
    painter.setFont(font());
    painter.setRenderHint(QPainter::Antialiasing);
    const int current = textCursor().blockNumber();
    // -1 stands for no run or error place and matches no block.
    const int runBlock = runPlace_.isNull() ? -1 : runPlace_.block().blockNumber();
    const int errorBlock = errorPlace_.isNull() ? -1 : errorPlace_.block().blockNumber();
    QTextBlock block = firstVisibleBlock();
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
    const int height = fontMetrics().height();
    // Painting stops at the first block below the damaged rectangle.
    while (block.isValid() && top <= event->rect().bottom()) {
        const qreal bottom = top + blockBoundingRect(block).height();
        if (block.isVisible() && bottom >= event->rect().top()) {
            const int number = block.blockNumber();
            // The mark is a square at most MarkWidth less 4 wide and no taller than a line,
            // centred on the block's first line.
            const int side = std::min(MarkWidth() - 4, height - 2);
            const QRectF mark(2, top + (height - side) / 2.0, side, side);
            // The error place fills the whole square; a diagnostic draws a smaller square only on
            // lines without the error place.
            if (number == errorBlock)
                painter.fillRect(mark, QColor(0xE0, 0x30, 0x30));
            else if (const TLineMark problem = DiagnosticMarkOf(number + 1);
                     problem != TLineMark::None)
                painter.fillRect(mark.adjusted(2, 2, -2, -2), problem == TLineMark::Error
                                                                  ? QColor(0xE0, 0x30, 0x30)
                                                                  : QColor(0xE0, 0xA0, 0x00));
            // The breakpoint disc and the run arrow are drawn over any square.
            if (IsBreakpoint(block)) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(QColor(0xC0, 0x10, 0x10));
                painter.drawEllipse(mark.adjusted(1, 1, -1, -1));
            }
            if (number == runBlock) {
                // An arrow at the line a paused run waits on.
                const QPointF arrow[] = {
                    mark.topLeft(), {mark.right(), mark.center().y()}, mark.bottomLeft()};
                painter.setPen(QColor(0x10, 0x60, 0x10));
                painter.setBrush(QColor(0x40, 0xC0, 0x40));
                painter.drawPolygon(arrow, 3);
            }
            // The current line's number is dark and the others grey, right-aligned 4 pixels from
            // the gutter's edge.
            painter.setPen(block.blockNumber() == current ? QColor(0x20, 0x20, 0x20)
                                                          : QColor(0x90, 0x90, 0x90));
            painter.drawText(0, static_cast<int>(top), gutter_->width() - 4, height, Qt::AlignRight,
                             QString::number(block.blockNumber() + 1));
        }
        block = block.next();
        top = bottom;
    }
}

void TCodeEditor::MarkCurrentLine() {
    UpdateMarks();
}

void TCodeEditor::UpdateMarks() {
    // Every call rebuilds the whole list: current line, run place, error place, diagnostics near
    // the view, then the search marks.
    QList<QTextEdit::ExtraSelection> marks;
    QTextEdit::ExtraSelection line;
    line.format.setBackground(QColor(0xFF, 0xF8, 0xD8));
    line.format.setProperty(QTextFormat::FullWidthSelection, true);
    line.cursor = textCursor();
    line.cursor.clearSelection();
    marks.append(line);
    if (!runPlace_.isNull()) {
        QTextEdit::ExtraSelection waits;
        waits.format.setBackground(QColor(0xD8, 0xF0, 0xD8));
        waits.format.setProperty(QTextFormat::FullWidthSelection, true);
        // The run place shows as a full-width band on its line, plus a darker fill over the
        // construct itself.
        waits.cursor = runPlace_;
        waits.cursor.clearSelection();
        marks.append(waits);
        QTextEdit::ExtraSelection element;
        element.format.setBackground(QColor(0x9C, 0xE0, 0x9C));
        element.cursor = runPlace_;
        marks.append(element);
    }
    if (!errorPlace_.isNull()) {
        QTextEdit::ExtraSelection error;
        error.format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        error.format.setUnderlineColor(QColor(0xE0, 0x20, 0x20));
        error.cursor = errorPlace_;
        marks.append(error);
    }
    if (!diagnostics_.empty()) {
        const auto [first, last] = VisibleBlocks();
        // Only marks within Margin blocks of the view are underlined; past the document's end the
        // range runs up to INT_MAX.
        const QTextBlock from = document()->findBlockByNumber(std::max(0, first - Margin));
        const QTextBlock to = document()->findBlockByNumber(last + Margin);
        const auto [begin, end] =
            DiagnosticsIn(from.position(), to.isValid() ? to.position() + to.length() : INT_MAX);
        for (std::size_t i = begin; i < end; ++i) {
            const TDiagnosticMark& mark = diagnostics_[i];
            if (document()->findBlock(mark.Begin).length() > TXmlHighlighter::LongLineChars)
                continue; // as the highlighter leaves it
            QTextEdit::ExtraSelection wavy;
            wavy.format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
            wavy.format.setUnderlineColor(mark.Error ? QColor(0xE0, 0x20, 0x20)
                                                     : QColor(0xD0, 0x90, 0x00));
            wavy.cursor = QTextCursor(document());
            wavy.cursor.setPosition(mark.Begin);
            // An empty place shows as the character at it.
            wavy.cursor.setPosition(std::max(mark.End, mark.Begin + 1), QTextCursor::KeepAnchor);
            marks.append(wavy);
        }
    }
    marks.append(searchMarks_);
    setExtraSelections(marks);
    // The gutter draws from the same state, so it is repainted as well.
    gutter_->update();
}

// Breakpoints and places ---------------------------------------------------------

void TCodeEditor::ToggleBreakpoint(int line) {
    if (line < 1 || line > blockCount())
        return;
    QTextBlock block = document()->findBlockByNumber(line - 1);
    // Qt's setUserData deletes the block's previous data, so removing a breakpoint means setting
    // null.
    block.setUserData(IsBreakpoint(block) ? nullptr : new TBreakpointData);
    gutter_->update();
    if (OnBreakpointsChanged)
        OnBreakpointsChanged();
}

bool TCodeEditor::HasBreakpoint(int line) const {
    return line >= 1 && line <= blockCount() &&
           IsBreakpoint(document()->findBlockByNumber(line - 1));
}

std::vector<int> TCodeEditor::Breakpoints() const {
    std::vector<int> lines;
    // Lines come out counted from 1, in ascending order.
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        if (IsBreakpoint(block))
            lines.push_back(block.blockNumber() + 1);
    return lines;
}

void TCodeEditor::SetBreakpoints(const std::vector<int>& lines) {
    // Every breakpoint is cleared first; lines out of range are ignored, and a repeated line just
    // sets it again. OnBreakpointsChanged is not called here.
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        if (IsBreakpoint(block))
            block.setUserData(nullptr);
    for (int line : lines)
        if (line >= 1 && line <= blockCount())
            document()->findBlockByNumber(line - 1).setUserData(new TBreakpointData);
    gutter_->update();
}

void TCodeEditor::GutterClicked(int y) {
    // The block is looked up at x 0, so any x in the gutter finds the line at that height.
    const QTextBlock block = cursorForPosition(QPoint(0, y)).block();
    if (block.isValid())
        ToggleBreakpoint(block.blockNumber() + 1);
}

int TCodeEditor::PositionOf(int line, int column) const {
    const QTextBlock block = document()->findBlockByNumber(std::clamp(line, 1, blockCount()) - 1);
    // A run counts characters; the document counts UTF-16 units.
    const QString text = block.text();
    int at = 0;
    // Example: on an emoji line followed by "x", column 2 is offset 2 and column 3 is offset 3; a
    // column past the end stops at the line's end, and the line number is clamped.
    for (int count = 1; count < column && at < text.size(); ++count)
        at += text[at].isHighSurrogate() && at + 1 < text.size() ? 2 : 1;
    return block.position() + at;
}

int TCodeEditor::ConstructEnd(int position) const {
    // Far enough for any tag a person writes; a runaway one selects its start.
    constexpr int Limit = 1 << 16;
    const QTextDocument* doc = document();
    // last is an exclusive bound: at most the document's last character (not its final separator)
    // and at most Limit characters on.
    const int last = std::min(doc->characterCount() - 1, position + Limit);
    auto startsWith = [&](int at, QStringView text) {
        for (int i = 0; i < text.size(); ++i)
            if (at + i >= last || doc->characterAt(at + i) != text[i])
                return false;
        return true;
    };
    auto until = [&](int from, QStringView end) {
        for (int at = from; at < last; ++at)
            if (startsWith(at, end))
                return at + static_cast<int>(end.size());
        return position + 1;
    };
    // Entities run to ';', comments, CDATA and instructions to their closers, tags to '>';
    // anything else, or a construct with no end in reach, is one character.
    const QChar first = doc->characterAt(position);
    if (first == QLatin1Char('&'))
        return until(position + 1, u";");
    if (first != QLatin1Char('<'))
        return position + 1;
    if (startsWith(position, u"<!--"))
        return until(position + 4, u"-->");
    if (startsWith(position, u"<![CDATA["))
        return until(position + 9, u"]]>");
    if (startsWith(position, u"<?"))
        return until(position + 2, u"?>");
    // A start tag ends at the first '>' outside an attribute's quotes.
    QChar quote;
    // Example: in "<a t='x>y'>" the '>' inside the quotes is skipped, and the tag ends after the
    // final '>'.
    for (int at = position + 1; at < last; ++at) {
        const QChar c = doc->characterAt(at);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('>')) {
            return at + 1;
        }
    }
    return position + 1;
}

QTextCursor TCodeEditor::ConstructAt(int line, int column) {
    FinishLoading(); // the place may be further down than what has come
    const int start = PositionOf(line, column);
    QTextCursor cursor(document());
    // The anchor is at the end and the position at the start, so the cursor's position() is the
    // construct's start.
    cursor.setPosition(ConstructEnd(start));
    cursor.setPosition(start, QTextCursor::KeepAnchor);
    return cursor;
}

void TCodeEditor::SelectConstructAt(int line, int column, bool focus) {
    setTextCursor(ConstructAt(line, column));
    centerCursor();
    if (focus)
        setFocus();
}

void TCodeEditor::SetRunPlace(int line, int column) {
    // A line of 0 or less clears the run place.
    if (line <= 0) {
        runPlace_ = QTextCursor();
    } else {
        runPlace_ = ConstructAt(line, column);
        QTextCursor shown(document());
        shown.setPosition(runPlace_.position()); // its start
        setTextCursor(shown);
        centerCursor();
    }
    UpdateMarks();
}

void TCodeEditor::SetErrorPlace(int line, int column) {
    if (line <= 0) {
        errorPlace_ = QTextCursor();
    } else {
        FinishLoading();
        errorPlace_ = QTextCursor(document());
        const int at = PositionOf(line, column);
        errorPlace_.setPosition(at);
        // The character there, or the one before at a line's end.
        if (!errorPlace_.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor) ||
            errorPlace_.block().blockNumber() != line - 1) {
            errorPlace_.setPosition(at);
            errorPlace_.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
        }
    }
    UpdateMarks();
}

int TCodeEditor::ErrorLine() const {
    // 0 means no place; the cursor follows edits, so the line is where the text has moved to.
    return errorPlace_.isNull() ? 0 : errorPlace_.block().blockNumber() + 1;
}

int TCodeEditor::RunLine() const {
    return runPlace_.isNull() ? 0 : runPlace_.block().blockNumber() + 1;
}
