// The code editor's view: Enter indents to the element's depth, Ctrl+Y
// redoes, zoom and word wrap for all code tabs kept across restarts, and the
// status bar's place, encoding and line ends of the active code tab.

#include "uiTestSupport.h"

#include "../language/XmlIndentCases.h"

#include "unCodeEditor.h"
#include "unCodec1251.h"
#include "unDocuments.h"
#include "unEditorView.h"
#include "unKivControl.h"
#include "zemfDeveloper.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

namespace {

QString LineOf(const TCodeEditor& editor, int line) {
    return editor.document()->findBlockByNumber(line - 1).text();
}

// textCursor returns a copy, so the moved cursor only takes effect once it is set back on the
// editor.
void PutCursorAtEnd(TCodeEditor& editor) {
    QTextCursor cursor = editor.textCursor();
    cursor.movePosition(QTextCursor::End);
    editor.setTextCursor(cursor);
}

// Each row of IndentCases is checked twice: once through the static IndentAfter on the line alone,
// and once through a real Return at the line's end. The key path must leave exactly two blocks,
// with the second holding only the indent and the cursor at its end (block 1, counted from 0).
TEST(EditorIndent, EnterStartsTheNewLineAtTheElementsDepth) {
    // One editor serves every row; SetDocumentText replaces the whole text before each one.
    TCodeEditor editor(nullptr);
    for (const zemtest::TIndentCase& c : zemtest::IndentCases) {
        SCOPED_TRACE(c.Line);
        const QString line = QString::fromUtf8(c.Line);
        EXPECT_EQ(TCodeEditor::IndentAfter(line), QString::fromUtf8(c.Indent));
        // The same through the key, at the end of the line.
        editor.SetDocumentText(line);
        PutCursorAtEnd(editor);
        QTest::keyClick(&editor, Qt::Key_Return);
        ASSERT_EQ(editor.blockCount(), 2);
        EXPECT_EQ(LineOf(editor, 1), line);
        EXPECT_EQ(LineOf(editor, 2), QString::fromUtf8(c.Indent));
        EXPECT_EQ(editor.textCursor().block().blockNumber(), 1);
        EXPECT_TRUE(editor.textCursor().atBlockEnd());
    }
}

TEST(EditorIndent, EnterReplacesTheSelectionAndUndoesInOneStep) {
    TCodeEditor editor(nullptr);
    editor.SetDocumentText(QStringLiteral("  <if>abc</if>"));
    QTextCursor cursor = editor.textCursor();
    // In "  <if>abc</if>", the two blanks and "<if>" take positions 0 to 5, so positions 6 to 9
    // cover "abc".
    cursor.setPosition(6);
    cursor.setPosition(9, QTextCursor::KeepAnchor); // "abc"
    editor.setTextCursor(cursor);
    // Keypad Enter must behave like Return.
    QTest::keyClick(&editor, Qt::Key_Enter, Qt::KeypadModifier);
    // The selection is removed first, so the cursor sits between "<if>" and "</if>". The rule from
    // the next test then applies: an indented line at depth 4, with the end tag below it at the
    // line's 2.
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("  <if>\n    \n  </if>"));
    editor.undo();
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("  <if>abc</if>"));
    // After one undo, nothing is left to undo, so the delete, the line break and the indent were
    // one step.
    EXPECT_FALSE(editor.document()->isUndoAvailable());

    // The leading blanks split by Enter stay as they were.
    editor.SetDocumentText(QStringLiteral("    <a/>"));
    cursor = editor.textCursor();
    cursor.setPosition(2);
    editor.setTextCursor(cursor);
    QTest::keyClick(&editor, Qt::Key_Return);
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("  \n    <a/>"));

    // Not in a read-only view.
    editor.setReadOnly(true);
    QTest::keyClick(&editor, Qt::Key_Return);
    // The text equals the previous expectation, so Return changed nothing.
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("  \n    <a/>"));
}

