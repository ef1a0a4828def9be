// The find bar under a code tab's editor: its options, next and previous
// with the wrap said, replace and replace all each undone at once, a faulty
// expression said, Escape back to the editor, and the marks in view.

#include "uiTestSupport.h"

#include "unCodeEditor.h"
#include "unFindBar.h"
#include "unKivControl.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

class FindBar : public ::testing::Test {
protected:
    void SetUp() override {
        page->resize(640, 400);
        ASSERT_TRUE(tab.Build().get());
        editor = tab.Memo;
        bar = tab.FindBar;
        ASSERT_NE(bar, nullptr);
    }

    void SetText(const QString& text) { editor->SetDocumentText(text); }
    // Typed into the find field, with the options given.
    void Find(const QString& text, bool caseSensitive = false, bool words = false,
              bool regex = false) {
        editor->FindAction->trigger();
        bar->FindEdit->clear(); // no step while the options change
        bar->CaseBox->setChecked(caseSensitive);
        bar->WordsBox->setChecked(words);
        bar->RegexBox->setChecked(regex);
        bar->FindEdit->setText(text);
        bar->FinishCount();
    }
    int SelectedLine() const { return editor->textCursor().blockNumber(); }
    // The marks that select text: the bar's (the line mark selects nothing).
    QList<QTextEdit::ExtraSelection> Marks() const {
        QList<QTextEdit::ExtraSelection> marks;
        for (const QTextEdit::ExtraSelection& mark : editor->extraSelections())
            if (mark.cursor.hasSelection())
                marks << mark;
        return marks;
    }
    void ShowActive() {
        page->show();
        page->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    }

    std::unique_ptr<QWidget> page = std::make_unique<QWidget>();
    TZemCodeControl tab{page.get()};
    TCodeEditor* editor = nullptr;
    TFindBar* bar = nullptr;
};

TEST_F(FindBar, EachOptionFindsOrNot) {
    SetText(QStringLiteral("Foo foo food <a> a.b axb Пример пример"));
    struct {
        const char* text;
        bool caseSensitive, words, regex;
        int count;
        const char* first; // the first match, or null for none
    } const rows[] = {
        {"foo", false, false, false, 3, "Foo"},
        {"foo", true, false, false, 2, "foo"},
        {"foo", false, true, false, 2, "Foo"},
        {"foo", true, true, false, 1, "foo"},
        {"FOOD", true, false, false, 0, nullptr},
        {"a.b", false, false, false, 1, "a.b"},
        {"a.b", false, false, true, 2, "a.b"},
        {"fo+d", false, false, false, 0, nullptr},
        {"fo+d", false, false, true, 1, "food"},
        {"<a", false, true, false, 1, "<a"}, // a word that starts with a sign
        {"ПРИМЕР", false, false, false, 2, "Пример"},
        {"ПРИМЕР", true, false, false, 0, nullptr},
        {"при", false, true, false, 0, nullptr},
        {"x*", false, false, true, 1, "x"}, // empty matches are none
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        editor->moveCursor(QTextCursor::Start);
        Find(QString::fromUtf8(row.text), row.caseSensitive, row.words, row.regex);
        ASSERT_TRUE(bar->Counted());
        EXPECT_EQ(bar->MatchCount(), row.count);
        if (row.first) {
            EXPECT_EQ(editor->textCursor().selectedText(), QString::fromUtf8(row.first));
            EXPECT_EQ(bar->Count->text(), QStringLiteral("1 of %1").arg(row.count));
        } else {
            EXPECT_FALSE(editor->textCursor().hasSelection());
            EXPECT_EQ(bar->Status->text(),
                      QStringLiteral("Not found: \"%1\"").arg(QString::fromUtf8(row.text)));
        }
    }
}

