// The page controllers: memo panels with their input line, the code, help,
// frames, tasks, chat and commands pages.

#include "uiTestSupport.h"

#include "aiChatControl.h"
#include "aiCode.h"
#include "lnService.h"
#include "unKivControl.h"
#include "unMemo.h"

#include <QTest>
#include <QTextBlock>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Tests drive each page controller as a user would. The Page fixture gives every test a fresh
// 500x300 parent widget, clears the shared list of recorded errors and sets kiv's random seed to 0
// so every run starts alike. Submit types text into a page's input memo and presses Return, which
// hands the line to OnLine or the page's own handler and then writes it into the output memo.
// Build must run before the memos are used; the frames page uses BuildTree instead, and the tasks
// page is closed with Teardown. Results are read through the memo's Lines, Line and LineCount.
std::vector<std::string> Lines(const TMemo* memo) {
    return memo->Lines();
}

class Page : public ::testing::Test {
protected:
    void SetUp() override {
        sheet = std::make_unique<QWidget>();
        sheet->resize(500, 300);
        // RecordedErrors outlives each test, so it is cleared here or the error test's size check
        // would also count earlier tests' errors.
        RecordedErrors().clear();
        kiv::RandSeed() = 0;
    }
    void Submit(TMessagesMemoControl& page, const QString& text) {
        // Typed text; QTest types ASCII only.
        page.InputMemo->insertPlainText(text);
        // Return submits; the tests then expect the input memo to be empty.
        QTest::keyClick(page.InputMemo, Qt::Key_Return);
    }
    // Each page is a local of the test body, so it is destroyed before the fixture releases this
    // parent.
    std::unique_ptr<QWidget> sheet;
};

// Each submit goes to the top of the output, so after "первая" then "вторая" the lines read newest
// first. The input keeps its fixed InputHeight.
TEST_F(Page, EnterSubmitsTheInputToTheTopOfTheOutput) {
    TMessagesMemoControl page(sheet.get());
    ASSERT_TRUE(page.Build().get());
    sheet->show();
    Submit(page, QStringLiteral("первая"));
    EXPECT_TRUE(page.InputMemo->toPlainText().isEmpty());
    Submit(page, QStringLiteral("вторая"));
    EXPECT_EQ(Lines(page.OutputMemo), (std::vector<std::string>{"вторая", "первая"}));
    EXPECT_EQ(page.InputMemo->height(), TMessagesMemoControl::InputHeight);
    // With no OnLine set, ProcessLine gives back the value it was passed: -1 in, -1 out.
    EXPECT_EQ(page.ProcessLine("x", -1), -1);
}

TEST_F(Page, EnterOnAnEmptyInputSubmitsNothing) {
    TMessagesMemoControl page(sheet.get());
    int calls = 0;
    // The counter proves OnLine never runs for an empty input.
    page.OnLine = [&](const std::string&, std::int32_t) { return ++calls; };
    ASSERT_TRUE(page.Build().get());
    sheet->show();
    // Neither Return nor the keypad's Enter submits when the input is empty, and neither writes a
    // line.
    QTest::keyClick(page.InputMemo, Qt::Key_Return);
    QTest::keyClick(page.InputMemo, Qt::Key_Enter);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(page.InputMemo->toPlainText().isEmpty());
    EXPECT_EQ(page.OutputMemo->LineCount(), 0);
}

TEST_F(Page, LineCallbackGetsTheTextAndGivesTheResult) {
    TMessagesMemoControl page(sheet.get());
    std::string seen;
    std::int32_t seenValue = 0;
    page.OnLine = [&](const std::string& text, std::int32_t value) {
        seen = text;
        seenValue = value;
        return 5;
    };
    ASSERT_TRUE(page.Build().get());
    sheet->show();
    Submit(page, QStringLiteral("задание"));
    EXPECT_EQ(seen, "задание");
    // A line submitted from the keyboard carries the value -1; a direct ProcessLine call passes
    // its own value (3) and returns what the callback returns (5).
    EXPECT_EQ(seenValue, -1);
    EXPECT_EQ(page.ProcessLine("ещё", 3), 5);
}

