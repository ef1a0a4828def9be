// The log tree view: newest line on top, the line's prefix, nesting by
// identifier and the cap on the number of lines; the page's tools (filter,
// search, context menu, saving, tool tips, tagged lines) and the bar of
// "Сообщения" in the real window.

#include "uiTestSupport.h"

#include "unAsk.h"
#include "unCodeEditor.h"
#include "unDateTime.h"
#include "unDocuments.h"
#include "unFindBar.h"
#include "unKivControl.h"
#include "unLogControl.h"
#include "unMemo.h"
#include "zemfDeveloper.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTime>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

namespace {

// Each test builds a fresh TLogControl on its own page widget. The page is owned by sheet and the
// control by log, so a test can destroy the page while the control lives on.
class LogTree : public ::testing::Test {
protected:
    // A fatal assertion here skips the test body, so every test may rely on an initialized control
    // with a tree.
    void SetUp() override {
        log = kiv::Make<TLogControl>(sheet.get());
        ASSERT_TRUE(log->Initialize().get());
        ASSERT_NE(log->Tree, nullptr);
    }
    // Index 0 is the newest line, because new lines go on top. The item at index must exist, since
    // its pointer is used unchecked.
    QString Top(int index = 0) const { return log->Tree->topLevelItem(index)->text(0); }

    // Declared before log, so members are destroyed in reverse order: the control goes before the
    // page it sits on.
    std::unique_ptr<QWidget> sheet = std::make_unique<QWidget>();
    kiv::Ptr<TLogControl> log;
};

// Both calls report 1. Their lines are checked by their ends, after a prefix such as "07:42:015 "
// (two digits, colon, two digits, colon, three digits, space).
TEST_F(LogTree, NewestLineIsOnTopWithTimeTypeAndCategory) {
    EXPECT_EQ(log->MessageW(mcGeneral, mtInfo, "шаг %d", {1}), 1);
    EXPECT_EQ(log->PutMessage(128, 1, "сбой").get(), 1);
    ASSERT_EQ(log->Tree->topLevelItemCount(), 2);
    const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\d "));
    EXPECT_TRUE(time.match(Top(0)).hasMatch()) << Top(0).toStdString();
    EXPECT_TRUE(Top(0).endsWith(QStringLiteral(" [E] Sys: сбой")));
    EXPECT_TRUE(Top(1).endsWith(QStringLiteral(" [I] Gen: шаг 1")));
}

// The prefix is minutes, seconds, milliseconds: its first field is the minute
// of the clock, asked again when the line straddles a minute's turn.
TEST_F(LogTree, PrefixStartsWithTheCurrentMinute) {
    // A line written across a minute's turn could carry either minute, so such an attempt is
    // retried, up to three times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QTime before = QTime::currentTime();
        log->MessageW(mcGeneral, mtInfo, "сейчас");
        const QTime after = QTime::currentTime();
        if (before.minute() != after.minute())
            continue;
        // The text before the first colon is the minute: "07:42:015 …" gives "07", which is 7.
        EXPECT_EQ(Top().section(QLatin1Char(':'), 0, 0).toInt(), before.minute())
            << Top().toStdString();
        return;
    }
    FAIL() << "every attempt straddled a minute's turn";
}

// The "100%" of an unformatted text and a format with two "%s" but one argument both come out
// unchanged, with no formatting applied.
TEST_F(LogTree, TextsThatAreNoFormatAndUnknownCodesAreShownAsTheyCome) {
    log->PutMessage(3, 3, "100% готово").get();
    EXPECT_TRUE(Top().endsWith(QStringLiteral(" [N] Non: 100% готово"))) << Top().toStdString();
    log->MessageW(mcGeneral, mtWarning, "%s и %s", {"одно"});
    EXPECT_TRUE(Top().endsWith(QStringLiteral(" [W] Gen: %s и %s"))) << Top().toStdString();
}