TEST_F(FindBar, NextAndPreviousSayWhenTheyWrap) {
    SetText(QStringLiteral("one x\ntwo x\nthree x"));
    Find(QStringLiteral("x"));
    EXPECT_EQ(SelectedLine(), 0);
    QTest::keyClick(bar->FindEdit, Qt::Key_Return);
    EXPECT_EQ(SelectedLine(), 1);
    EXPECT_EQ(bar->Count->text(), QStringLiteral("2 of 3"));
    editor->FindNextAction->trigger();
    EXPECT_EQ(SelectedLine(), 2);
    EXPECT_TRUE(bar->Status->text().isEmpty());
    editor->FindNextAction->trigger();
    EXPECT_EQ(SelectedLine(), 0);
    EXPECT_EQ(bar->Status->text(), QStringLiteral("Search wrapped to the start"));
    QTest::keyClick(bar->FindEdit, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(SelectedLine(), 2);
    EXPECT_EQ(bar->Status->text(), QStringLiteral("Search wrapped to the end"));
    editor->FindPreviousAction->trigger();
    EXPECT_EQ(SelectedLine(), 1);
    EXPECT_TRUE(bar->Status->text().isEmpty());
}

// Matches farther apart than the bar searches at once come from the count.
TEST_F(FindBar, FarMatchesComeFromTheCount) {
    QStringList lines;
    for (int i = 0; i < 3 * TFindBar::NearLines; ++i)
        lines << QStringLiteral("line %1").arg(i);
    const int near = 10;
    const int far = near + TFindBar::NearLines + 5;
    lines[near] = QStringLiteral("needle");
    lines[far] = QStringLiteral("a needle");
    SetText(lines.join(u'\n'));
    Find(QStringLiteral("needle"));
    EXPECT_EQ(SelectedLine(), near);
    editor->FindNextAction->trigger();
    ASSERT_TRUE(WaitUntil([&] { return SelectedLine() == far; }));
    EXPECT_EQ(bar->Count->text(), QStringLiteral("2 of 2"));
    editor->FindNextAction->trigger(); // the rest of the text is longer than a near search
    ASSERT_TRUE(WaitUntil([&] { return SelectedLine() == near; }));
    EXPECT_EQ(bar->Status->text(), QStringLiteral("Search wrapped to the start"));
    editor->FindPreviousAction->trigger();
    ASSERT_TRUE(WaitUntil([&] { return SelectedLine() == far; }));
    EXPECT_EQ(bar->Status->text(), QStringLiteral("Search wrapped to the end"));
}

TEST_F(FindBar, ReplaceAndReplaceAllAreEachOneUndoStep) {
    const QString original = QStringLiteral("a1 a2\na3 b4");
    SetText(original);
    editor->ReplaceAction->trigger();
    EXPECT_FALSE(bar->ReplaceRow->isHidden());
    Find(QStringLiteral("a(\\d)"), false, false, true);
    bar->ReplaceEdit->setText(QStringLiteral("<\\1\\n>"));
    bar->ReplaceOne();
    EXPECT_EQ(editor->DocumentText(), QStringLiteral("<1\n> a2\na3 b4"));
    EXPECT_EQ(editor->textCursor().selectedText(), QStringLiteral("a2"));
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor->DocumentText(), original);

    // Enough lines for many slices; a typed edit before stays its own step.
    QStringList lines;
    for (int i = 0; i < 20000; ++i)
        lines << QStringLiteral("a%1 x a%1").arg(i % 10);
    const QString big = lines.join(u'\n');
    SetText(big);
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, QStringLiteral("!"));
    bar->FindEdit->setText(QStringLiteral("a(\\d)"));
    bar->ReplaceEdit->setText(QStringLiteral("\\1b"));
    bar->ReplaceAll();
    ASSERT_TRUE(bar->Replacing());
    EXPECT_TRUE(editor->isReadOnly());
    EXPECT_EQ(bar->Status->text(), QStringLiteral("Replacing…"));
    ASSERT_TRUE(WaitUntil([&] { return !bar->Replacing(); }, 60000));
    EXPECT_FALSE(editor->isReadOnly());
    EXPECT_EQ(bar->Status->text(), QStringLiteral("Replaced: 40000"));
    QString replaced = big;
    replaced.replace(QRegularExpression(QStringLiteral("a(\\d)")), QStringLiteral("\\1b"));
    EXPECT_EQ(editor->DocumentText(), replaced + u'!');
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor->DocumentText(), big + u'!');
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editor->DocumentText(), big);
}

// Undo and redo of a replace all in many slices go a slice at a time too,
// and put the selection back where it was before the replace, or after it.
TEST_F(FindBar, UndoAndRedoOfReplaceAllPutTheSelectionBack) {
    const QString text = QStringList(20000, QStringLiteral("old x old")).join(u'\n');
    QString replaced = text;
    replaced.replace(QStringLiteral("old"), QStringLiteral("new"));
    SetText(text);
    Find(QStringLiteral("old"));
    bar->ReplaceEdit->setText(QStringLiteral("new"));
    QTextCursor cursor(editor->document()->findBlockByNumber(12345));
    cursor.setPosition(cursor.position() + 4, QTextCursor::KeepAnchor); // "old "
    editor->setTextCursor(cursor);
    const int anchor = cursor.anchor();
    const int position = cursor.position();
    bar->ReplaceAll();
    ASSERT_TRUE(WaitUntil([&] { return !bar->Replacing(); }, 60000));
    const int afterAnchor = editor->textCursor().anchor();
    const int after = editor->textCursor().position();
    editor->moveCursor(QTextCursor::End);
    auto done = [&] { return WaitUntil([&] { return !editor->Undoing(); }, 60000); };
    for (const auto redo : {QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z),
                            QKeyCombination(Qt::ControlModifier, Qt::Key_Y)}) {
        QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
        ASSERT_TRUE(done());
        EXPECT_EQ(editor->toPlainText(), text);
        EXPECT_EQ(editor->textCursor().anchor(), anchor);
        EXPECT_EQ(editor->textCursor().position(), position);
        EXPECT_FALSE(editor->isReadOnly());
        QTest::keyClick(editor, redo.key(), redo.keyboardModifiers());
        ASSERT_TRUE(done());
        EXPECT_EQ(editor->toPlainText(), replaced);
        EXPECT_EQ(editor->textCursor().anchor(), afterAnchor);
        EXPECT_EQ(editor->textCursor().position(), after);
    }
    // A typed edit after the undo takes the place of the redo.
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(done());
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, QStringLiteral("!"));
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(done());
    EXPECT_EQ(editor->toPlainText(), text + u'!');
}

