// The keys that reach every page, the console inputs' history, F1 and the
// tool buttons' tips, Qt's own texts in the desktop's language, and a layout
// that keeps the editor usable in a small window and every bottom page
// readable at every size.

#include "uiTestSupport.h"
#include "unAlignLayout.h"
#include "unCodeEditor.h"
#include "unDocuments.h"
#include "unGuide.h"
#include "unKivControl.h"
#include "unLanguageClient.h"
#include "unLogControl.h"
#include "unLogFilter.h"
#include "unMemo.h"
#include "unXml3.h"
#include "zemMain.h"
#include "zemfDeveloper.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolButton>
#include <QTranslator>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <iostream>

namespace {

// The whole lines a view shows, measured with its own font: text lines in a
// memo, rows (never lower than a line) in a list or table.
int ShownLines(const QAbstractScrollArea* view) {
    // A hidden view counts as showing no lines, so a page whose view is not on screen fails every
    // "at least" check made with this count.
    if (!view->isVisible())
        return 0;
    // Lines are measured with the view's own font, so a larger editor or log font changes the
    // count without changing pixel heights.
    const int spacing = view->fontMetrics().lineSpacing();
    if (const auto* text = qobject_cast<const QPlainTextEdit*>(view)) {
        // The document margin sits above and below the text; for example, a viewport of 100 pixels
        // with a margin of 4 and spacing of 16 gives (100 - 8) / 16 = 5 whole lines, because the
        // division drops any partial line.
        const int margins = 2 * static_cast<int>(text->document()->documentMargin());
        return (view->viewport()->height() - margins) / spacing;
    }
    // A row is never counted lower than one line of text, even if the view reports smaller rows.
    int row = spacing;
    if (const auto* table = qobject_cast<const QTableView*>(view))
        row = std::max(row, table->verticalHeader()->defaultSectionSize());
    // The first row's size hint is used only when the model has rows; an empty list or tree falls
    // back to the line spacing or section size.
    if (const auto* items = qobject_cast<const QAbstractItemView*>(view);
        items && items->model()->rowCount() > 0)
        row = std::max(row, items->sizeHintForRow(0));
    // For example, a 90-pixel viewport with 20-pixel rows shows 4 whole rows.
    return view->viewport()->height() / row;
}

// Each test opens the main window itself through Open, and TearDown closes it afterwards.
class PageKeys : public ::testing::Test {
protected:
    void TearDown() override { CloseMainWindow(window); }