// AddLine takes the type, the line's identifier, its text and its parent's identifier. With two
// lines of identifier 5, children attach to the first one, "родитель", not to "тёзка". A parent
// identifier that no line has (99) leaves the line at the top level, where, as the newest, it sits
// at index 0. Lines counts every line, nested or not.
TEST_F(LogTree, LinesNestUnderTheFirstLineWithTheirParentIdentifier) {
    QTreeWidgetItem* parent = log->AddLine(mtInfo, 5, "родитель", 0);
    log->AddLine(mtInfo, 5, "тёзка", 0);
    QTreeWidgetItem* child = log->AddLine(mtInfo, 6, "первый", 5);
    QTreeWidgetItem* second = log->AddLine(mtInfo, 7, "второй", 5);
    QTreeWidgetItem* orphan = log->AddLine(mtInfo, 8, "сирота", 99);
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(child->parent(), parent);
    EXPECT_EQ(parent->child(0), second); // the newest child first
    EXPECT_EQ(parent->child(1), child);
    EXPECT_EQ(orphan->parent(), nullptr);
    EXPECT_EQ(log->Tree->indexOfTopLevelItem(orphan), 0);
    EXPECT_EQ(log->Lines.size(), 5u);
}

// The loop runs MaxLines + 1 times, which gives 10001 lines, and all of them are kept. Only the
// next line empties both the tree and Lines before it goes in, so one line is left.
TEST_F(LogTree, TheLineAfterTheCapEmptiesTheTree) {
    for (int i = 0; i <= TLogControl::MaxLines; ++i)
        log->AddLine(mtInfo, 0, "строка " + std::to_string(i), 0);
    EXPECT_EQ(log->Tree->topLevelItemCount(), 10001);
    EXPECT_TRUE(Top().endsWith(QStringLiteral("строка 10000")));
    log->AddLine(mtInfo, 0, "после", 0);
    EXPECT_EQ(log->Tree->topLevelItemCount(), 1);
    EXPECT_EQ(log->Lines.size(), 1u);
    EXPECT_TRUE(Top().endsWith(QStringLiteral("после")));
}

// get() returns before the line is shown. The item appears only once the test's thread processes
// its events, so the line travels as a queued call to the window thread.
TEST_F(LogTree, LinesFromAnotherThreadArriveOnTheWindowThread) {
    std::thread reporter([&] { log->PutMessage(4, 4, "из потока").get(); });
    reporter.join();
    EXPECT_EQ(log->Tree->topLevelItemCount(), 0);
    QCoreApplication::processEvents();
    ASSERT_EQ(log->Tree->topLevelItemCount(), 1);
    EXPECT_TRUE(Top().endsWith(QStringLiteral("из потока")));
}

// With the page destroyed, PutMessage still answers 1, but AddLine makes no item and returns null.
TEST_F(LogTree, MessagesAfterThePageIsGoneAreDropped) {
    sheet.reset();
    EXPECT_EQ(log->PutMessage(4, 4, "поздно").get(), 1);
    EXPECT_EQ(log->AddLine(mtInfo, 0, "поздно", 0), nullptr);
}

// The page's tools ------------------------------------------------------------------

// The text after a line's time.
QString Body(const QTreeWidgetItem* item) {
    // Drops everything up to the first space, the time prefix: "07:42:015 [I] Gen: шаг 1" becomes
    // "[I] Gen: шаг 1".
    return item->text(0).section(QLatin1Char(' '), 1);
}

// Starts each test with no recorded errors and gives the page a size, so items get real rectangles
// for mouse events. TearDown restores the default askers, because some tests replace the save
// dialog.
class LogTools : public LogTree {
protected:
    void SetUp() override {
        LogTree::SetUp();
        RecordedErrors().clear();
        sheet->resize(600, 300);
    }
    void TearDown() override { kiv::ui::Askers() = kiv::ui::DefaultAskers(); }

