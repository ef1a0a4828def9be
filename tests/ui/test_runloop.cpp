// The loop of a run on the real window: the log page comes forward, a summary
// line ends each run, a report line leads back to its element, breakpoints
// pause a run before their element, F8 and F4 step, and a paused run stops
// and closes cleanly.

#include "uiTestSupport.h"

#include "LogReader.h"
#include "aiProgramRun.h"
#include "unAlignLayout.h"
#include "unAsk.h"
#include "unCodec1251.h"
#include "unDocuments.h"
#include "unRunControl.h"
#include "zemfDeveloper.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

namespace {

class RunLoop : public ::testing::Test {
protected:
    void SetUp() override { RecordedErrors().clear(); }
    void TearDown() override { CloseMainWindow(window); }

    void Open() {
        window = OpenMainWindow();
        window->CentrePages->setCurrentIndex(1);
    }

    // Puts the text into the active code tab ("\n" ends its lines).
    TCodeEditor* SetText(const std::string& text) {
        TZemCodeControl* tab = window->Documents->CurrentCodeTab();
        tab->Memo->ClearLines();
        std::string lines = text;
        std::replace(lines.begin(), lines.end(), '\n', '\0');
        tab->SetCodeText(lines);
        return tab->Memo;
    }
    TCodeEditor* Editor() const { return window->Documents->CurrentCodeTab()->Memo; }

    void WaitForEnd() {
        WaitUntil([&] { return !window->Running(); }, 120000);
        ASSERT_FALSE(window->Running()) << "the run did not end";
    }
    void WaitForPause() {
        WaitUntil([&] { return window->RunControl()->Paused() || !window->Running(); }, 60000);
        ASSERT_TRUE(window->RunControl()->Paused()) << "the run did not pause";
    }

    std::vector<std::string> LogBodies() const {
        return zemtest::ReadLogBodies(home.File("Logs/" + BaseName() + ".log").toStdString());
    }
    // The log tree's newest line, without its time.
    QString NewestLine() const {
        const QTreeWidget* tree = window->LogTreeControl->Tree;
        return tree->topLevelItemCount() ? tree->topLevelItem(0)->text(0).section(' ', 1) : "";
    }
    // Reports of the "e" elements in the tree, oldest first: their values.
    QStringList ReportedValues() const {
        QStringList values;
        const QTreeWidget* tree = window->LogTreeControl->Tree;
        static const QString prefix = QStringLiteral("Выполняем не известный элемент \"e\" \"");
        for (int i = tree->topLevelItemCount(); i-- > 0;) {
            const QString text = tree->topLevelItem(i)->text(0);
            const qsizetype at = text.indexOf(prefix);
            if (at >= 0)
                values << text.mid(at + prefix.size()).chopped(1);
        }
        return values;
    }