// Enter right between a start tag and an end tag opens an indented line and
// puts the end tag below it, at the indentation of the element's line.
TEST(EditorIndent, EnterBetweenATagAndAnEndTagPutsTheEndTagOnItsOwnLine) {
    struct TRow {
        const char* Before; // "|" the cursor
        const char* After;
    };
    // The tab row shows that the new line takes the line's own leading tab plus two blanks, and
    // that a ">" inside a quoted attribute value does not end the tag.
    const TRow rows[] = {
        {"  <if>|</if>", "  <if>\n    |\n  </if>"},
        {"\t<a x=\"1>2\">|</a>", "\t<a x=\"1>2\">\n\t  |\n\t</a>"},
        {"<program><class>|</class></program>", "<program><class>\n  |\n</class></program>"},
        {"  <a>x|</a>", "  <a>x\n    |</a>"}, // not right after the start tag
        {"  <a>| </a>", "  <a>\n    | </a>"}, // not right before the end tag
        {"  <a/>|</b>", "  <a/>\n  |</b>"},   // nothing opened
        {"  <!-- <a> -->|</a>", "  <!-- <a> -->\n  |</a>"},
    };
    TCodeEditor editor(nullptr);
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Before);
        QString text = QString::fromUtf8(row.Before);
        // The marker's index becomes the cursor position once the marker is removed, since the
        // characters before it are unchanged.
        const int at = static_cast<int>(text.indexOf(u'|'));
        text.remove(at, 1);
        editor.SetDocumentText(text);
        QTextCursor cursor = editor.textCursor();
        cursor.setPosition(at);
        editor.setTextCursor(cursor);
        QTest::keyClick(&editor, Qt::Key_Return);
        QString shown = editor.toPlainText();
        // The marker is put back at the cursor's new position, so one string comparison checks
        // both the text and the cursor.
        shown.insert(editor.textCursor().position(), u'|');
        EXPECT_EQ(shown, QString::fromUtf8(row.After));
        // A single undo must bring back the text without the marker, which proves the whole Enter
        // was one step.
        editor.undo(); // one step
        EXPECT_EQ(editor.toPlainText(), text);
    }
}

TEST(EditorKeys, CtrlYRedoesAsCtrlShiftZDoes) {
    TCodeEditor editor(nullptr);
    editor.SetDocumentText(QString());
    // A single Ctrl+Z empties the editor, so the three typed characters formed one undo step.
    QTest::keyClicks(&editor, QStringLiteral("abc"));
    QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor.toPlainText(), QString());
    QTest::keyClick(&editor, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("abc"));
    QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier);
    // Undo with Ctrl+Z and redo with Ctrl+Shift+Z must give the same "abc" that Ctrl+Y gave.
    QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(editor.toPlainText(), QStringLiteral("abc"));
}

// SetUp clears the recorded errors, so TearDown sees only this test's own errors. TearDown closes
// the window before checking, so errors raised while closing count too.
class EditorView : public ::testing::Test {
protected:
    void SetUp() override { RecordedErrors().clear(); }
    void TearDown() override {
        Close();
        EXPECT_TRUE(RecordedErrors().empty());
    }

    // Opens the main window at 640 by 420 and waits until it is active, so that focus and key
    // clicks reach it as they would for a user.
    TfmDeveloperZem* Open() {
        window = OpenMainWindow(QSize(640, 420));
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        return window;
    }
    void Close() { CloseMainWindow(window); }

