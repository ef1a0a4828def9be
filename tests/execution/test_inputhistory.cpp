#include "aiInputHistory.h"
#include "unXml3.h"
#include "unXmlDocument.h"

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

TEST(InputHistory, IsKeptInAConfigurationSection) {
    // Each section in a document of its own, as the window's configuration.
    std::vector<kiv::Ptr<IXMLDocument>> documents;
    auto sectionOf = [&documents](const std::string& xml) {
        documents.push_back(NewXMLDocument());
        documents.back()->LoadFromXml(xml);
        return documents.back()->DocumentElement()->FindElement("History");
    };

    const kiv::Ptr<IXMLNode> section = sectionOf("<Config><History/></Config>");
    TInputHistory written;
    for (const char* line : {"first", "two\tcolumns", "bell\x07", "last <&>"})
        written.Add(line);
    written.Save(section);
    // A control character has no place in the file: the rest close up.
    TInputHistory read;
    read.Load(section);
    EXPECT_EQ(read.Lines(), (std::vector<std::string>{"first", "two\tcolumns", "last <&>"}));
    EXPECT_EQ(read.Older(""), "last <&>");

    // A hand-edited section: more counted than there are and an empty line
    // give what reads as lines; a count past the limit takes Limit of them.
    read.Load(sectionOf("<Config><History><Count>5</Count><Line0>a</Line0><Line1/>"
                        "<Line3>d</Line3></History></Config>"));
    EXPECT_EQ(read.Lines(), (std::vector<std::string>{"a", "d"}));
    const kiv::Ptr<IXMLNode> many = sectionOf("<Config><History/></Config>");
    const std::vector<std::string> lines = Numbered(150);
    for (std::size_t i = 0; i < lines.size(); ++i)
        TKivXmlNode::WriteString(many, "Line" + std::to_string(i), lines[i]);
    TKivXmlNode::WriteInteger(many, "Count", 150);
    read.Load(many);
    EXPECT_EQ(read.Lines(), Numbered(100));

    // No section: nothing kept, nothing written.
    read.Load({});
    EXPECT_TRUE(read.Lines().empty());
    written.Save({});
}