    THomeFolder home;
    TfmDeveloperZem* window = nullptr;
};

// Six elements "e", one to a line from line 2, values 1..6.
const std::string SixLines = "<program name=\"p\">\n"
                             "<e>1</e>\n<e>2</e>\n<e>3</e>\n<e>4</e>\n<e>5</e>\n<e>6</e>\n"
                             "</program>";

TEST_F(RunLoop, F9BringsTheLogForwardTallEnoughToRead) {
    Open();
    // The smallest window both fit in: smaller, the editor's lines come first.
    window->resize(800, 600);
    window->BottomPages->setCurrentIndex(0); // "Сообщения"
    QApplication::processEvents();
    const int before = window->Align()->ShownExtent(window->MessagesPanel);
    window->RunItem->trigger();
    EXPECT_EQ(window->BottomPages->currentWidget(), window->LogsPage);
    const int grown = window->Align()->ShownExtent(window->MessagesPanel);
    const int row = window->LogTreeControl->Tree->fontMetrics().height();
    EXPECT_GT(grown, before);
    EXPECT_GE(grown, 8 * row) << "not eight lines high";
    // Eight lines show.
    QApplication::processEvents();
    EXPECT_GE(window->LogTreeControl->Tree->viewport()->height(), 8 * row);
    WaitForEnd();

    // A panel the user made taller stays as it is.
    window->Align()->SetExtent(window->MessagesPanel, grown + 200);
    window->Align()->Realign();
    window->BottomPages->setCurrentIndex(0);
    window->RunItem->trigger();
    EXPECT_EQ(window->BottomPages->currentWidget(), window->LogsPage);
    EXPECT_EQ(window->Align()->Extent(window->MessagesPanel), grown + 200);
    WaitForEnd();
}

TEST_F(RunLoop, EachRunEndsWithASummaryLine) {
    struct TCase {
        const char* Name;
        std::string Text;
        bool Stop;
        QString Summary; // how the summary starts
        int Elements;    // -1: some, not all
    };
    const TCase cases[] = {
        {"finished", SixLines, false, QStringLiteral("Выполнение завершено: элементов 7, время "),
         7},
        {"failed", "<program name=\"p\">\n<e>", false,
         QStringLiteral("Выполнение прервано ошибкой: "), 0},
        {"stopped", SixLines, true, QStringLiteral("Выполнение остановлено: элементов "), -1},
    };
    Open();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TCodeEditor* editor = SetText(c.Text);
        if (c.Stop) {
            editor->ToggleBreakpoint(4);
            window->RunItem->trigger();
            WaitForPause();
            window->StopCommand()->trigger();
        } else {
            window->RunItem->trigger();
        }
        WaitForEnd();
        const std::vector<std::string> bodies = LogBodies();
        ASSERT_FALSE(bodies.empty());
        const QString summary = QString::fromStdString(bodies.back());
        EXPECT_TRUE(summary.startsWith(c.Summary)) << bodies.back();
        EXPECT_TRUE(summary.endsWith(QStringLiteral(" с")) ||
                    summary.endsWith(QStringLiteral(" с)")))
            << bodies.back();
        EXPECT_TRUE(NewestLine().endsWith(summary)) << NewestLine().toStdString();
        EXPECT_EQ(window->RunStatusLabel()->text(), summary);
        if (c.Elements >= 0) {
            EXPECT_NE(summary.indexOf(QStringLiteral("элементов %1").arg(c.Elements)), -1);
        }
        if (c.Stop) {
            // The reports before it are as they were, the stop's line last.
            EXPECT_EQ(bodies[bodies.size() - 2], "Выполнение программы остановлено");
            EXPECT_NE(summary.indexOf(QStringLiteral("элементов 3,")), -1) << bodies.back();
        }
        editor->SetBreakpoints({});
    }
}

// Where each element starts, by the text of its start: the program holds the
// marker "<m" once per element to be checked, each a distinct start tag.
struct TPlaceCase {
    const char* Name;
    QByteArray Bytes; // the file as it is on disk
    QStringList Starts;
};