    // The bodies of the lines the view shows, top to bottom, nested ones after their parent.
    QStringList Shown() const {
        // The walk goes depth first, a parent before its children. A hidden item skips its whole
        // subtree.
        QStringList bodies;
        // The lambda takes itself as its first argument, because a lambda cannot name itself in
        // order to recurse.
        const auto visit = [&](auto& self, QTreeWidgetItem* item) -> void {
            if (item->isHidden())
                return;
            bodies << Body(item);
            for (int i = 0; i < item->childCount(); ++i)
                self(self, item->child(i));
        };
        for (int i = 0; i < log->Tree->topLevelItemCount(); ++i)
            visit(visit, log->Tree->topLevelItem(i));
        return bodies;
    }
    // As the user sets the bar; the text without waiting for the pause.
    void SetFilter(int type, int category, const QString& text) {
        // findData picks the combo entry whose data is the given code, as a user's choice would.
        // ApplyNow then applies the bar at once rather than after the typing pause.
        TLogFilterBar* bar = log->Bar;
        bar->Types->setCurrentIndex(bar->Types->findData(type));
        bar->Categories->setCurrentIndex(bar->Categories->findData(category));
        bar->FilterEdit->setText(text);
        bar->ApplyNow();
    }
    // Any in both lists and an empty text: every line is shown.
    void ClearFilter() { SetFilter(TLogFilter::Any, TLogFilter::Any, QString()); }
    // Five lines, one of them with no category (made by AddLine). Newest on top, "старт программы"
    // comes first and "сеть готова" last.
    void AddKinds() {
        log->MessageW(mcNetwork, mtInfo, "сеть готова");
        log->AddLine(mtInfo, 0, "без категории", 0);
        log->MessageW(mcGeneral, mtError, "Сбой записи");
        log->MessageW(mcSystem, mtWarning, "мало памяти");
        log->MessageW(mcGeneral, mtInfo, "старт программы");
    }
    // Needed wherever keys or timers must reach the page; the wait fails if the window never
    // becomes active.
    void ShowActive() {
        sheet->show();
        sheet->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
    }

    static constexpr int Any = TLogFilter::Any;
};

// Filtering hides lines and never removes them: Lines still holds all five after every row and
// every clearing.
TEST_F(LogTools, TheFilterNarrowsByTypeCategoryAndTextAndLosesNoLine) {
    AddKinds();
    const QStringList all{"[I] Gen: старт программы", "[W] Sys: мало памяти",
                          "[E] Gen: Сбой записи", "без категории", "[I] Net: сеть готова"};
    ASSERT_EQ(Shown(), all);
    struct {
        const char* name;
        int type;
        int category;
        const char* text;
        QStringList shown;
    } const rows[] = {
        {"information",
         mtInfo,
         Any,
         "",
         {"[I] Gen: старт программы", "без категории", "[I] Net: сеть готова"}},
        {"warnings", mtWarning, Any, "", {"[W] Sys: мало памяти"}},
        {"errors", mtError, Any, "", {"[E] Gen: Сбой записи"}},
        // A line of unknown category is no line of any category.
        {"category", Any, mcGeneral, "", {"[I] Gen: старт программы", "[E] Gen: Сбой записи"}},
        {"text in any case", Any, Any, "СБОЙ", {"[E] Gen: Сбой записи"}},
        {"text of the prefix", Any, Any, "[w] sys", {"[W] Sys: мало памяти"}},
        {"all three", mtInfo, mcNetwork, "готова", {"[I] Net: сеть готова"}},
        {"nothing", mtError, mcNetwork, "", {}},
    };
    // The filter is cleared after each row, so no row depends on the one before it.
    for (const auto& row : rows) {
        SetFilter(row.type, row.category, QString::fromUtf8(row.text));
        EXPECT_EQ(Shown(), row.shown) << row.name;
        ClearFilter();
        EXPECT_EQ(Shown(), all) << row.name << ": cleared";
    }
    EXPECT_EQ(log->Lines.size(), 5u);
}

// One arrival path each: a line added at once, lines held in a batch, and a line from another
// thread delivered by processEvents. Under the errors filter only the three error lines show,
// newest first. Clearing the filter then brings back all six lines, including the one added before
// the filter.
TEST_F(LogTools, LinesArrivingUnderAFilterAreNarrowedOnEveryPath) {
    log->MessageW(mcGeneral, mtInfo, "до фильтра");
    SetFilter(mtError, Any, QString());
    EXPECT_EQ(Shown(), QStringList());
    log->MessageW(mcGeneral, mtInfo, "сразу, сведения");
    log->MessageW(mcGeneral, mtError, "сразу, ошибка");
    {
        // The batch's lines are held until it is destroyed at the closing brace, so they are
        // filtered on that path too.
        const TLogControl::TBatch batch(log.get());
        log->MessageW(mcGeneral, mtError, "пачкой, ошибка");
        log->MessageW(mcGeneral, mtWarning, "пачкой, предупреждение");
    }
    std::thread reporter([&] { log->MessageW(mcSystem, mtError, "из потока, ошибка"); });
    reporter.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(Shown(), (QStringList{"[E] Sys: из потока, ошибка", "[E] Gen: пачкой, ошибка",
                                    "[E] Gen: сразу, ошибка"}));
    ClearFilter();
    EXPECT_EQ(Shown().size(), 6);
}