// A thrown kiv::EKivError becomes exactly one recorded error with its message. The line is not
// written to the output, but the input is still cleared.
TEST_F(Page, AnErrorOfTheLineHandlerIsShownAndTheInputStillClears) {
    TMessagesMemoControl page(sheet.get());
    page.OnLine = [](const std::string&, std::int32_t) -> int {
        throw kiv::EKivError("обработчик сломан");
    };
    ASSERT_TRUE(page.Build().get());
    sheet->show();
    Submit(page, QStringLiteral("строка"));
    ASSERT_EQ(RecordedErrors().size(), 1u);
    EXPECT_EQ(RecordedErrors()[0], QStringLiteral("обработчик сломан"));
    EXPECT_TRUE(page.InputMemo->toPlainText().isEmpty());
    EXPECT_EQ(page.OutputMemo->LineCount(), 0);
}

TEST_F(Page, ChatAnswersThroughTheMemos) {
    TAIChatControl page(sheet.get());
    ASSERT_TRUE(page.Build().get());
    sheet->show();
    Submit(page, QStringLiteral("ПРИВЕТ"));
    Submit(page, QStringLiteral("日本"));
    const std::vector<std::string> expected = {"--> ??", "--> ПРИВЕТ", "<-- Здоровеньки",
                                               "<-- %u! Не валяй дуpака!"};
    EXPECT_EQ(Lines(page.OutputMemo), expected);
    EXPECT_EQ(page.ProcessLine("", -1), -1);
    EXPECT_EQ(page.OutputMemo->Line(0), "--> ");
    EXPECT_EQ(Lines(page.OutputMemo).back(), "AI: Что ты мне пустые строки пишешь.");
}

// The input is echoed first, followed by the node name and node value read from it and the
// command's answer.
TEST_F(Page, CommandsConsoleAnswersThroughTheMemos) {
    TAICommandsControl page(sheet.get());
    ASSERT_TRUE(page.Build().get());
    sheet->show();
    Submit(page, QStringLiteral("<do>run</do>"));
    const std::vector<std::string> expected = {"<do>run</do>", "NodeName=do", "NodeValue=run",
                                               "DO!"};
    EXPECT_EQ(Lines(page.OutputMemo), expected);
}

// GetLines has no value before Build, and SetCodeText before Build is dropped. After Build each
// call splits its text at '\0' and appends the pieces. For example, "d\0" gives "d" and "", and
// "e" then adds one line, for six lines in all.
TEST_F(Page, CodeTextIsSplitAtCharacterZero) {
    TZemCodeControl page(sheet.get());
    EXPECT_FALSE(page.GetLines().has_value());
    page.SetCodeText("ignored before Build");
    ASSERT_TRUE(page.Build().get());
    // The explicit length 5 keeps the embedded zeros; a plain literal would end at the first one.
    page.SetCodeText(std::string("a\0b\0c", 5));
    EXPECT_EQ(page.GetLines(), (std::vector<std::string>{"a", "b", "c"}));
    page.SetCodeText(std::string("d\0", 2));
    page.SetCodeText("e");
    EXPECT_EQ(page.GetLines(), (std::vector<std::string>{"a", "b", "c", "d", "", "e"}));
    EXPECT_EQ(page.Memo->font().family(), QStringLiteral("Courier New"));
}