// Whoever wants the whole text (a save, a run) gets it replaced through; a
// bar closed meanwhile leaves the count to the status bar.
TEST_F(FindBar, ReplaceAllGoesOnToItsEnd) {
    const QString text = QStringList(20000, QStringLiteral("old old")).join(u'\n');
    QString said;
    editor->OnStatus = [&](const QString& status) { said = status; };
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed);
        SetText(text);
        Find(QStringLiteral("old"));
        bar->ReplaceEdit->setText(QStringLiteral("new"));
        bar->ReplaceAll();
        ASSERT_TRUE(bar->Replacing());
        if (closed) {
            bar->Close();
            ASSERT_TRUE(WaitUntil([&] { return !bar->Replacing(); }, 60000));
            EXPECT_EQ(said, QStringLiteral("Replaced: 40000"));
        }
        EXPECT_FALSE(editor->DocumentText().contains(QStringLiteral("old")));
        EXPECT_EQ(said.isEmpty(), !closed);
        EXPECT_FALSE(bar->Replacing());
        EXPECT_FALSE(editor->isReadOnly());
        EXPECT_EQ(bar->Status->text(), QStringLiteral("Replaced: 40000"));
    }
}

TEST_F(FindBar, AFaultyExpressionIsSaid) {
    SetText(QStringLiteral("a(b"));
    Find(QStringLiteral("a("), false, false, true);
    EXPECT_TRUE(bar->Status->text().startsWith(QStringLiteral("Invalid regular expression: ")))
        << bar->Status->text().toStdString();
    EXPECT_TRUE(Marks().isEmpty());
    editor->FindNextAction->trigger();
    bar->ReplaceAll();
    EXPECT_FALSE(bar->Replacing());
    EXPECT_EQ(editor->DocumentText(), QStringLiteral("a(b"));
    EXPECT_FALSE(editor->textCursor().hasSelection());
    bar->RegexBox->setChecked(false); // the same text, found as it is
    EXPECT_EQ(editor->textCursor().selectedText(), QStringLiteral("a("));
    EXPECT_TRUE(bar->Status->text().isEmpty());
}

TEST_F(FindBar, EscapeClosesAndGivesTheFocusBack) {
    SetText(QStringLiteral("alpha beta\ngamma beta"));
    new QLineEdit(page.get()); // next after the bar: where the focus would go by itself
    ShowActive();
    editor->setFocus();
    QTextCursor word = editor->document()->find(QStringLiteral("beta"));
    editor->setTextCursor(word);
    QTest::keyClick(editor, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), bar->FindEdit);
    EXPECT_EQ(bar->FindEdit->text(), QStringLiteral("beta")); // the selection's text
    EXPECT_EQ(Marks().size(), 2);
    QTest::keyClick(bar->FindEdit, Qt::Key_F3); // the page's key, from the bar
    EXPECT_EQ(SelectedLine(), 1);
    QTest::keyClick(bar->FindEdit, Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), editor);
    EXPECT_TRUE(Marks().isEmpty());

    // A selection over lines is not a text to find.
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(bar->FindEdit->text(), QStringLiteral("beta"));
    EXPECT_TRUE(bar->ReplaceRow->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), bar->ReplaceEdit);
}