TEST_F(RunLoop, TheProgressBarShowsTheShareReadWhilePaused) {
    // 100000 elements, a hundred to a line, paused in the middle: the check
    // pass has read all of it, the walk about half.
    std::string text = "<program name=\"Many\">";
    for (int i = 0; i < 100000; ++i)
        text += (i % 100 == 0 ? "\n<e>" : "<e>") + std::to_string(i) + "</e>";
    text += "\n</program>\n";
    const QString path = home.File(QStringLiteral("many.xml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(text));
    file.close();
    Open();
    // Typed into a tab (its text copied out) and opened from a file (taken as loaded).
    for (const bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "opened" : "typed");
        TCodeEditor* editor = nullptr;
        if (opened) {
            TZemCodeControl* tab = window->Documents->OpenFile(path);
            ASSERT_NE(tab, nullptr);
            ASSERT_TRUE(WaitUntil([&] { return !tab->Memo->Loading(); }, 60000));
            editor = tab->Memo;
        } else {
            editor = SetText(text);
        }
        editor->ToggleBreakpoint(501);
        window->RunItem->trigger();
        WaitForPause();
        const QProgressBar* bar = window->ProgressBar;
        EXPECT_GT(bar->value(), bar->maximum() / 2);
        EXPECT_LT(bar->value(), bar->maximum());
        window->StopCommand()->trigger();
        WaitForEnd();
        EXPECT_EQ(bar->value(), 0);
    }
}

TEST_F(RunLoop, AReportLineLeadsToItsElement) {
    const QByteArray cyrillic = QByteArray::fromStdString(kiv::Utf8ToCp1251("Привет"));
    const TPlaceCase cases[] = {
        {"nesting",
         "<program name=\"n\">\n  <a>\n    <b x=\"1\"><c/></b>\n  </a>\n</program>\n",
         {"<program name=\"n\">", "<a>", "<b x=\"1\">", "<c/>"}},
        {"comment and CDATA",
         "<program name=\"c\"><!-- a > b --><d><![CDATA[<x>]]></d>\n<f y='>'/></program>",
         {"<!-- a > b -->", "<d>", "<![CDATA[<x>]]>", "<f y='>'/>"}},
        {"CR LF",
         "<program name=\"r\">\r\n<g>\r\n  <h/>\r\n</g>\r\n</program>\r\n",
         {"<g>", "<h/>"}},
        {"Windows-1251",
         "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<program name=\"w\">" + cyrillic +
             "<k>" + cyrillic + "</k> <l/>\r\n</program>",
         {"<program name=\"w\">", "<k>", "<l/>"}},
    };
    Open();
    for (const TPlaceCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = home.File(QStringLiteral("place.xml"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.Bytes);
        file.close();
        TZemCodeControl* tab = window->Documents->OpenFile(path);
        ASSERT_NE(tab, nullptr);
        QTreeWidget* tree = window->LogTreeControl->Tree;
        const int before = tree->topLevelItemCount();
        window->RunItem->trigger();
        WaitForEnd();
        // Another tab in front: the line brings the run's tab back.
        window->CentrePages->setCurrentIndex(0);

        QStringList selected;
        // This run's reports are the lines above the older ones, the summary on top.
        for (int i = tree->topLevelItemCount() - before - 1; i >= 1; --i) {
            QTreeWidgetItem* item = tree->topLevelItem(i);
            if (!item->text(0).contains(QStringLiteral("Выполняем")))
                continue;
            tree->setCurrentItem(item);
            tree->setFocus();
            QTest::keyClick(tree, Qt::Key_Return);
            ASSERT_EQ(window->Documents->CurrentCodeTab(), tab) << item->text(0).toStdString();
            selected << tab->Memo->textCursor().selectedText();
        }
        for (const QString& start : c.Starts)
            EXPECT_TRUE(selected.contains(start))
                << start.toStdString() << " not among " << selected.join(" | ").toStdString();
        window->Documents->CloseTab(tab);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(RunLoop, AParseErrorIsMarkedWhereItIs) {
    Open();
    TCodeEditor* editor = SetText("<program name=\"p\">\n<e>1</e>\n<e>2</f>\n</program>");
    window->RunItem->trigger();
    WaitForEnd();
    ASSERT_EQ(RecordedErrors().size(), 1u);
    EXPECT_EQ(editor->ErrorLine(), 3);
    // The error's line in the log leads there too, after the cursor went elsewhere.
    editor->MoveCursorTo(1, 1);
    QTreeWidget* tree = window->LogTreeControl->Tree;
    QTreeWidgetItem* errorLine = tree->topLevelItem(1); // under the summary
    ASSERT_TRUE(errorLine->text(0).contains(QStringLiteral("(line 3,")))
        << errorLine->text(0).toStdString();
    tree->setCurrentItem(errorLine);
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Return);
    EXPECT_EQ(editor->textCursor().blockNumber(), 2);
    // An edit takes the mark away.
    editor->textCursor().insertText(QStringLiteral(" "));
    QTest::qWait(10);
    EXPECT_EQ(editor->ErrorLine(), 0);
}

TEST_F(RunLoop, BreakpointsPauseAndKeysStep) {
    Open();
    TCodeEditor* editor = SetText(SixLines);
    EXPECT_EQ(window->BreakpointCommand()->shortcut(), QKeySequence(Qt::Key_F5));
    editor->MoveCursorTo(3, 1);
    window->BreakpointCommand()->trigger(); // F5 on line 3
    EXPECT_EQ(editor->Breakpoints(), std::vector<int>{3});

    window->RunItem->trigger();
    WaitForPause();
    // Paused before the element on line 3: "1" is reported, "2" is not.
    EXPECT_EQ(ReportedValues(), QStringList{"1"});
    EXPECT_EQ(editor->RunLine(), 3);
    EXPECT_EQ(editor->textCursor().blockNumber(), 2);
    EXPECT_TRUE(window->LogTreeControl->Tree->topLevelItem(0)->isSelected());
    EXPECT_TRUE(window->StepCommand()->isEnabled());

    // F8: exactly one report more.
    window->StepCommand()->trigger();
    WaitForPause();
    EXPECT_EQ(ReportedValues(), (QStringList{"1", "2"}));
    EXPECT_EQ(editor->RunLine(), 4);

    // A breakpoint set while paused holds the run too.
    editor->ToggleBreakpoint(5);
    window->RunItem->trigger();
    WaitForPause();
    EXPECT_EQ(ReportedValues(), (QStringList{"1", "2", "3"}));
    EXPECT_EQ(editor->RunLine(), 5);

    // F4: on to the cursor's line.
    editor->MoveCursorTo(6, 1);
    window->RunToCursorCommand()->trigger();
    WaitForPause();
    EXPECT_EQ(ReportedValues(), (QStringList{"1", "2", "3", "4"}));
    EXPECT_EQ(editor->RunLine(), 6);

    // An edit while paused does not change the run.
    editor->MoveCursorTo(7, 1);
    editor->textCursor().insertText(QStringLiteral("<e>new</e>"));
    // F9: on to the end (no breakpoint below).
    window->RunItem->trigger();
    WaitForEnd();
    EXPECT_EQ(ReportedValues(), (QStringList{"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(editor->RunLine(), 0);
}

TEST_F(RunLoop, F8StartsPausedAndStopWhilePausedEndsTheRun) {
    Open();
    TCodeEditor* editor = SetText(SixLines);
    window->StepCommand()->trigger();
    WaitForPause();
    EXPECT_EQ(editor->RunLine(), 1);
    EXPECT_TRUE(ReportedValues().isEmpty());
    window->StopCommand()->trigger();
    WaitForEnd();
    EXPECT_TRUE(ReportedValues().isEmpty());
    EXPECT_TRUE(QString::fromStdString(LogBodies().back())
                    .startsWith(QStringLiteral("Выполнение остановлено: элементов 0")));
}

TEST_F(RunLoop, ClosingTheWindowWhilePausedEndsTheRun) {
    Open();
    SetText(SixLines);
    Editor()->ToggleBreakpoint(5);
    window->RunItem->trigger();
    WaitForPause();
    QElapsedTimer clock;
    clock.start();
    CloseMainWindow(window);
    // The figure is for the record; the close must simply come back.
    std::cout << "closed while paused in " << clock.elapsed() << " ms\n";
    EXPECT_EQ(window, nullptr);
}

TEST_F(RunLoop, TheWholeReportIsSavedThoughThePageKeptOnlyItsLastLines) {
    Open();
    // 20000 elements, a hundred to a line: more than the page keeps.
    std::string text = "<program name=\"Many\">";
    for (int i = 0; i < 20000; ++i)
        text += (i % 100 == 0 ? "\n<e>" : "<e>") + std::to_string(i) + "</e>";
    SetText(text + "\n</program>");
    window->RunItem->trigger();
    WaitForEnd();
    EXPECT_LE(window->LogTreeControl->Tree->topLevelItemCount(), TLogControl::MaxLines + 1);

    const QString path = home.File(QStringLiteral("whole.txt"));
    const kiv::ui::TAskers kept = kiv::ui::Askers();
    QString offered; // the file types: a report is text, not a program
    kiv::ui::Askers().SaveFile = [&](QWidget*, const QString&, const QString& filter) {
        offered = filter;
        return path;
    };
    QMenu menu;
    window->LogTreeControl->ExtendMenu(menu);
    QAction* save = nullptr;
    for (QAction* item : menu.actions())
        if (item->text() == QString::fromUtf8(TRunControl::TextSaveReportPositions))
            save = item;
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(save->isEnabled());
    save->trigger();
    WaitUntil([&] { return window->RunStatusLabel()->text().contains(path); }, 60000);
    kiv::ui::Askers() = kept;
    EXPECT_TRUE(offered.startsWith(QStringLiteral("Text files (*.txt)"))) << offered.toStdString();
    EXPECT_FALSE(offered.contains(QStringLiteral("*.zem"))) << offered.toStdString();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 20001);
    EXPECT_EQ(lines.first(), QStringLiteral("1:1:Выполняем программу \"Many\""));
    EXPECT_EQ(lines[1], QStringLiteral("2:1:Выполняем не известный элемент \"e\" \"0\""));
    EXPECT_EQ(lines.last(), QStringLiteral("201:") + QString::number(1 + 99 * 12) +
                                QStringLiteral(":Выполняем не известный элемент \"e\" \"19999\""));
}

TEST_F(RunLoop, BreakpointsStayWithTheTabAcrossARestart) {
    Open();
    TCodeEditor* editor = SetText(SixLines);
    editor->ToggleBreakpoint(2);
    editor->ToggleBreakpoint(6);
    // An edit above moves them with their lines.
    editor->MoveCursorTo(1, 1);
    editor->textCursor().insertText(QStringLiteral("\n"));
    EXPECT_EQ(editor->Breakpoints(), (std::vector<int>{3, 7}));
    editor->ToggleBreakpoint(3);
    EXPECT_EQ(editor->Breakpoints(), std::vector<int>{7});

    // A click in the gutter beside a line sets one there, a second clears it.
    QWidget* gutter = nullptr;
    for (QWidget* child : editor->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible() && child->width() == editor->GutterWidth())
            gutter = child;
    ASSERT_NE(gutter, nullptr);
    editor->MoveCursorTo(2, 1);
    const int y = editor->cursorRect().center().y() + editor->viewport()->y() - gutter->y();
    QTest::mouseClick(gutter, Qt::LeftButton, {}, QPoint(3, y));
    EXPECT_EQ(editor->Breakpoints(), (std::vector<int>{2, 7}));
    QTest::mouseClick(gutter, Qt::LeftButton, {}, QPoint(3, y));
    EXPECT_EQ(editor->Breakpoints(), std::vector<int>{7});

    // A file's tab keeps them across a restart.
    const QString path = home.File(QStringLiteral("kept.xml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(SixLines));
    file.close();
    TZemCodeControl* tab = window->Documents->OpenFile(path);
    ASSERT_NE(tab, nullptr);
    tab->Memo->ToggleBreakpoint(4);
    tab->Memo->ToggleBreakpoint(7);
    editor->document()->setModified(false); // nothing to ask about at the close
    CloseMainWindow(window);

    window = OpenMainWindow();
    TZemCodeControl* again = nullptr;
    for (const auto& open : window->Documents->CodeTabs)
        if (QString::fromStdString(open->FilePath) == path)
            again = open.get();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Memo->Breakpoints(), (std::vector<int>{4, 7}));
}

// An edited tab's text is copied for the run, the tab taking no typing
// meanwhile; once copied, the tab is as editable as it was before.
TEST_F(RunLoop, AnEditedTabIsAsEditableAsBeforeOnceItsTextIsCopied) {
    Open();
    TCodeEditor* editor = SetText(SixLines);
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly);
        editor->moveCursor(QTextCursor::End);
        editor->insertPlainText(QStringLiteral("\n"));
        ASSERT_EQ(editor->LoadedText(), nullptr) << "edited: the run copies the text";
        // As a read-only view holds it.
        editor->EditLock.Set(TEditLockOwner::ReadOnlyView, readOnly);
        window->RunItem->trigger();
        WaitForEnd();
        EXPECT_EQ(editor->isReadOnly(), readOnly);
    }
}

} // namespace
