// The tasks service's list as the Tasks page reads it: the <tasks> text into
// rows, and what the state and time columns say.

#include "zemTaskList.h"

#include "ScopedEnv.h"
#include "unKivTypes.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

// Attribute values are kept as written even when they are not times. Entities in the text are
// decoded, and an empty <text/> gives an empty string.
TEST(TaskListPage, ReadsEveryStateTextAndResultAsWritten) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<tasks total=\"12\">"
        "<task id=\"7\" state=\"waiting\" added=\"2026-12-17T12:30:05Z\"><text>a &lt;b&gt; &amp; "
        "\"c\"\nвторая строка</text></task>"
        "<task id=\"8\" state=\"taken\" agent=\"zem-agent\" added=\"2026-12-17T12:30:06Z\" "
        "taken=\"2026-12-17T12:31:00Z\"><text>взято</text></task>"
        "<task id=\"9\" state=\"done\" agent=\"a.b_c-1\" added=\"x\" taken=\"y\" "
        "ended=\"2026-12-17T12:32:00Z\"><text>t</text><result>готово</result></task>"
        "<task id=\"10\" state=\"failed\" agent=\"a\"><text/><result>not a program file: "
        "t</result></task>"
        "<task id=\"11\" state=\"archived\"><text>later states</text></task>"
        "</tasks>";
    const TZemTaskPage page = ParseTaskPage(xml);
    // Total comes from the attribute, not from the row count: 12 against 5 rows.
    EXPECT_EQ(page.Total, 12);
    ASSERT_EQ(page.Rows.size(), 5u);
    EXPECT_EQ(page.Rows[0].Id, 7);
    EXPECT_EQ(page.Rows[0].Text, "a <b> & \"c\"\nвторая строка");
    EXPECT_EQ(page.Rows[0].Added, "2026-12-17T12:30:05Z");
    EXPECT_EQ(page.Rows[2].Result, "готово");
    EXPECT_EQ(page.Rows[2].Ended, "2026-12-17T12:32:00Z");
    EXPECT_EQ(page.Rows[3].Text, "");

    struct Case {
        std::size_t row;
        TZemTaskState state;
        const char* text;
    };
    // A taken task names its agent, and an unrecognised state shows its attribute text as it
    // stands.
    const Case cases[] = {
        {0, TZemTaskState::Waiting, "waiting"},  {1, TZemTaskState::Taken, "taken by zem-agent"},
        {2, TZemTaskState::Done, "done"},        {3, TZemTaskState::Failed, "failed"},
        {4, TZemTaskState::Unknown, "archived"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(page.Rows[c.row].State, c.state) << c.text;
        EXPECT_EQ(TaskStateText(page.Rows[c.row]), c.text);
    }
}

TEST(TaskListPage, RefusesWhatIsNoTaskList) {
    // Empty input, non-XML, another root, a missing total, a non-numeric or missing id, and
    // cut-off XML must each throw.
    const char* const bad[] = {
        "",
        "not xml",
        "<other total=\"1\"/>",
        "<tasks/>",
        "<tasks total=\"1\"><task id=\"seven\" state=\"waiting\"/></tasks>",
        "<tasks total=\"1\"><task state=\"waiting\"/></tasks>",
        "<tasks total=\"1\"><task id=\"1\"",
    };
    for (const char* xml : bad)
        EXPECT_THROW(ParseTaskPage(xml), kiv::EKivError) << xml;
    // A total of zero with no rows is a valid page.
    EXPECT_TRUE(ParseTaskPage("<tasks total=\"0\"/>").Rows.empty());
}

TEST(TaskListPage, TimesShowInLocalTime) {
    zemtest::TScopedEnv zone("TZ", "XYZ-3"); // three hours east of UTC
    ::tzset();
    // 22:30:05 UTC plus three hours rolls over into the next day.
    EXPECT_EQ(TaskTimeText("2026-12-17T22:30:05Z"), "2026-12-18 01:30:05");
    // Fractions of a second are dropped.
    EXPECT_EQ(TaskTimeText("2026-12-17T22:30:05.250Z"), "2026-12-18 01:30:05");
    // Empty stays empty, and anything not in the service's form is shown unchanged.
    EXPECT_EQ(TaskTimeText(""), "");
    EXPECT_EQ(TaskTimeText("yesterday"), "yesterday");
    EXPECT_EQ(TaskTimeText("2026-12-17 22:30:05"), "2026-12-17 22:30:05")
        << "not the service's form";
}

} // namespace
