// The editor's gutter and marks: line numbers, breakpoints (data of their
// lines' blocks, so that they move with the lines), where a paused run waits
// and where a run found the text not well-formed.

#include "unCodeEditor.h"
#include "unXmlHighlighter.h"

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

namespace {

// The strip at the gutter's left where breakpoints and places are marked.
int MarkWidth() {
    // Each mark is a square of at most MarkWidth minus 4 pixels, drawn 2 pixels in from the
    // gutter's left edge.
    return 14;
}

// A breakpoint is data of its line's block, so that it moves with the line.
class TBreakpointData : public QTextBlockUserData {};

// A block holds a breakpoint only while its user data is a TBreakpointData; no user data, or user
// data of any other type, reads as no breakpoint.
bool IsBreakpoint(const QTextBlock& block) {
    return dynamic_cast<TBreakpointData*>(block.userData()) != nullptr;
}

} // namespace

int TCodeEditor::GutterWidth() const {
    // The digits come from the larger of the line count and loadingBlocks_. For 12345 lines the
    // count goes 12345, 1234, 123, 12, 1, giving 5 digits; fewer than 3 are padded to 3.
    int digits = 1;
    // Sized for the whole of a text being loaded at once: a wider gutter
    // lays every line out again.
    for (int count = std::max({1, blockCount(), loadingBlocks_}); count >= 10; count /= 10)
        ++digits;
    // The width is the mark strip plus 8 pixels of spacing plus the width of the digit '9' for
    // each digit counted.
    return MarkWidth() + 8 +
           fontMetrics().horizontalAdvance(QLatin1Char('9')) * std::max(digits, 3);
}

// The left viewport margin leaves room for the gutter, and the gutter widget is placed over that
// margin for the full height of the contents.
void TCodeEditor::UpdateGutterWidth() {
    setViewportMargins(GutterWidth(), 0, 0, 0);
    const QRect area = contentsRect();
    gutter_->setGeometry(QRect(area.left(), area.top(), GutterWidth(), area.height()));
}

void TCodeEditor::PaintGutter(QPaintEvent* event) {
    QPainter painter(gutter_);
    painter.fillRect(event->rect(), QColor(0xEE, 0xEE, 0xEE));
    painter.setFont(font());
    painter.setRenderHint(QPainter::Antialiasing);
    const int current = textCursor().blockNumber();
    // Without a run place or error place the value is -1, which matches no block number.
    const int runBlock = runPlace_.isNull() ? -1 : runPlace_.block().blockNumber();
    const int errorBlock = errorPlace_.isNull() ? -1 : errorPlace_.block().blockNumber();
    QTextBlock block = firstVisibleBlock();
    // The walk starts at the first visible block and stops once a block's top passes the bottom of
    // the repainted rectangle.
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
    const int height = fontMetrics().height();
    while (block.isValid() && top <= event->rect().bottom()) {
        const qreal bottom = top + blockBoundingRect(block).height();
        // A block that is not visible still moves top down by its bounding height but is not
        // drawn.
        if (block.isVisible() && bottom >= event->rect().top()) {
            const int number = block.blockNumber();
            // With a 16-pixel font height, side is min(10, 14) = 10, and the square's top sits (16
            // - 10) / 2 = 3 pixels below the line's top.
            const int side = std::min(MarkWidth() - 4, height - 2);
            const QRectF mark(2, top + (height - side) / 2.0, side, side);
            // The error place wins over any diagnostic on the same line. DiagnosticMarkOf takes a
            // 1-based line, and a diagnostic is drawn as a smaller square, 2 pixels in on each
            // side.
            if (number == errorBlock)
                painter.fillRect(mark, QColor(0xE0, 0x30, 0x30));
            else if (const TLineMark problem = DiagnosticMarkOf(number + 1);
                     problem != TLineMark::None)
                painter.fillRect(mark.adjusted(2, 2, -2, -2), problem == TLineMark::Error
                                                                  ? QColor(0xE0, 0x30, 0x30)
                                                                  : QColor(0xE0, 0xA0, 0x00));
            // The breakpoint circle is painted over the problem square, and the run arrow is
            // painted over both.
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
            painter.setPen(block.blockNumber() == current ? QColor(0x20, 0x20, 0x20)
                                                          : QColor(0x90, 0x90, 0x90));
            // The number is right-aligned 4 pixels inside the gutter; the current line's number is
            // drawn darker than the rest.
            painter.drawText(0, static_cast<int>(top), gutter_->width() - 4, height, Qt::AlignRight,
                             QString::number(block.blockNumber() + 1));
        }
        block = block.next();
        // The next block starts where this block ends.
        top = bottom;
    }
}