TEST_F(LogTools, ANestedLineThatMatchesKeepsItsParentShown) {
    // Under the errors filter, "родитель" stays shown only because of its error child, while
    // "другой" has no matching line and hides.
    log->AddLine(mtInfo, 5, "родитель", 0);
    log->AddLine(mtInfo, 9, "другой", 0);
    log->AddLine(mtError, 6, "ошибка потомка", 5);
    log->AddLine(mtInfo, 7, "сведения потомка", 5);
    SetFilter(mtError, Any, QString());
    EXPECT_EQ(Shown(), (QStringList{"родитель", "ошибка потомка"}));
    // A new match under a hidden line brings it back.
    log->AddLine(mtError, 8, "ошибка второго", 9);
    EXPECT_EQ(Shown(), (QStringList{"другой", "ошибка второго", "родитель", "ошибка потомка"}));
}

// Typed text applies only after the pause, so the test polls until one line is left instead of
// checking at once.
TEST_F(LogTools, TypingNarrowsAfterThePause) {
    AddKinds();
    ShowActive();
    QTest::keyClicks(log->Bar->FilterEdit, QStringLiteral("sys"));
    EXPECT_TRUE(WaitUntil([&] { return Shown().size() == 1; }));
    EXPECT_EQ(Shown(), (QStringList{"[W] Sys: мало памяти"}));
    // The clear button empties the field at once.
    log->Bar->FilterEdit->clear();
    EXPECT_EQ(Shown().size(), 5);
}

// The tool tip is the full date and time of the same moment as the prefix.
TEST_F(LogTools, ToolTipShowsTheFullDateAndTimeOfEachLine) {
    // Both the direct path and the batched path are checked for a tool tip.
    log->MessageW(mcGeneral, mtInfo, "сразу");
    {
        const TLogControl::TBatch batch(log.get());
        log->MessageW(mcGeneral, mtInfo, "пачкой");
    }
    ASSERT_EQ(log->Tree->topLevelItemCount(), 2);
    for (int i = 0; i < 2; ++i) {
        const QTreeWidgetItem* item = log->Tree->topLevelItem(i);
        const QString tip = item->data(0, Qt::ToolTipRole).toString();
        const QDateTime when =
            QDateTime::fromString(tip, QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"));
        ASSERT_TRUE(when.isValid()) << tip.toStdString();
        // The tip must parse in the dd.MM.yyyy hh:mm:ss.zzz form and lie within a minute of now.
        // Its minutes, seconds and milliseconds must then match the first nine characters of the
        // line.
        EXPECT_LT(std::abs(when.secsTo(QDateTime::currentDateTime())), 60) << tip.toStdString();
        // "nn:ss:zzz" of the prefix
        EXPECT_EQ(item->text(0).left(9), when.toString(QStringLiteral("mm:ss:zzz")));
    }
}

TEST_F(LogTools, CopyTakesTheSelectedLinesTheFilterShows) {
    AddKinds();
    const auto top = [&](int i) { return log->Tree->topLevelItem(i); };
    top(0)->setSelected(true);
    top(2)->setSelected(true);
    log->CopyAction->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), top(0)->text(0) + "\n" + top(2)->text(0));

    // After Select All and an information-only filter, the shown lines are 0, 3 and 4 ("старт
    // программы", "без категории", "сеть готова"). Selected lines that the filter hides are left
    // out of the copy.
    log->SelectAllAction->trigger();
    SetFilter(mtInfo, Any, QString());
    log->CopyAction->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringList({top(0)->text(0), top(3)->text(0), top(4)->text(0)}).join("\n"));
}

