// The log tree view: newest line on top, the line's prefix, nesting by
// identifier and the cap on the number of lines.

#include "uiTestSupport.h"

#include "unLogControl.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTest>
#include <QTime>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

class LogTree : public ::testing::Test {
protected:
    void SetUp() override {
        log = kiv::Make<TLogControl>(sheet.get());
        ASSERT_TRUE(log->Initialize().get());
        ASSERT_NE(log->Tree, nullptr);
    }
    QString Top(int index = 0) const { return log->Tree->topLevelItem(index)->text(0); }

    std::unique_ptr<QWidget> sheet = std::make_unique<QWidget>();
    kiv::Ptr<TLogControl> log;
};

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
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QTime before = QTime::currentTime();
        log->MessageW(mcGeneral, mtInfo, "сейчас");
        const QTime after = QTime::currentTime();
        if (before.minute() != after.minute())
            continue;
        EXPECT_EQ(Top().section(QLatin1Char(':'), 0, 0).toInt(), before.minute())
            << Top().toStdString();
        return;
    }
    FAIL() << "every attempt straddled a minute's turn";
}

TEST_F(LogTree, TextsThatAreNoFormatAndUnknownCodesAreShownAsTheyCome) {
    log->PutMessage(3, 3, "100% готово").get();
    EXPECT_TRUE(Top().endsWith(QStringLiteral(" [N] Non: 100% готово"))) << Top().toStdString();
    log->MessageW(mcGeneral, mtWarning, "%s и %s", {"одно"});
    EXPECT_TRUE(Top().endsWith(QStringLiteral(" [W] Gen: %s и %s"))) << Top().toStdString();
}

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

TEST_F(LogTree, LinesFromAnotherThreadArriveOnTheWindowThread) {
    std::thread reporter([&] { log->PutMessage(4, 4, "из потока").get(); });
    reporter.join();
    EXPECT_EQ(log->Tree->topLevelItemCount(), 0);
    QCoreApplication::processEvents();
    ASSERT_EQ(log->Tree->topLevelItemCount(), 1);
    EXPECT_TRUE(Top().endsWith(QStringLiteral("из потока")));
}

TEST_F(LogTree, MessagesAfterThePageIsGoneAreDropped) {
    sheet.reset();
    EXPECT_EQ(log->PutMessage(4, 4, "поздно").get(), 1);
    EXPECT_EQ(log->AddLine(mtInfo, 0, "поздно", 0), nullptr);
}

} // namespace