    // An empty QSize lets OpenMainWindow pick the size; the first test expects 640 by 420 in that
    // case. A failed ASSERT here returns only from Open, not from the calling test.
    void Open(QSize size = QSize()) {
        window = OpenMainWindow(size);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    // Closing and opening again reads back whatever the window stored when it closed, which is how
    // the tests check what is kept.
    void Reopen() {
        CloseMainWindow(window);
        Open();
    }
    QWidget* Focused() const { return QApplication::focusWidget(); }
    TMemo* CommandsInput() const { return window->CommandsControl->InputMemo; }
    void Key(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(target, key, modifiers);
    }
    // The line is inserted at the caret and sent with Return, so it goes through the same path as
    // typing it and pressing Enter.
    void Submit(TMemo* input, const QString& line) {
        input->setFocus();
        input->insertPlainText(line);
        Key(input, Qt::Key_Return);
    }

    // Each bottom page with the views that show its lines.
    struct TPageViews {
        QWidget* Page;
        std::vector<const QAbstractScrollArea*> Views;
    };
    // The order follows the bottom tabs' Alt+1 to Alt+6 keys. The tasks page has two views, and
    // both must show enough lines.
    std::vector<TPageViews> Pages() const {
        return {
            {window->MessagesPage, {window->GreetingMemo}},
            {window->LogsPage, {window->LogTreeControl->Tree}},
            {window->CommandsPage, {window->CommandsControl->OutputMemo}},
            {window->ChatPage, {window->ChatControl->OutputMemo}},
            {window->TasksPage,
             {window->TasksControl->OutputMemo, window->TasksControl->TasksView}},
            {window->ProblemsPage, {window->Problems}},
        };
    }
    // The fewest lines the views of the page in front show.
    int LinesInFront() const {
        for (const TPageViews& page : Pages())
            if (page.Page == window->BottomPages->currentWidget()) {
                // Starting at INT_MAX lets the first view's count replace it, so the result is the
                // smallest count among the page's views.
                int lines = INT_MAX;
                for (const QAbstractScrollArea* view : page.Views)
                    lines = std::min(lines, ShownLines(view));
                return lines;
            }
        // A front page missing from Pages gives 0, which fails any check that expects a least
        // number of lines.
        return 0;
    }
    // Drags the bottom panel's splitter by dy pixels (up is negative).
    void DragBottomSplitter(int dy) {
        QWidget* splitter = window->MessagesSplitter;
        // The press lands 20 pixels in from the left edge and halfway down the splitter, so it
        // lands on the grip itself.
        const QPoint from(20, splitter->height() / 2);
        QTest::mousePress(splitter, Qt::LeftButton, {}, from);
        const QPointF to(from.x(), from.y() + dy);
        // The move is sent as an event whose button state holds the left button, so the splitter
        // sees a drag and not a hover.
        QMouseEvent move(QEvent::MouseMove, to, splitter->mapToGlobal(to), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(splitter, &move);
        // The release happens at the end point, so the drag finishes there by exactly dy pixels.
        QTest::mouseRelease(splitter, Qt::LeftButton, {}, to.toPoint());
    }

    // home.File gives the path under which the test reads the saved configuration.
    THomeFolder home;
    TfmDeveloperZem* window = nullptr;
};

TEST_F(PageKeys, EveryBottomPageShowsThreeLinesAtTheFirstSizeAndTheKeptHeightStays) {
    Open();
    // The window a person sees, as it first comes up.
    ASSERT_TRUE(window->isWindow());
    // This is the size the window has on its first run.
    ASSERT_EQ(window->size(), QSize(640, 420));
    // 70 is the panel's kept height, the one that is stored, as opposed to the height the panel is
    // drawn at.
    EXPECT_EQ(window->Align()->Extent(window->MessagesPanel), 70);
    for (const TPageViews& page : Pages()) {
        const QString name = window->BottomPages->tabText(window->BottomPages->indexOf(page.Page));
        SCOPED_TRACE(name.toStdString());
        // processEvents lets the layout settle before any lines are counted.
        window->BottomPages->setCurrentWidget(page.Page); // a click on the tab
        QApplication::processEvents();
        for (const QAbstractScrollArea* view : page.Views) {
            EXPECT_GE(ShownLines(view), TfmDeveloperZem::PageLeastLines);
            // The counts are printed so the margin above the least number can be seen in the
            // test's output.
            std::cout << "[ lines    ] " << name.toStdString() << ": " << ShownLines(view) << " ("
                      << view->metaObject()->className() << ")\n";
        }
    }
    // The configuration keeps the built-in height for one who never dragged.
    Reopen();
    EXPECT_EQ(window->Align()->Extent(window->MessagesPanel), 70);
    // The window is closed here so its configuration is written before the file is read; TearDown
    // closes it again afterwards.
    CloseMainWindow(window);
    TKivXmlDocument opener(home.File("Configs/" + BaseName() + ".config").toStdString(), "Config");
    opener.Open();
    // The default of -1 makes a missing MessagesHeight entry fail distinctly from a wrong value.
    EXPECT_EQ(
        TKivXmlNode::ReadIntegerDef(opener.Document->DocumentElement()->FindElement("FormMain"),
                                    "MessagesHeight", -1),
        70);
}

TEST_F(PageKeys, EachSplitterIsAGripOfSixPixelsAtLeast) {
    Open();
    const QList<TSplitter*> splitters = window->findChildren<TSplitter*>();
    // At least five of the window's splitters must exist, so an empty search cannot pass by
    // accident.
    ASSERT_GE(splitters.size(), 5);
    for (const TSplitter* splitter : splitters) {
        const auto* layout = qobject_cast<TAlignLayout*>(splitter->parentWidget()->layout());
        ASSERT_NE(layout, nullptr);
        const TAlign align = layout->AlignOf(splitter);
        // A splitter aligned to the top or bottom spans the window's width, so its grip is its
        // height; any other splitter is judged by its width.
        const bool across = align == TAlign::Top || align == TAlign::Bottom;
        EXPECT_GE(across ? splitter->height() : splitter->width(), 6);
    }
    // Qt's own splitters are held to the same six-pixel grip through their handle width.
    const QList<QSplitter*> handles = window->findChildren<QSplitter*>();
    for (const QSplitter* splitter : handles)
        EXPECT_GE(splitter->handleWidth(), 6);
}

TEST_F(PageKeys, AltAndANumberGrowThePageToEightLinesAndDraggedSizesStay) {
    Open();
    const int first = window->MessagesPanel->height();
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i + 1);
        // Qt::Key_1 + i walks from Alt+1 to Alt+6, bringing each bottom page to the front in turn.
        Key(window, static_cast<Qt::Key>(Qt::Key_1 + i), Qt::AltModifier);
        QApplication::processEvents();
        EXPECT_GE(LinesInFront(), TfmDeveloperZem::RunLogLines);
    }
    EXPECT_GT(window->MessagesPanel->height(), first);
    // Growing the panel with Alt and a number does not change the stored height, which stays 70.
    EXPECT_EQ(window->Align()->Extent(window->MessagesPanel), 70) << "the kept height stays";