// Top to bottom the lines are "альфа два", "бета", "альфа скрытая" (a warning, hidden by the
// filter) and "альфа один". The search ignores case and skips the hidden line, so only two lines
// match.
TEST_F(LogTools, FindGoesRoundTheShownLinesAndSaysWhereItIs) {
    log->MessageW(mcGeneral, mtInfo, "альфа один");
    log->MessageW(mcGeneral, mtWarning, "альфа скрытая");
    log->MessageW(mcGeneral, mtInfo, "бета");
    log->MessageW(mcGeneral, mtInfo, "альфа два");
    SetFilter(mtInfo, Any, QString());
    TLogFilterBar* bar = log->Bar;
    bar->FindEdit->setText(QStringLiteral("АЛЬФА"));
    struct {
        bool backwards;
        const char* current;
        QString status;
    } const steps[] = {
        {false, "[I] Gen: альфа два", ""},
        {false, "[I] Gen: альфа один", ""},
        {false, "[I] Gen: альфа два", TLogFilterBar::TextWrappedToStart},
        {true, "[I] Gen: альфа один", TLogFilterBar::TextWrappedToEnd},
        {true, "[I] Gen: альфа два", ""},
    };
    // With no current line, the first forward step lands on the top match. The third step wraps to
    // the top and says so. Going backwards from the top wraps to the bottom. A step that stays
    // within the list leaves the status empty.
    for (const auto& step : steps) {
        bar->FindNext(step.backwards);
        ASSERT_NE(log->Tree->currentItem(), nullptr);
        EXPECT_EQ(Body(log->Tree->currentItem()), QString::fromUtf8(step.current));
        EXPECT_EQ(bar->Status->text(), step.status) << step.current;
    }
    // A failed search reports the text in the status and keeps the current line where it was.
    bar->FindEdit->setText(QStringLiteral("гамма"));
    bar->FindNext(false);
    EXPECT_EQ(bar->Status->text(), QStringLiteral("Не найдено: \"гамма\""));
    EXPECT_EQ(Body(log->Tree->currentItem()), QStringLiteral("[I] Gen: альфа два"));
}