    // Returns the editor of the code tab at that index, counted from 0.
    TCodeEditor* Editor(std::size_t index = 0) const {
        return window->Documents->CodeTabs.at(index)->Memo;
    }
    // A font's size in the unit it is given in (the window's are in pixels).
    static qreal SizeOf(const TCodeEditor* editor) {
        const QFont font = editor->font();
        // Qt gives pointSizeF as -1 for a font set in pixels, so the pixel size is used instead.
        // Either way, zoom steps compare as base plus whole units.
        return font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize();
    }
    // Gives one size per code tab, in tab order. Comparing the result with a two-element vector
    // therefore also checks that there are exactly two tabs.
    std::vector<qreal> Sizes() const {
        std::vector<qreal> sizes;
        for (const auto& tab : window->Documents->CodeTabs)
            sizes.push_back(SizeOf(tab->Memo));
        return sizes;
    }
    // Builds a wheel event at (20, 20) in viewport coordinates, with no pixel delta and a vertical
    // angle delta of delta. It is sent straight to the viewport, which receives the wheel events
    // of a scroll area.
    static void Wheel(TCodeEditor* editor, int delta, Qt::KeyboardModifiers modifiers) {
        const QPointF at(20, 20);
        QWheelEvent event(at, editor->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(editor->viewport(), &event);
    }
    // Writes the bytes unchanged, so test files keep their exact encoding and line ends. Returns
    // the full path for OpenFiles.
    std::string WriteFile(const QString& name, const std::string& bytes) const {
        QFile file(home.File(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return home.File(name).toStdString();
    }
    QString Place() const { return window->EditorView->PlaceLabel()->text(); }

    THomeFolder home;
    TfmDeveloperZem* window = nullptr;
};

TEST_F(EditorView, ZoomKeysAndWheelZoomEveryCodeTabAndTheZoomIsKept) {
    Open();
    ASSERT_GE(window->Documents->CodeTabs.size(), 2u);
    const qreal base = SizeOf(Editor());
    // One zoom step changes the font size by one unit, so zoom 2 means base + 2 in both tabs.
    const std::vector<qreal> zoomedBy2 = {base + 2, base + 2};
    EXPECT_EQ(window->ViewMenu->actions().contains(window->EditorView->ZoomInItem), true);
    EXPECT_EQ(window->EditorView->ZoomInItem->shortcut(), QKeySequence(QStringLiteral("Ctrl++")));
    EXPECT_EQ(window->EditorView->ZoomOutItem->shortcut(), QKeySequence(QStringLiteral("Ctrl+-")));
    EXPECT_EQ(window->EditorView->ZoomResetItem->shortcut(),
              QKeySequence(QStringLiteral("Ctrl+0")));

    TCodeEditor* editor = Editor();
    editor->setFocus();
    // Ctrl+Plus and Ctrl+= both zoom in, one step each, giving zoom 2.
    QTest::keyClick(editor, Qt::Key_Plus, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(window->EditorView->Zoom(), 2);
    EXPECT_EQ(Sizes(), zoomedBy2);
    QTest::keyClick(editor, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(window->EditorView->Zoom(), 1);
    QTest::keyClick(editor, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(window->EditorView->Zoom(), 0);
    EXPECT_EQ(Sizes(), (std::vector<qreal>{base, base}));

    // The wheel: whole steps, also from parts of one; without Ctrl it scrolls.
    Wheel(editor, 2 * QWheelEvent::DefaultDeltasPerStep, Qt::ControlModifier);
    EXPECT_EQ(window->EditorView->Zoom(), 2);
    EXPECT_EQ(Sizes(), zoomedBy2);
    // -60 is half a step, so the zoom stays at 2. The second -60 completes the step and brings it
    // to 1, which shows that part steps add up.
    Wheel(editor, -60, Qt::ControlModifier);
    EXPECT_EQ(window->EditorView->Zoom(), 2);
    Wheel(editor, -60, Qt::ControlModifier);
    EXPECT_EQ(window->EditorView->Zoom(), 1);
    // Without Ctrl the wheel leaves the zoom at 1.
    Wheel(editor, -QWheelEvent::DefaultDeltasPerStep, Qt::NoModifier);
    EXPECT_EQ(window->EditorView->Zoom(), 1);
    Wheel(editor, QWheelEvent::DefaultDeltasPerStep, Qt::ControlModifier);

    // Bounded both ways.
    for (int i = 0; i < 100; ++i)
        QTest::keyClick(editor, Qt::Key_Minus, Qt::ControlModifier);
    // A hundred steps down reach ZoomMin, and the font size never drops below 1.
    EXPECT_EQ(window->EditorView->Zoom(), TCodeEditor::ZoomMin);
    EXPECT_EQ(SizeOf(Editor()), std::max(1.0, base + TCodeEditor::ZoomMin));
    // 1000 is clamped to ZoomMax.
    window->EditorView->SetZoom(1000);
    EXPECT_EQ(window->EditorView->Zoom(), TCodeEditor::ZoomMax);
    // A non-zero zoom is left in place so that the new tab and the reopened window have something
    // to show.
    window->EditorView->SetZoom(2);

    // A tab opened later, and the next start.
    window->CreateItem->trigger();
    // A tab created after the zoom changed opens already at base + 2.
    EXPECT_EQ(SizeOf(window->Documents->CodeTabs.back()->Memo), base + 2);
    Close();
    // The window is closed and opened again. The zoom of 2 comes back both in the view and in the
    // first tab's own editor.
    Open();
    EXPECT_EQ(window->EditorView->Zoom(), 2);
    EXPECT_EQ(Editor()->Zoom(), 2);
    EXPECT_EQ(SizeOf(Editor()), base + 2);
}

TEST_F(EditorView, WordWrapIsOneItemForEveryCodeTabAndIsKept) {
    Open();
    ASSERT_TRUE(window->EditorView->WordWrapItem->isCheckable());
    EXPECT_TRUE(window->ViewMenu->actions().contains(window->EditorView->WordWrapItem));
    EXPECT_FALSE(window->EditorView->WordWrapItem->isChecked());
    // Both the item and the first tab start with wrap off.
    EXPECT_FALSE(Editor(0)->WordWrap());

    // A single trigger checks the item and turns wrap on in both existing tabs.
    window->EditorView->WordWrapItem->trigger();
    EXPECT_TRUE(window->EditorView->WordWrapItem->isChecked());
    EXPECT_TRUE(Editor(0)->WordWrap());
    EXPECT_TRUE(Editor(1)->WordWrap());
    window->CreateItem->trigger();
    EXPECT_TRUE(window->Documents->CodeTabs.back()->Memo->WordWrap());

    Close();
    // Wrap turned on comes back after reopening, and so does wrap turned off below, so both states
    // are stored.
    Open();
    EXPECT_TRUE(window->EditorView->WordWrapItem->isChecked());
    EXPECT_TRUE(Editor(0)->WordWrap());
    window->EditorView->WordWrapItem->trigger();
    EXPECT_FALSE(Editor(0)->WordWrap());
    Close();
    Open();
    EXPECT_FALSE(window->EditorView->WordWrapItem->isChecked());
    EXPECT_FALSE(Editor(0)->WordWrap());
}

TEST_F(EditorView, StatusBarShowsTheCursorsPlaceAndTheFilesForm) {
    const std::string utf8 = WriteFile(
        QStringLiteral("a.zem"), "<program>\n  <call name=\"\xF0\x9F\x98\x80x\"/>\n</program>\n");
    // b.zem is converted to Windows-1251, uses CRLF line ends, and declares that encoding in its
    // XML header.
    const std::string cp1251 =
        WriteFile(QStringLiteral("b.zem"),
                  kiv::Utf8ToCp1251("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n"
                                    "<program name=\"Пример\">\r\n</program>\r\n"));
    Open();
    TZemCodeControl* tab = window->Documents->OpenFiles({QString::fromStdString(utf8)});
    ASSERT_NE(tab, nullptr);
    // The label reads "line:column", three blanks, the encoding, a dot, and the line ends. A
    // freshly opened file shows its cursor at 1:1.
    EXPECT_EQ(Place(), QStringLiteral("1:1   UTF-8 · LF"));
    // Columns count characters: the emoji (two UTF-16 units) is one.
    tab->Memo->MoveCursorTo(2, 1);
    QTextCursor cursor = tab->Memo->textCursor();
    cursor.movePosition(QTextCursor::EndOfBlock);
    tab->Memo->setTextCursor(cursor);
    EXPECT_EQ(Place(), QStringLiteral("2:20   UTF-8 · LF"));
    QTest::keyClick(tab->Memo, Qt::Key_Left);
    QTest::keyClick(tab->Memo, Qt::Key_Left);
    QTest::keyClick(tab->Memo, Qt::Key_Left);
    // Four moves left pass ">", "/", the quote and "x", so the cursor stands before "x" at column
    // 16.
    QTest::keyClick(tab->Memo, Qt::Key_Left);
    EXPECT_EQ(Place(), QStringLiteral("2:16   UTF-8 · LF"));

    // The newly opened file becomes the active tab, and the label follows it.
    TZemCodeControl* other = window->Documents->OpenFiles({QString::fromStdString(cp1251)});
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(Place(), QStringLiteral("1:1   Windows-1251 · CRLF"));
    other->Memo->MoveCursorTo(2, 9);
    EXPECT_EQ(Place(), QStringLiteral("2:9   Windows-1251 · CRLF"));

    // Another page: nothing; back to a code tab: its place.
    window->CentrePages->setCurrentIndex(window->CentrePages->count() - 1); // "Frames"
    EXPECT_EQ(Place(), QString());
    window->Documents->Show(tab);
    // Returning to the first tab shows its cursor where it was left, at 2:16.
    EXPECT_EQ(Place(), QStringLiteral("2:16   UTF-8 · LF"));
}

} // namespace