    // A size dragged to is shown as it is, and a page brought forward keeps it.
    const int grown = window->MessagesPanel->height();
    // Dragging up by 40 pixels makes the bottom panel exactly 40 pixels taller.
    DragBottomSplitter(-40);
    EXPECT_EQ(window->MessagesPanel->height(), grown + 40);
    // A page brought forward while the panel is already tall enough keeps the dragged height.
    Key(window, Qt::Key_2, Qt::AltModifier);
    EXPECT_EQ(window->MessagesPanel->height(), grown + 40);
    // Dragged smaller, the panel still shows its three lines; Alt+N grows it again.
    DragBottomSplitter(grown + 40);
    QApplication::processEvents();
    EXPECT_LT(window->MessagesPanel->height(), grown);
    EXPECT_GE(LinesInFront(), TfmDeveloperZem::PageLeastLines);
    Key(window, Qt::Key_2, Qt::AltModifier);
    EXPECT_GE(LinesInFront(), TfmDeveloperZem::RunLogLines);

    DragBottomSplitter(-60);
    // The height a drag leaves becomes the stored height, unlike the growth caused by Alt and a
    // number.
    const int dragged = window->Align()->Extent(window->MessagesPanel);
    EXPECT_EQ(window->MessagesPanel->height(), dragged);
    Reopen();
    EXPECT_EQ(window->Align()->Extent(window->MessagesPanel), dragged) << "kept";
}

TEST_F(PageKeys, TheFilterBarsTakeNoRoomUntilCtrlFAndEscapeHidesThem) {
    Open();
    struct TRow {
        QWidget* Page;
        TLogFilterBar* Bar;
        QWidget* View;
    };
    // Only the messages and logs pages have filter bars.
    const TRow rows[] = {
        {window->MessagesPage, window->MessagesBar, window->GreetingMemo},
        {window->LogsPage, window->LogTreeControl->Bar, window->LogTreeControl->Tree},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(
            window->BottomPages->tabText(window->BottomPages->indexOf(row.Page)).toStdString());
        window->BottomPages->setCurrentWidget(row.Page);
        QApplication::processEvents();
        EXPECT_FALSE(row.Bar->isVisible());
        // While the bar is hidden, the view fills the whole page height.
        EXPECT_EQ(row.View->height(), row.Page->height()) << "the view has the whole page";

        row.View->setFocus();
        Key(row.View, Qt::Key_F, Qt::ControlModifier);
        QApplication::processEvents();
        EXPECT_TRUE(row.Bar->isVisible());
        EXPECT_TRUE(row.Bar->FindEdit->hasFocus());
        EXPECT_LT(row.View->height(), row.Page->height());
        // A filter set, then Escape: the bar goes, and so does the filter.
        row.Bar->FilterEdit->setText(QStringLiteral("no line holds this"));
        row.Bar->ApplyNow();
        EXPECT_FALSE(row.Bar->Filter().Empty());
        // Escape is pressed in the find edit, where Ctrl+F put the focus.
        Key(row.Bar->FindEdit, Qt::Key_Escape);
        QApplication::processEvents();
        EXPECT_FALSE(row.Bar->isVisible());
        EXPECT_TRUE(row.Bar->Filter().Empty());
        // After Escape, the focus goes back to the view that had it before Ctrl+F.
        EXPECT_TRUE(row.View->hasFocus());
        EXPECT_EQ(row.View->height(), row.Page->height());
    }
    // The button beside the tabs shows the bar of the page in front, and is
    // off where there is none.
    for (const TRow& row : rows) {
        window->BottomPages->setCurrentWidget(row.Page);
        ASSERT_TRUE(window->ShowBarButton->isEnabled());
        window->ShowBarButton->click();
        EXPECT_TRUE(row.Bar->isVisible());
        EXPECT_TRUE(row.Bar->FindEdit->hasFocus());
        // Escape closes the bar so the next row starts with its bar hidden.
        Key(row.Bar->FindEdit, Qt::Key_Escape);
    }
    window->BottomPages->setCurrentWidget(window->ChatPage);
    // The chat page has no bar, so the button is turned off.
    EXPECT_FALSE(window->ShowBarButton->isEnabled());
    // The lines hidden by the filter show again.
    const QTreeWidget* tree = window->LogTreeControl->Tree;
    ASSERT_GT(tree->topLevelItemCount(), 0);
    // The filter matched nothing, so a visible first row shows that Escape cleared it and did not
    // just hide the bar.
    EXPECT_FALSE(tree->isRowHidden(0, QModelIndex()));
    EXPECT_TRUE(window->GreetingMemo->document()->firstBlock().isVisible());
}

TEST_F(PageKeys, EachBottomPageHasAKeyListedInViewThatGivesItTheFocus) {
    Open();
    // The panel is hidden first, so each key must show it again as well as choose its page.
    window->ShowPanel(window->MessagesPanel, false, 70); // the keys bring it back
    struct TRow {
        Qt::Key Key;
        QWidget* Page;
        // The focus target is read through a lambda when the row is checked, after the key has
        // been pressed.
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
        // Each Alt+N shortcut must appear in the View menu, with the same text as its tab.
        const auto item = std::find_if(view.begin(), view.end(),
                                       [&](QAction* a) { return a->shortcut() == keys; });
        ASSERT_NE(item, view.end()) << "not listed in the view menu";
        EXPECT_EQ((*item)->text(),
                  window->BottomPages->tabText(window->BottomPages->indexOf(row.Page)));
        // The key is sent to the code editor, so the shortcut must work while the editor has the
        // focus.
        Key(window->Documents->CurrentCodeTab()->Memo, row.Key, Qt::AltModifier);
        EXPECT_TRUE(window->MessagesPanel->isVisible());
        EXPECT_EQ(window->BottomPages->currentWidget(), row.Page);
        EXPECT_EQ(Focused(), row.Focus());
    }
    // Alt+0 goes back to the editor, also from a page that is no code tab.
    window->CentrePages->setCurrentIndex(window->CentrePages->count() - 1); // "Frames"
    // Alt+0 is sent to the widget that has the focus on a page that is not a code tab, and must
    // still reach the editor.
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
    // "draft" is typed but not sent, so it must come back after stepping through the history.
    QTest::keyClicks(CommandsInput(), "draft");
    Key(CommandsInput(), Qt::Key_Up);
    EXPECT_EQ(CommandsInput()->toPlainText(), "<second/>");
    // Position 9 is the length of "<second/>", so the caret sits at the end of the recalled line.
    EXPECT_EQ(CommandsInput()->textCursor().position(), 9) << "the caret goes to the end";
    Key(CommandsInput(), Qt::Key_Up);
    EXPECT_EQ(CommandsInput()->toPlainText(), "<first/>");
    Key(CommandsInput(), Qt::Key_Down);
    // The first Down returns to "<second/>" and the second to the unsent draft.
    Key(CommandsInput(), Qt::Key_Down);
    EXPECT_EQ(CommandsInput()->toPlainText(), "draft");

    Reopen();
    Key(CommandsInput(), Qt::Key_Up);
    // After a restart, the newest command comes first, and the chat history is kept apart from it.
    EXPECT_EQ(CommandsInput()->toPlainText(), "<second/>");
    TMemo* chat = window->ChatControl->InputMemo;
    Key(chat, Qt::Key_Up);
    EXPECT_EQ(chat->toPlainText(), "привет");
    // Tasks keep no history.
    TMemo* tasks = window->TasksControl->InputMemo;
    Submit(tasks, "task");
    Key(tasks, Qt::Key_Up);
    // Up in the tasks input recalls nothing, and the empty text shows the submitted line was not
    // left behind.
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
    // The guide opens in its own window and adds no Help tab to the centre pages.
    EXPECT_EQ(TabTexts(window->CentrePages).count("Help"), 0) << "\"Помощь\" keeps its page";
    EXPECT_TRUE(guide->Text->toPlainText().contains(QStringLiteral("Zem_Developer guide")));

    QStringList sections;
    // The iterator walks nested items too, so sections at any depth are counted.
    for (QTreeWidgetItemIterator it(guide->Contents); *it; ++it)
        sections << (*it)->text(0);
    for (const char* section :
         {"Keys", "Editing", "Language help", "Running and stepping", "The log and its tools",
          "The core, tasks and agents", "zem-lsp in other editors", "Where files are kept"})
        EXPECT_TRUE(sections.contains(QString::fromUtf8(section))) << section;

    // A section from the list: its heading comes to the top of the view.
    const QString running = QStringLiteral("Running and stepping");
    // The name must match exactly one item, so selecting it picks out a single heading.
    const QList<QTreeWidgetItem*> found = guide->Contents->findItems(running, Qt::MatchRecursive);
    ASSERT_EQ(found.size(), 1);
    guide->Contents->setCurrentItem(found.front());
    EXPECT_EQ(guide->Text->textCursor().block().text(), running);
    EXPECT_EQ(guide->CurrentSection(), running);
    EXPECT_GT(guide->Text->verticalScrollBar()->value(), 0);
    // The caret is in the top quarter of the view, so the heading is near the top.
    EXPECT_LT(guide->Text->cursorRect().top(), guide->Text->viewport()->height() / 4);

    // Typing finds the word after the cursor, Enter the next place, round the end.
    guide->Contents->setCurrentItem(guide->Contents->topLevelItem(0));
    guide->Search->setFocus();
    QTest::keyClicks(guide->Search, QStringLiteral("sqlite"));
    // The search ignores case: typing "sqlite" selects "SQLite", the first place it appears.
    EXPECT_EQ(guide->Text->textCursor().selectedText(), QStringLiteral("SQLite"));
    EXPECT_EQ(guide->CurrentSection(), QStringLiteral("The core, tasks and agents"));
    ASSERT_NE(guide->Contents->currentItem(), nullptr);
    EXPECT_EQ(guide->Contents->currentItem()->text(0), guide->CurrentSection());
    EXPECT_TRUE(guide->Text->viewport()->rect().contains(guide->Text->cursorRect().center()));
    Key(guide->Search, Qt::Key_Return);
    EXPECT_EQ(guide->Text->textCursor().selectedText(), QStringLiteral("sqlite"));
    EXPECT_EQ(guide->CurrentSection(), QStringLiteral("Where files are kept"));
    // The third Enter wraps round the end back to the first match, and the state label shows the
    // wrap.
    Key(guide->Search, Qt::Key_Return);
    EXPECT_EQ(guide->CurrentSection(), QStringLiteral("The core, tasks and agents"));
    EXPECT_EQ(guide->SearchState->text(), QString::fromUtf8(TGuideWindow::TextWrappedToStart));
    // Shift+Return searches backwards, going from the first match back to the last one.
    Key(guide->Search, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(guide->CurrentSection(), QStringLiteral("Where files are kept"));

    guide->Search->clear();
    QTest::keyClicks(guide->Search, QStringLiteral("no such wordz"));
    EXPECT_TRUE(guide->SearchState->text().startsWith(QStringLiteral("Not found")));

    // Closed, F1 brings the same window back.
    guide->close();
    Key(window, Qt::Key_F1);
    // F1 shows the same guide window again and does not create a new one.
    EXPECT_EQ(window->Guide(), guide);
    EXPECT_TRUE(guide->isVisible());

    // The tool buttons' tips name their keys.
    EXPECT_EQ(window->RunItem->toolTip(), "Run (F9)");
    EXPECT_EQ(window->StopCommand()->toolTip(), "Stop (Shift+F9)");
}

TEST_F(PageKeys, QtTextsComeInTheLocalesLanguage) {
    QTranslator* translator = InstallQtTranslations(QLocale(QLocale::Russian, QLocale::Russia));
    ASSERT_NE(translator, nullptr) << "Qt's Russian translations are not installed";
    const QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
    // The translator is removed and deleted before the check, so a failure does not leave Russian
    // texts in place for later tests.
    QCoreApplication::removeTranslator(translator);
    delete translator;
    EXPECT_EQ(cancel, QString::fromUtf8("Отмена"));
    // A locale without installed Qt translations gives a null translator.
    EXPECT_EQ(InstallQtTranslations(QLocale(QLocale::Zulu)), nullptr);
}

TEST_F(PageKeys, APanelGivesWayBeforeTheEditorShowsFewerThanFifteenLines) {
    Open(QSize(1400, 1100));
    window->Align()->SetExtent(window->MessagesPanel, 480);
    window->Align()->SetExtent(window->ToolsPanel, 900);
    // Realign applies the two extents to the layout at once.
    window->Align()->Realign();
    EXPECT_EQ(window->MessagesPanel->height(), 480);

    window->resize(800, 600);
    QApplication::processEvents();
    const TCodeEditor* editor = window->Documents->CurrentCodeTab()->Memo;
    const QFontMetrics metrics = editor->fontMetrics();
    // Whole lines, inside the document's margins.
    const int margins = 2 * static_cast<int>(editor->document()->documentMargin());
    // At 800 by 600, the editor keeps at least 15 whole lines inside its margins and 40 widths of
    // "m".
    EXPECT_GE(editor->viewport()->height() - margins, 15 * metrics.lineSpacing());
    EXPECT_GE(editor->viewport()->width(), 40 * metrics.horizontalAdvance('m'));
    EXPECT_LT(window->MessagesPanel->height(), 480);
    // The panel shrinks only as much as the editor needs and stays on screen.
    EXPECT_GT(window->MessagesPanel->height(), 0) << "only as much as the editor needs";

    // The sizes the user set come back when there is room, and are kept.
    window->resize(1400, 1100);
    QApplication::processEvents();
    // Back at the large size, the panel and tools keep the sizes that were set, and the stored
    // extent was never changed by the shrinking.
    EXPECT_EQ(window->MessagesPanel->height(), 480);
    EXPECT_EQ(window->ToolsPanel->width(), 900);
    EXPECT_EQ(window->Align()->Extent(window->MessagesPanel), 480);
}

} // namespace