// The keys of the page: Ctrl+F to the search field, F3 and Shift+F3 from
// there, Ctrl+C in the tree.
TEST_F(LogTools, KeysOfThePageSearchAndCopy) {
    // The current line is set to "прочее" (index 1). The first F3 then goes down to "key первый",
    // the next wraps to "key второй", and Shift+F3 steps back.
    log->MessageW(mcGeneral, mtInfo, "key первый");
    log->MessageW(mcGeneral, mtInfo, "прочее");
    log->MessageW(mcGeneral, mtInfo, "key второй");
    ShowActive();
    log->Tree->setFocus();
    log->Tree->setCurrentItem(log->Tree->topLevelItem(1));
    QTest::keyClick(log->Tree, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(log->Bar->FindEdit->hasFocus());
    QTest::keyClicks(log->Bar->FindEdit, QStringLiteral("KEY"));
    QTest::keyClick(log->Bar->FindEdit, Qt::Key_F3);
    EXPECT_EQ(Body(log->Tree->currentItem()), QStringLiteral("[I] Gen: key первый"));
    QTest::keyClick(log->Bar->FindEdit, Qt::Key_F3);
    EXPECT_EQ(Body(log->Tree->currentItem()), QStringLiteral("[I] Gen: key второй"));
    QTest::keyClick(log->Bar->FindEdit, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(Body(log->Tree->currentItem()), QStringLiteral("[I] Gen: key первый"));

    log->Tree->setFocus();
    // Ctrl+A then Ctrl+C copies all three lines, which split on newlines into three parts.
    QTest::keyClick(log->Tree, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(log->Tree, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().split('\n').size(), 3)
        << QApplication::clipboard()->text().toStdString();
}

TEST_F(LogTools, SaveAsTextWritesTheShownLinesWithTheirDateInUtf8) {
    // The SaveFile asker is replaced: it records the file types offered and returns answer as the
    // chosen path, and an empty answer stands for cancelling.
    zemtest::TTempFolder folder;
    const QString path = QString::fromStdString(folder / "журнал.txt");
    QString answer = path;
    QString offered; // the file types
    kiv::ui::Askers().SaveFile = [&](QWidget*, const QString&, const QString& filter) {
        offered = filter;
        return answer;
    };
    // The nested line goes under identifier 2, "вторая".
    log->AddLine(mtInfo, 1, "первая", 0);
    log->AddLine(mtWarning, 2, "вторая ü", 0);
    log->AddLine(mtInfo, 3, "вложенная", 2);
    const auto read = [&] {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QString::fromUtf8(file.readAll());
    };
    const QString stamp = QStringLiteral("\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}");

    log->SaveAction->trigger();
    EXPECT_EQ(offered, QString::fromUtf8(kiv::ui::TAskers::TextFilter));
    // Each line is written as its full date stamp and its text; the nested line is indented by two
    // more spaces and follows its parent. Reading the file back as UTF-8 must give the "ü" intact.
    const QRegularExpression whole(
        QStringLiteral("^%1 вторая ü\n%1   вложенная\n%1 первая\n$").arg(stamp));
    EXPECT_TRUE(whole.match(read()).hasMatch()) << read().toStdString();

    // With a filter on, only the shown lines reach the file.
    SetFilter(Any, Any, QStringLiteral("перв"));
    log->SaveAction->trigger();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^%1 первая\n$").arg(stamp)).match(read()).hasMatch())
        << read().toStdString();
    EXPECT_TRUE(RecordedErrors().empty());

    // Cancelled: the file stays as it was.
    answer.clear();
    ClearFilter();
    log->SaveAction->trigger();
    EXPECT_TRUE(read().endsWith(QStringLiteral(" первая\n")));
}

// The path lies inside a folder that does not exist, so writing fails. The one recorded error
// names the path, and the tree keeps its line.
TEST_F(LogTools, ASaveThatFailsIsSaidAndKeepsTheLines) {
    zemtest::TTempFolder folder;
    const std::string missing = folder / "нет такой папки/журнал.txt";
    kiv::ui::Askers().SaveFile = [&](QWidget*, const QString&, const QString&) {
        return QString::fromStdString(missing);
    };
    log->MessageW(mcGeneral, mtInfo, "строка");
    log->SaveAction->trigger();
    ASSERT_EQ(RecordedErrors().size(), 1u);
    EXPECT_TRUE(RecordedErrors()[0].contains(QString::fromStdString(missing)))
        << RecordedErrors()[0].toStdString();
    EXPECT_EQ(log->Tree->topLevelItemCount(), 1);
}

// Clearing inside a batch also drops the line the batch is holding, so nothing appears when the
// batch ends.
TEST_F(LogTools, ClearEmptiesThePageAndTheLinesWaitingInABatch) {
    AddKinds();
    {
        const TLogControl::TBatch batch(log.get());
        log->MessageW(mcGeneral, mtInfo, "ждёт");
        log->ClearAction->trigger();
    }
    EXPECT_EQ(log->Tree->topLevelItemCount(), 0);
    EXPECT_TRUE(log->Lines.empty());
    log->MessageW(mcGeneral, mtInfo, "после");
    EXPECT_EQ(Shown(), (QStringList{"[I] Gen: после"}));
}

TEST_F(LogTools, TaggedLinesAnswerActivation) {
    std::vector<TLogControl::TLineTag> activated;
    // OnActivate receives the tag of an activated line; an untagged line does not call it.
    log->OnActivate = [&](const TLogControl::TLineTag& tag) { activated.push_back(tag); };
    // The tag goes to the next line added on the window thread: here "отмеченная". The line from
    // the reporter thread, shown after processEvents, does not take it.
    log->TagNextLine({7, 12, 3});
    // A line from another thread does not take the tag.
    std::thread reporter([&] { log->AddLine(mtInfo, 0, "из потока", 0); });
    reporter.join();
    log->AddLine(mtInfo, 0, "отмеченная", 0);
    QCoreApplication::processEvents();
    log->AddLine(mtInfo, 0, "без метки", 0);
    {
        const TLogControl::TBatch batch(log.get());
        // Inside a batch, the tag goes to the batched line.
        log->TagNextLine({8, 20, 1});
        log->AddLine(mtInfo, 0, "пачкой с меткой", 0);
    }
    ShowActive();
    const auto find = [&](const char* body) {
        // Without the recursive flag, findItems looks only at top-level items, which is where all
        // these lines are. Exactly one must match.
        const auto items = log->Tree->findItems(QString::fromUtf8(body), Qt::MatchEndsWith);
        EXPECT_EQ(items.size(), 1);
        return items.value(0);
    };
    // As a double-click reaches the view: press, release, double-click, release.
    const auto doubleClick = [&](const char* body) {
        // The events go straight to the viewport at the item's centre, so no window-system timing
        // is involved. Press and double-click carry the left button as held; the releases carry
        // none.
        QWidget* viewport = log->Tree->viewport();
        const QPointF at = log->Tree->visualItemRect(find(body)).center();
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                        QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
            const bool down = type != QEvent::MouseButtonRelease;
            QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton,
                              down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(viewport, &event);
        }
    };
    // Double-clicking an untagged line, or the line that came from the other thread, calls
    // nothing.
    doubleClick("без метки");
    doubleClick("из потока");
    EXPECT_TRUE(activated.empty());
    doubleClick("отмеченная");
    log->Tree->setCurrentItem(find("пачкой с меткой"));
    log->Tree->setFocus();
    // Return on the current tagged line activates it as well, which is the second entry.
    QTest::keyClick(log->Tree, Qt::Key_Return);
    ASSERT_EQ(activated.size(), 2u);
    EXPECT_EQ(activated[0].Run, 7);
    EXPECT_EQ(activated[0].Line, 12);
    EXPECT_EQ(activated[0].Column, 3);
    EXPECT_EQ(activated[1].Run, 8);
    EXPECT_EQ(activated[1].Line, 20);
}

TEST_F(LogTools, SelectNewestSelectsTheTopLineTheFilterShows) {
    // On an empty tree there is nothing to select and the current item stays null.
    log->SelectNewest(); // none: nothing
    EXPECT_EQ(log->Tree->currentItem(), nullptr);
    log->MessageW(mcGeneral, mtInfo, "старая");
    log->MessageW(mcGeneral, mtInfo, "новая");
    log->Tree->setCurrentItem(log->Tree->topLevelItem(1));
    // Selecting the newest also clears the other selection, leaving only the top line selected.
    log->SelectNewest();
    EXPECT_EQ(log->Tree->currentItem(), log->Tree->topLevelItem(0));
    EXPECT_EQ(log->Tree->selectedItems(), QList<QTreeWidgetItem*>{log->Tree->topLevelItem(0)});

    log->Tree->setCurrentItem(log->Tree->topLevelItem(1));
    // With "новая" hidden by the filter, the newest shown line is "старая".
    SetFilter(Any, Any, QStringLiteral("стар"));
    log->SelectNewest();
    EXPECT_EQ(Body(log->Tree->currentItem()), QStringLiteral("[I] Gen: старая"));
}

TEST_F(LogTools, TheContextMenuHasItsItemsAndTheOwners) {
    int opened = 0;
    // ExtendMenu is called on each filling and appends after the built-in items; empty texts are
    // separators. Filling a fresh menu twice must give the same list both times.
    log->ExtendMenu = [&](QMenu& menu) {
        ++opened;
        menu.addAction(QStringLiteral("Перейти к строке"));
    };
    for (int time = 0; time < 2; ++time) {
        QMenu menu;
        log->FillMenu(menu);
        QStringList texts;
        for (const QAction* action : menu.actions())
            texts << action->text();
        EXPECT_EQ(texts, (QStringList{"Копировать", "Выделить всё", "", "Найти", "Найти далее", "",
                                      "Очистить", "Сохранить как текст…", "Перейти к строке"}));
    }
    EXPECT_EQ(opened, 2);
}

// The real window ------------------------------------------------------------------

class LogPages : public ::testing::Test {
protected:
    // Each test starts with no recorded errors and opens the main window at 800 by 600.
    void SetUp() override {
        RecordedErrors().clear();
        window = OpenMainWindow(QSize(800, 600));
    }
    // The default askers are restored after each test.
    void TearDown() override {
        CloseMainWindow(window);
        kiv::ui::Askers() = kiv::ui::DefaultAskers();
    }
    QStringList ShownMemoLines() const {
        QStringList lines;
        // As laid out: a hidden line takes no height.
        const QTextDocument* document = window->GreetingMemo->document();
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            if (document->documentLayout()->blockBoundingRect(block).height() > 0)
                lines << block.text();
        return lines;
    }

    THomeFolder home;
    TfmDeveloperZem* window = nullptr;
};

// The messages bar hides its type and category lists, so only the text filter and the search apply
// to the memo.
TEST_F(LogPages, MessagesAreNarrowedByTextAndSearched) {
    TLogFilterBar* bar = window->MessagesBar;
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->Types->isHidden());
    EXPECT_TRUE(bar->Categories->isHidden());
    window->GreetingMemo->AddLine("первая строка");
    window->GreetingMemo->AddLine("вторая строка");
    bar->FilterEdit->setText(QStringLiteral("СТРОКА"));
    bar->ApplyNow();
    // The filter ignores case. The memo's earlier line does not contain "строка" and stays hidden.
    EXPECT_EQ(ShownMemoLines(), (QStringList{"первая строка", "вторая строка"}));
    // The scrolling knows it too: the memo is as high as its shown lines.
    EXPECT_EQ(window->GreetingMemo->document()->documentLayout()->documentSize().height(), 2);
    // "третья" does not match and is hidden; the inserted line does match. The filter is reapplied
    // later, so the test polls for three shown lines.
    window->GreetingMemo->AddLine("третья");
    window->GreetingMemo->InsertLine(0, "нулевая строка");
    EXPECT_TRUE(WaitUntil([&] { return ShownMemoLines().size() == 3; }));
    EXPECT_EQ(ShownMemoLines(), (QStringList{"нулевая строка", "первая строка", "вторая строка"}));

    bar->FindEdit->setText(QStringLiteral("ВТОРАЯ"));
    bar->FindNext(false);
    // The search selects just the matched text, "вторая", in its own case.
    EXPECT_EQ(window->GreetingMemo->textCursor().selectedText(), QStringLiteral("вторая"));
    bar->FindEdit->setText(QStringLiteral("треть")); // hidden by the filter
    bar->FindNext(false);
    EXPECT_EQ(bar->Status->text(), QStringLiteral("Не найдено: \"треть\""));

    bar->FilterEdit->clear();
    // Five lines: the four added here and the one the memo already had.
    EXPECT_EQ(ShownMemoLines().size(), 5);
    EXPECT_EQ(window->GreetingMemo->LineCount(), 5);
}

// Ctrl+F is the log page's only while it has the focus; in a code tab it stays the editor's.
TEST_F(LogPages, FindKeysBelongToThePageWithTheFocus) {
    // The code editor's Ctrl+F must open its own find bar and leave the log bar's search field
    // without focus.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    window->BottomPages->setCurrentWidget(window->LogsPage);
    TZemCodeControl* tab = window->Documents->CodeTabs[0].get();
    tab->Memo->setFocus();
    QTest::keyClick(tab->Memo, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(tab->FindBar->FindEdit->hasFocus());
    EXPECT_FALSE(window->LogTreeControl->Bar->FindEdit->hasFocus());
    tab->FindBar->FindEdit->setText(QStringLiteral("<"));
    // The editor's cursor, after the search for "<", is kept so the next step can check that it
    // does not move.
    const QTextCursor found = tab->Memo->textCursor();

    window->LogTreeControl->Tree->setFocus();
    QTest::keyClick(window->LogTreeControl->Tree, Qt::Key_F3);
    EXPECT_EQ(tab->Memo->textCursor(), found) << "F3 of the log page moved the editor";
    window->LogTreeControl->Tree->setFocus();
    // Once the tree has the focus, Ctrl+F goes to the log page's search field.
    QTest::keyClick(window->LogTreeControl->Tree, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(window->LogTreeControl->Bar->FindEdit->hasFocus());
}

// A search right after typing in the filter goes round the lines the filter
// is about to show, without waiting for its pause.
TEST_F(LogTools, FindFirstAppliesAFilterStillInItsTypingPause) {
    // Typing "one" leaves the filter waiting out its pause, so both lines are still shown.
    // FindNext applies the waiting filter first and then searches among what it shows.
    log->MessageW(mcGeneral, mtInfo, "альфа one");
    log->MessageW(mcGeneral, mtInfo, "альфа two");
    ShowActive();
    TLogFilterBar* bar = log->Bar;
    QTest::keyClicks(bar->FilterEdit, QStringLiteral("one"));
    ASSERT_EQ(Shown().size(), 2) << "the pause is not over yet";
    bar->FindEdit->setText(QStringLiteral("альфа"));
    bar->FindNext(false);
    EXPECT_EQ(Shown(), QStringList{"[I] Gen: альфа one"});
    ASSERT_NE(log->Tree->currentItem(), nullptr);
    EXPECT_EQ(Body(log->Tree->currentItem()), QStringLiteral("[I] Gen: альфа one"));
}

} // namespace
