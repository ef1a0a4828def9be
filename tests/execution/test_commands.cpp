// The commands console: each line read as one XML element by the own reader.

#include "aiCommandsControl.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

struct TFakePage : IConsolePage {
    std::deque<std::string> lines;
    int EchoLine(const std::string& text, std::int32_t) override {
        lines.push_front(text);
        return -1;
    }
    void AppendLine(const std::string& text) override { lines.push_back(text); }
};

struct CommandCase {
    const char* name;
    const char* line;
    // The lines ProcessLine appends after the echo, in the order it appends them.
    std::vector<std::string> answer; // the lines below the echo
};

class CommandsConsole : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandsConsole, PrintsNameAndTextAndAcknowledgesDo) {
    TFakePage page;
    EXPECT_EQ(TAICommandsConsole::ProcessLine(page, GetParam().line, -1), -1);
    std::deque<std::string> expected(GetParam().answer.begin(), GetParam().answer.end());
    // Unlike the chat page, the echo carries no "--> " prefix.
    expected.push_front(GetParam().line); // echoed unchanged, without a prefix
    EXPECT_EQ(page.lines, expected);
}

// Only a lowercase "do" element earns "DO!". Plain text reads as a text node with its entities
// decoded. An unclosed tag and an empty line both give an empty name and value, and a self-closing
// element with an attribute gives its name but no value.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandsConsole,
    ::testing::Values(
        CommandCase{"DoWithText", "<do>run</do>", {"NodeName=do", "NodeValue=run", "DO!"}},
        CommandCase{"SelfClosingDo", "<do/>", {"NodeName=do", "NodeValue=", "DO!"}},
        CommandCase{"CapitalDo", "<Do>x</Do>", {"NodeName=Do", "NodeValue=x"}},
        CommandCase{"PlainText", "просто текст", {"NodeName=", "NodeValue=просто текст"}},
        CommandCase{"PlainTextUnescaped", "a &lt; b", {"NodeName=", "NodeValue=a < b"}},
        CommandCase{"MissingClosingBracket", "<do run", {"NodeName=", "NodeValue="}},
        CommandCase{
            "SelfClosingWithAttribute", "<call method=\"x\"/>", {"NodeName=call", "NodeValue="}},
        CommandCase{"Empty", "", {"NodeName=", "NodeValue="}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandsConsoleOrder, EchoesOnTopAnswersBelow) {
    TFakePage page;
    TAICommandsConsole::ProcessLine(page, "<do>a</do>", -1);
    TAICommandsConsole::ProcessLine(page, "<x>b</x>", -1);
    // Both echoes sit on top, newest first, and the answers follow in the order the lines were
    // processed.
    const std::deque<std::string> expected = {
        "<x>b</x>", "<do>a</do>", "NodeName=do", "NodeValue=a", "DO!", "NodeName=x", "NodeValue=b"};
    EXPECT_EQ(page.lines, expected);
}

} // namespace