TEST_F(Page, HelpPageUsesTheDefaultFont) {
    THelpControl page(sheet.get());
    ASSERT_TRUE(page.Build().get());
    EXPECT_EQ(page.Memo->font().family(), sheet->font().family());
    EXPECT_EQ(page.Memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST_F(Page, FramesPageShowsTheSchemaOfTheClickedItem) {
    TAIFramesControl page(sheet.get());
    ASSERT_TRUE(page.BuildTree().get());
    sheet->show();
    // The window must be exposed so the tree has its real width before it is checked and its items
    // are clicked.
    ASSERT_TRUE(WaitExposed(sheet.get()));
    ASSERT_EQ(page.Tree->topLevelItemCount(), 3);
    EXPECT_EQ(page.Tree->width(), TAIFramesControl::TreeWidth);
    auto click = [&](int index) {
        // As Qt tells a click on the item, wherever fonts and scale put it.
        QTreeWidgetItem* item = page.Tree->topLevelItem(index);
        // The current item is set first so that the selection agrees with the item passed in the
        // signal.
        page.Tree->setCurrentItem(item);
        emit page.Tree->itemClicked(item, 0);
    };
    click(0);
    EXPECT_EQ(page.Memo->LineCount(), 14);
    click(1);
    EXPECT_EQ(page.Memo->LineCount(), 82);
    const std::string_view schema = CodeSchemaText();
    // If the schema has no "\r\n", find gives npos and substr takes the whole text.
    EXPECT_EQ(page.Memo->Line(0), std::string(schema.substr(0, schema.find("\r\n"))));
    click(2);
    EXPECT_EQ(page.Memo->LineCount(), 0);
    EXPECT_EQ(page.Tree->topLevelItem(2)->text(0), QStringLiteral("Reason"));
}

// The Code item holds one child per declared element, and the first top-level item holds none.
// Each child's tooltip is its element's Describe text. Selecting a child, without a click signal,
// is expected to fill the memo with the 82-line schema and put the cursor on that element's
// declaration.
TEST_F(Page, FramesPageListsTheDeclaredElementsUnderCodeAndShowsEachDeclaration) {
    TAIFramesControl page(sheet.get());
    ASSERT_TRUE(page.BuildTree().get());
    sheet->show();
    ASSERT_TRUE(WaitExposed(sheet.get()));
    QTreeWidgetItem* code = page.Tree->topLevelItem(1);
    ASSERT_EQ(code->childCount(), static_cast<int>(zem::language::DeclaredElements().size()));
    EXPECT_EQ(page.Tree->topLevelItem(0)->childCount(), 0);
    QTreeWidgetItem* item = nullptr;
    // The search stops at the first child named "if" and leaves item null if there is none.
    for (int i = 0; i < code->childCount() && !item; ++i)
        if (code->child(i)->text(0) == QStringLiteral("if"))
            item = code->child(i);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->toolTip(0).toStdString(),
              zem::language::TAnalysis::Describe(*zem::language::FindElement("if")));
    EXPECT_NE(item->toolTip(0).indexOf(QStringLiteral("then")), -1);
    page.Tree->expandItem(code);
    page.Tree->setCurrentItem(item);
    EXPECT_EQ(page.Memo->LineCount(), 82);
    EXPECT_TRUE(
        page.Memo->textCursor().block().text().contains(QStringLiteral("<xs:element name=\"if\"")));
}

// Build reports once through OnMessage, with category 3, type 3 and the attach text. Attached
// stays false here, yet submitted lines still reach OnLine and the top of the output.
TEST_F(Page, TasksPageReportsItsAttachmentAndHandsLinesOn) {
    TAITasksControl page(sheet.get());
    std::vector<std::string> reports;
    page.OnMessage = [&](TMessageCategory category, TMessageType type, const std::string& format,
                         const kiv::FormatArgs&) {
        // Category, type and format are joined into one string so that a single vector comparison
        // checks all three; the format arguments are ignored.
        reports.push_back(std::to_string(category) + "/" + std::to_string(type) + "/" + format);
        return 1;
    };
    std::string line;
    page.OnLine = [&](const std::string& text, std::int32_t) {
        line = text;
        // OnLine's -1 result does not keep the line out of the output.
        return -1;
    };
    ASSERT_TRUE(page.Build().get());
    EXPECT_EQ(reports,
              (std::vector<std::string>{"3/3/Присоединение к объекту работы с заданиями"}));
    EXPECT_FALSE(page.Attached());
    sheet->show();
    Submit(page, QStringLiteral("сделать"));
    EXPECT_EQ(line, "сделать");
    EXPECT_EQ(page.OutputMemo->Line(0), "сделать");
    EXPECT_TRUE(page.Teardown().get());
}

} // namespace
