// The keys that reach every page, the console inputs' history, F1 and the
// tool buttons' tips, Qt's own texts in the desktop's language, and a layout
// that keeps the editor usable in a small window.

#include "uiTestSupport.h"
#include "unAlignLayout.h"
#include "unCodeEditor.h"
#include "unDocuments.h"
#include "unGuide.h"
#include "unKivControl.h"
#include "unLanguageClient.h"
#include "unLogControl.h"
#include "unMemo.h"
#include "zemMain.h"
#include "zemfDeveloper.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTranslator>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <functional>

namespace {

class PageKeys : public ::testing::Test {
protected:
    void TearDown() override { CloseMainWindow(window); }

    void Open(QSize size = QSize()) {
        window = OpenMainWindow(size);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    void Reopen() {
        CloseMainWindow(window);
        Open();
    }
    QWidget* Focused() const { return QApplication::focusWidget(); }
    TMemo* CommandsInput() const { return window->CommandsControl->InputMemo; }
    void Key(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(target, key, modifiers);
    }
    void Submit(TMemo* input, const QString& line) {
        input->setFocus();
        input->insertPlainText(line);
        Key(input, Qt::Key_Return);
    }

    THomeFolder home;
    TfmDeveloperZem* window = nullptr;
};

TEST_F(PageKeys, EachBottomPageHasAKeyListedInViewThatGivesItTheFocus) {
    Open();
    window->ShowPanel(window->MessagesPanel, false, 70); // the keys bring it back
    struct TRow {
        Qt::Key Key;
        QWidget* Page;
        std::function<QWidget*()> Focus;
    };
    const TRow rows[] = {
        {Qt::Key_1, window->MessagesPage, [&] { return window->GreetingMemo; }},
        {Qt::Key_2, window->LogsPage, [&] { return window->LogTreeControl->Tree; }},
        {Qt::Key_3, window->CommandsPage, [&] { return window->CommandsControl->InputMemo; }},
        {Qt::Key_4, window->ChatPage, [&] { return window->ChatControl->InputMemo; }},
        {Qt::Key_5, window->TasksPage, [&] { return window->TasksControl->InputMemo; }},
        {Qt::Key_6, window->ProblemsPage, [&] { return window->Problems; }},
    };
    const QList<QAction*> view = window->ViewMenu->actions();
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Key - Qt::Key_0);
        const QKeySequence keys(Qt::ALT | row.Key);
        const auto item = std::find_if(view.begin(), view.end(),
                                       [&](QAction* a) { return a->shortcut() == keys; });
        ASSERT_NE(item, view.end()) << "not listed in the view menu";
        EXPECT_EQ((*item)->text(),
                  window->BottomPages->tabText(window->BottomPages->indexOf(row.Page)));
        Key(window->Documents->CurrentCodeTab()->Memo, row.Key, Qt::AltModifier);
        EXPECT_TRUE(window->MessagesPanel->isVisible());
        EXPECT_EQ(window->BottomPages->currentWidget(), row.Page);
        EXPECT_EQ(Focused(), row.Focus());
    }
    // Alt+0 goes back to the editor, also from a page that is no code tab.
    window->CentrePages->setCurrentIndex(window->CentrePages->count() - 1); // "Frames"
    Key(Focused(), Qt::Key_0, Qt::AltModifier);
    ASSERT_NE(window->Documents->CurrentCodeTab(), nullptr);
    EXPECT_EQ(Focused(), window->Documents->CurrentCodeTab()->Memo);
    EXPECT_EQ(window->PageItems().back()->text(),
              QString::fromUtf8(TfmDeveloperZem::TextEditorPage));
}

TEST_F(PageKeys, UpAndDownRecallTheCommandsAndChatLinesAcrossARestart) {
    Open();
    Submit(CommandsInput(), "<first/>");
    Submit(CommandsInput(), "<second/>");
    Submit(window->ChatControl->InputMemo, "привет");
    QTest::keyClicks(CommandsInput(), "draft");
    Key(CommandsInput(), Qt::Key_Up);
    EXPECT_EQ(CommandsInput()->toPlainText(), "<second/>");
    EXPECT_EQ(CommandsInput()->textCursor().position(), 9) << "the caret goes to the end";
    Key(CommandsInput(), Qt::Key_Up);
    EXPECT_EQ(CommandsInput()->toPlainText(), "<first/>");
    Key(CommandsInput(), Qt::Key_Down);
    Key(CommandsInput(), Qt::Key_Down);
    EXPECT_EQ(CommandsInput()->toPlainText(), "draft");

    Reopen();
    Key(CommandsInput(), Qt::Key_Up);
    EXPECT_EQ(CommandsInput()->toPlainText(), "<second/>");
    TMemo* chat = window->ChatControl->InputMemo;
    Key(chat, Qt::Key_Up);
    EXPECT_EQ(chat->toPlainText(), "привет");
    // Tasks keep no history.
    TMemo* tasks = window->TasksControl->InputMemo;
    Submit(tasks, "task");
    Key(tasks, Qt::Key_Up);
    EXPECT_EQ(tasks->toPlainText(), "");
}