void TCodeEditor::MarkCurrentLine() {
    // The current-line highlight is one of the extra selections, so the whole list is rebuilt.
    UpdateMarks();
}

// setExtraSelections replaces every extra selection at once, so each call rebuilds the full list:
// the current line, the run line and its construct, the error, nearby diagnostics, then the search
// marks.
void TCodeEditor::UpdateMarks() {
    QList<QTextEdit::ExtraSelection> marks;
    QTextEdit::ExtraSelection line;
    line.format.setBackground(QColor(0xFF, 0xF8, 0xD8));
    line.format.setProperty(QTextFormat::FullWidthSelection, true);
    line.cursor = textCursor();
    // With the selection cleared and FullWidthSelection set, the highlight covers the whole line
    // rather than a span of text.
    line.cursor.clearSelection();
    marks.append(line);
    if (!runPlace_.isNull()) {
        QTextEdit::ExtraSelection waits;
        waits.format.setBackground(QColor(0xD8, 0xF0, 0xD8));
        waits.format.setProperty(QTextFormat::FullWidthSelection, true);
        // runPlace_ is used twice: once with its selection cleared, to shade its line, and once as
        // it is, to shade the construct in a darker green.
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
        // Only diagnostics within Margin blocks of the visible lines become selections. If the
        // last block is past the end of the document, the range runs to INT_MAX.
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
    // The gutter draws the same run, error and diagnostic places, so it is repainted with the
    // marks.
    gutter_->update();
}

void TCodeEditor::ToggleBreakpoint(int line) {
    // Lines are 1-based; any line outside 1 to blockCount() is ignored.
    if (line < 1 || line > blockCount())
        return;
    QTextBlock block = document()->findBlockByNumber(line - 1);
    // setUserData deletes the data it replaces, so turning a breakpoint off frees its
    // TBreakpointData.
    block.setUserData(IsBreakpoint(block) ? nullptr : new TBreakpointData);
    gutter_->update();
    if (OnBreakpointsChanged)
        OnBreakpointsChanged();
}

bool TCodeEditor::HasBreakpoint(int line) const {
    // A line out of range reads as having no breakpoint.
    return line >= 1 && line <= blockCount() &&
           IsBreakpoint(document()->findBlockByNumber(line - 1));
}

// Blocks are walked from the first, so the returned 1-based lines are in ascending order.
std::vector<int> TCodeEditor::Breakpoints() const {
    std::vector<int> lines;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        if (IsBreakpoint(block))
            lines.push_back(block.blockNumber() + 1);
    return lines;
}

// All existing breakpoints are cleared first, then the given lines are set; out-of-range lines are
// dropped, and a repeated line just replaces its own data. Unlike ToggleBreakpoint, this does not
// call OnBreakpointsChanged.
void TCodeEditor::SetBreakpoints(const std::vector<int>& lines) {
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        if (IsBreakpoint(block))
            block.setUserData(nullptr);
    for (int line : lines)
        if (line >= 1 && line <= blockCount())
            document()->findBlockByNumber(line - 1).setUserData(new TBreakpointData);
    gutter_->update();
}

void TCodeEditor::GutterClicked(int y) {
    // The gutter and the viewport share the same top, so the click's y maps directly to a text
    // position.
    const QTextBlock block = cursorForPosition(QPoint(0, y)).block();
    if (block.isValid())
        ToggleBreakpoint(block.blockNumber() + 1);
}

void TCodeEditor::SetRunPlace(int line, int column) {
    // A line of zero or below clears the run place; otherwise the user's cursor moves to the
    // construct and the view centres it.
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
        // The whole text is loaded first so that PositionOf can reach a line that has not yet
        // arrived.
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
    // The line follows the cursor's block, so edits above it move the reported line; 0 means there
    // is no error place.
    return errorPlace_.isNull() ? 0 : errorPlace_.block().blockNumber() + 1;
}

int TCodeEditor::RunLine() const {
    // Like ErrorLine, this returns 0 when there is no run place.
    return runPlace_.isNull() ? 0 : runPlace_.block().blockNumber() + 1;
}