// The buttons are disabled while replace all works: the focus waits in the
// bar, not in the next control of the window, and comes back to the button,
// so that Escape and Ctrl+Z act on the bar and the editor.
TEST_F(FindBar, TheFocusStaysInTheBarThroughReplaceAll) {
    new QLineEdit(page.get()); // next after the bar: where the focus would go by itself
    ShowActive();
    for (const int lines : {1, 20000}) { // done at once, and in slices
        SCOPED_TRACE(lines);
        const QString text = QStringList(lines, QStringLiteral("old old")).join(u'\n');
        SetText(text);
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_H, Qt::ControlModifier);
        bar->FindEdit->setText(QStringLiteral("old"));
        bar->ReplaceEdit->setText(QStringLiteral("new"));
        bar->ReplaceAllButton->setFocus();
        QTest::keyClick(bar->ReplaceAllButton, Qt::Key_Space);
        EXPECT_TRUE(bar->isAncestorOf(QApplication::focusWidget()));
        ASSERT_TRUE(WaitUntil([&] { return !bar->Replacing(); }, 60000));
        EXPECT_EQ(QApplication::focusWidget(), bar->ReplaceAllButton);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_FALSE(bar->isVisible());
        ASSERT_EQ(QApplication::focusWidget(), editor);
        QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(editor->DocumentText(), text);
    }
}

// Tab goes down the two fields, then along the options and the buttons.
TEST_F(FindBar, TabFollowsTheLayout) {
    ShowActive();
    auto tabs = [&] {
        QStringList names;
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            const QWidget* at = QApplication::focusWidget();
            if (const auto* field = qobject_cast<const QLineEdit*>(at))
                names << field->placeholderText();
            else if (const auto* button = qobject_cast<const QAbstractButton*>(at))
                names << button->text();
            else
                names << QStringLiteral("?");
        }
        return names;
    };
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_H, Qt::ControlModifier);
    bar->FindEdit->setFocus();
    EXPECT_EQ(tabs(), (QStringList{TFindBar::TextReplaceHint, TFindBar::TextMatchCase,
                                   TFindBar::TextWholeWords, TFindBar::TextRegex,
                                   TFindBar::TextReplaceOne, TFindBar::TextReplaceAll}));
    bar->ReplaceToggle->setChecked(false); // the hidden row is passed by
    bar->FindEdit->setFocus();
    EXPECT_EQ(tabs().mid(0, 3), (QStringList{TFindBar::TextMatchCase, TFindBar::TextWholeWords,
                                             TFindBar::TextRegex}));
}

TEST_F(FindBar, MatchesInViewAreMarkedAsItScrolls) {
    QStringList lines;
    for (int i = 0; i < 5000; ++i)
        lines << QStringLiteral("item %1 item").arg(i);
    SetText(lines.join(u'\n'));
    ShowActive();
    Find(QStringLiteral("item"));
    EXPECT_EQ(bar->MatchCount(), 10000);
    auto inView = [&] {
        const auto [first, last] = editor->VisibleBlocks();
        const QList<QTextEdit::ExtraSelection> marks = Marks();
        if (marks.isEmpty())
            return false;
        for (const QTextEdit::ExtraSelection& mark : marks)
            if (mark.cursor.selectedText() != QStringLiteral("item") ||
                mark.cursor.blockNumber() < first - TCodeEditor::Margin ||
                mark.cursor.blockNumber() > last + TCodeEditor::Margin)
                return false;
        // Both of every line in view.
        return marks.size() >= 2 * (last - first + 1);
    };
    EXPECT_TRUE(inView());
    EXPECT_LT(Marks().size(), 1000);
    editor->verticalScrollBar()->setValue(editor->verticalScrollBar()->maximum());
    ASSERT_TRUE(WaitUntil([&] { return editor->VisibleBlocks().second == 4999; }));
    EXPECT_TRUE(WaitUntil(inView));
    // An edit in view is marked at once.
    QTextCursor end(editor->document());
    end.movePosition(QTextCursor::End);
    end.insertText(QStringLiteral(" item"));
    EXPECT_TRUE(WaitUntil(
        [&] { return Marks().size() > 0 && Marks().back().cursor.position() == end.position(); }));
}

// The selection seeds the field as it is, or escaped with expressions on:
// either way it finds the selected text, and only that.
TEST_F(FindBar, TheSelectionSeedsTheFieldEscapedForAnExpression) {
    SetText(QStringLiteral("a.b(c)* x\naXb(c)* y\n"));
    for (const bool regex : {false, true}) {
        SCOPED_TRACE(regex);
        bar->RegexBox->setChecked(regex);
        QTextCursor selection(editor->document());
        selection.setPosition(7, QTextCursor::KeepAnchor);
        editor->setTextCursor(selection);
        editor->FindAction->trigger();
        EXPECT_EQ(bar->FindEdit->text(),
                  regex ? QStringLiteral("a\\.b\\(c\\)\\*") : QStringLiteral("a.b(c)*"));
        bar->FinishCount();
        EXPECT_EQ(bar->MatchCount(), 1);
    }
}

} // namespace
