/*
 * Presents a plain-text editor as a list of lines and routes key presses and pastes through
 * optional handlers. Each line added or inserted goes through NarrowLine first. Line numbers are
 * Qt blocks, except that an empty document counts as zero lines. Handlers run inside
 * kiv::ui::Guarded, and a paste is cut to InputLimit before it reaches the document.
 */
#include "unMemo.h"

#include "unCodec1251.h"
#include "unUiGuard.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

QString NarrowLine(const std::string& text) {
    return QString::fromStdString(kiv::NarrowText(text));
}

} // namespace

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
}

// An empty QTextDocument still holds one block, so it is counted as 0 lines.
int TMemo::LineCount() const {
    const QTextDocument* doc = document();
    if (doc->isEmpty())
        return 0;
    return doc->blockCount();
}

std::string TMemo::Line(int index) const {
    if (index < 0 || index >= LineCount())
        return {};
    return document()->findBlockByNumber(index).text().toStdString();
}

std::vector<std::string> TMemo::Lines() const {
    std::vector<std::string> lines;
    const int count = LineCount();
    lines.reserve(static_cast<std::size_t>(count));
    // The count guard keeps the lone empty block of an empty memo out of the result.
    for (QTextBlock block = document()->begin(); block.isValid() && count > 0; block = block.next())
        lines.push_back(block.text().toStdString());
    return lines;
}

std::string TMemo::Text() const {
    return toPlainText().toStdString();
}

// An index at or past the end appends, and a negative one inserts at the top. Otherwise the text
// goes in at the start of that block and a block break follows it, so the old line moves down by
// one.
void TMemo::InsertLine(int index, const std::string& text) {
    const int count = LineCount();
    if (index >= count) {
        AddLine(text);
        return;
    }
    QTextCursor cursor(document()->findBlockByNumber(std::max(0, index)));
    cursor.movePosition(QTextCursor::StartOfBlock);
    cursor.insertText(NarrowLine(text));
    cursor.insertBlock();
}

void TMemo::AddLine(const std::string& text) {
    // setPlainText on an empty memo keeps the first line from sitting below an empty one.
    if (LineCount() == 0) {
        setPlainText(NarrowLine(text));
        return;
    }
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock();
    cursor.insertText(NarrowLine(text));
}

void TMemo::ClearLines() {
    clear();
}

int TMemo::VirtualKey(const QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return KeyReturn;
    default:
        return event->key();
    }
}

void TMemo::keyPressEvent(QKeyEvent* event) {
    bool handled = false;
    if (OnKeyDown)
        kiv::ui::Guarded(this, [&] { handled = OnKeyDown(VirtualKey(event)); });
    // A handled key is accepted and never reaches QPlainTextEdit, so it does not edit the text.
    if (handled) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TMemo::keyReleaseEvent(QKeyEvent* event) {
    if (OnKeyUp)
        kiv::ui::Guarded(this, [&] { OnKeyUp(VirtualKey(event)); });
    QPlainTextEdit::keyReleaseEvent(event);
}

void TMemo::insertFromMimeData(const QMimeData* source) {
    if (InputLimit <= 0 || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    const QString text = source->text();
    // characterCount counts one final separator, hence the -1. The selection is replaced, so its
    // length is added back. Example: a limit of 100, 90 characters with 5 selected leaves a room
    // of 15; a paste of 20 inserts 15 and OnInputCut gets 20.
    const qsizetype room = std::max<qsizetype>(0, InputLimit - (document()->characterCount() - 1) +
                                                      textCursor().selectedText().size());
    if (text.size() <= room) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    insertPlainText(text.left(room));
    if (OnInputCut)
        kiv::ui::Guarded(this, [&] { OnInputCut(text.size()); });
}