// F1 opens the guide in a window of its own: its contents list the sections
// and go to them, and its search finds a word and moves to it, round the end.
TEST_F(PageKeys, F1OpensTheGuideWithItsContentsAndSearch) {
    Open();
    Key(window, Qt::Key_F1);
    TGuideWindow* guide = window->Guide();
    ASSERT_NE(guide, nullptr);
    EXPECT_TRUE(guide->isVisible());
    EXPECT_TRUE(guide->isWindow());
    EXPECT_EQ(TabTexts(window->CentrePages).count("Help"), 0) << "\"Помощь\" keeps its page";
    EXPECT_TRUE(guide->Text->toPlainText().contains(QStringLiteral("Zem_Developer guide")));

    QStringList sections;
    for (QTreeWidgetItemIterator it(guide->Contents); *it; ++it)
        sections << (*it)->text(0);
    for (const char* section :
         {"Keys", "Editing", "Language help", "Running and stepping", "The log and its tools",
          "The core, tasks and agents", "zem-lsp in other editors", "Where files are kept"})
        EXPECT_TRUE(sections.contains(QString::fromUtf8(section))) << section;

    // A section from the list: its heading comes to the top of the view.
    const QString running = QStringLiteral("Running and stepping");
    const QList<QTreeWidgetItem*> found = guide->Contents->findItems(running, Qt::MatchRecursive);
    ASSERT_EQ(found.size(), 1);
    guide->Contents->setCurrentItem(found.front());
    EXPECT_EQ(guide->Text->textCursor().block().text(), running);
    EXPECT_EQ(guide->CurrentSection(), running);
    EXPECT_GT(guide->Text->verticalScrollBar()->value(), 0);
    EXPECT_LT(guide->Text->cursorRect().top(), guide->Text->viewport()->height() / 4);

    // Typing finds the word after the cursor, Enter the next place, round the end.
    guide->Contents->setCurrentItem(guide->Contents->topLevelItem(0));
    guide->Search->setFocus();
    QTest::keyClicks(guide->Search, QStringLiteral("sqlite"));
    EXPECT_EQ(guide->Text->textCursor().selectedText(), QStringLiteral("SQLite"));
    EXPECT_EQ(guide->CurrentSection(), QStringLiteral("The core, tasks and agents"));
    ASSERT_NE(guide->Contents->currentItem(), nullptr);
    EXPECT_EQ(guide->Contents->currentItem()->text(0), guide->CurrentSection());
    EXPECT_TRUE(guide->Text->viewport()->rect().contains(guide->Text->cursorRect().center()));
    Key(guide->Search, Qt::Key_Return);
    EXPECT_EQ(guide->Text->textCursor().selectedText(), QStringLiteral("sqlite"));
    EXPECT_EQ(guide->CurrentSection(), QStringLiteral("Where files are kept"));
    Key(guide->Search, Qt::Key_Return);
    EXPECT_EQ(guide->CurrentSection(), QStringLiteral("The core, tasks and agents"));
    EXPECT_EQ(guide->SearchState->text(), QString::fromUtf8(TGuideWindow::TextWrappedToStart));
    Key(guide->Search, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(guide->CurrentSection(), QStringLiteral("Where files are kept"));

    guide->Search->clear();
    QTest::keyClicks(guide->Search, QStringLiteral("no such wordz"));
    EXPECT_TRUE(guide->SearchState->text().startsWith(QStringLiteral("Not found")));

    // Closed, F1 brings the same window back.
    guide->close();
    Key(window, Qt::Key_F1);
    EXPECT_EQ(window->Guide(), guide);
    EXPECT_TRUE(guide->isVisible());

    EXPECT_EQ(window->RunItem->toolTip(), "Run (F9)");
    EXPECT_EQ(window->StopCommand()->toolTip(), "Stop (Shift+F9)");
}

TEST_F(PageKeys, QtTextsComeInTheLocalesLanguage) {
    QTranslator* translator = InstallQtTranslations(QLocale(QLocale::Russian, QLocale::Russia));
    ASSERT_NE(translator, nullptr) << "Qt's Russian translations are not installed";
    const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
    QCoreApplication::removeTranslator(translator);
    delete translator;
    EXPECT_EQ(cancel, QString::fromUtf8("Отмена"));
    EXPECT_EQ(InstallQtTranslations(QLocale(QLocale::Zulu)), nullptr);
}

TEST_F(PageKeys, APanelGivesWayBeforeTheEditorShowsFewerThanFifteenLines) {
    Open(QSize(1400, 1100));
    window->Align()->SetExtent(window->MessagesPanel, 480);
    window->Align()->SetExtent(window->ToolsPanel, 900);
    window->Align()->Realign();
    EXPECT_EQ(window->MessagesPanel->height(), 480);

    window->resize(800, 600);
    QApplication::processEvents();
    const TCodeEditor* editor = window->Documents->CurrentCodeTab()->Memo;
    const QFontMetrics metrics = editor->fontMetrics();
    // Whole lines, inside the document's margins.
    const int margins = 2 * static_cast<int>(editor->document()->documentMargin());
    EXPECT_GE(editor->viewport()->height() - margins, 15 * metrics.lineSpacing());
    EXPECT_GE(editor->viewport()->width(), 40 * metrics.horizontalAdvance('m'));
    EXPECT_LT(window->MessagesPanel->height(), 480);
    EXPECT_GT(window->MessagesPanel->height(), 0) << "only as much as the editor needs";

    // The sizes the user set come back when there is room, and are kept.
    window->resize(1400, 1100);
    QApplication::processEvents();
    EXPECT_EQ(window->MessagesPanel->height(), 480);
    EXPECT_EQ(window->ToolsPanel->width(), 900);
    EXPECT_EQ(window->Align()->Extent(window->MessagesPanel), 480);
}

} // namespace
