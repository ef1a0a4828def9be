#include "aiInputHistory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Numbered(int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i)
        lines.push_back("line " + std::to_string(i));
    return lines;
}

} // namespace

TEST(InputHistory, UpAndDownWalkTheLinesAndGiveTheDraftBack) {
    TInputHistory history;
    EXPECT_FALSE(history.Older("typed"));
    history.Add("first");
    history.Add("second");
    EXPECT_EQ(history.Older("draft"), "second");
    EXPECT_EQ(history.Older("ignored"), "first");
    EXPECT_FALSE(history.Older("ignored")); // the oldest stays shown
    EXPECT_EQ(history.Newer(), "second");
    EXPECT_EQ(history.Newer(), "draft");
    EXPECT_FALSE(history.Newer()); // not browsing any more
    // A new line starts browsing again from the newest.
    EXPECT_EQ(history.Older(""), "second");
    history.Add("third");
    EXPECT_EQ(history.Older(""), "third");
}

TEST(InputHistory, KeepsTheNewestHundredAndNoRepeatInARow) {
    TInputHistory history;
    for (const std::string& line : Numbered(150))
        history.Add(line);
    history.Add("line 149");
    ASSERT_EQ(history.Lines().size(), TInputHistory::Limit);
    EXPECT_EQ(history.Lines().front(), "line 50");
    EXPECT_EQ(history.Lines().back(), "line 149");

    history.SetLines(Numbered(120));
    ASSERT_EQ(history.Lines().size(), TInputHistory::Limit);
    EXPECT_EQ(history.Lines().front(), "line 20");
    EXPECT_EQ(history.Older(""), "line 119");
}
