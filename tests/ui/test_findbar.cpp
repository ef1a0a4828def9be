// The find bar under a code tab's editor: its options, next and previous
// with the wrap said, replace and replace all each undone at once, a faulty
// expression said, Escape back to the editor, and the marks in view.

#include "uiTestSupport.h"

#include "unCodeEditor.h"
#include "unFindBar.h"
#include "unKivControl.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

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
