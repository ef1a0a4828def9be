// The chat responder: its tables, the shared generator and the page it writes to.

#include "aiChatControl.h"

#include "Golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <set>
#include <string>
#include <vector>

namespace {

// A console page over a list of lines: echoes go on top, answers at the bottom.
struct TFakePage : IConsolePage {
    // Holds the page from top to bottom: EchoLine pushes at the front and AppendLine appends at
    // the back.
    std::deque<std::string> lines;
    // EchoLine returns this value. ProcessLine hands it back to its caller, as
    // EchoesStackOnTopAndAnswersBelow checks with 7.
    int echoResult = -1;
    // Collects the value passed with each echo, in call order.
    std::vector<std::int32_t> echoValues;

    int EchoLine(const std::string& text, std::int32_t value) override {
        lines.push_front(text);
        echoValues.push_back(value);
        return echoResult;
    }
    void AppendLine(const std::string& text) override { lines.push_back(text); }
};

// Every test starts as a fresh run of the program does.
class ChatResponder : public ::testing::Test {
protected:
    // RandSeed is the shared generator's state, reached by reference. Zeroing it gives every test
    // the same draws, whatever earlier tests in this process drew.
    void SetUp() override { kiv::RandSeed() = 0; }

    // The echo goes to the front, so back() is the answer to the line just processed.
    std::string Answer(const std::string& line) {
        TAIChatResponder::ProcessLine(page, line, -1);
        return page.lines.back();
    }

    TFakePage page;
};

// The fixture sets the seed itself, so it cannot see where a run really starts:
// this one asks a new process, which has done nothing before its first line.
TEST(ChatResponderFreshProcess, FirstReplyComesFromTheGeneratorsStartValue) {
    // The threadsafe style runs the test binary again for the child. The child therefore starts
    // with its statics at their initial values instead of inheriting this process's generator
    // state.
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // re-executes: fresh statics
    EXPECT_EXIT(
        {
            TFakePage page;
            TAIChatResponder::ProcessLine(page, "как дела", -1);
            std::_Exit(page.lines.back() == "<-- Надо подумать над этим..." ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A line with no greeting key draws from the reply table. These ten replies pin down the
// generator's sequence from seed 0, each with the "<-- " prefix the responder adds.
TEST_F(ChatResponder, FirstTenRepliesOfAFreshRun) {
    const char* expected[] = {
        "Надо подумать над этим...",
        "%u! Не валяй дуpака!",
        "Пеpеменим темy.А какие мyзыкальные гpyппы ты слyшаешь?",
        "Интересно.",
        "Чего еще скажешь.",
        "Конечно.",
        "Сколько вРемя а то спать поРа!",
        "С тобой интересно разговаривать.",
        "Hy скажешь тоже...",
        "Ага...",
    };
    for (const char* reply : expected)
        EXPECT_EQ(Answer("как дела"), std::string("<-- ") + reply);
}

TEST_F(ChatResponder, FirstTenGreetingsOfAFreshRun) {
    // These are the greeting indices drawn from the same seed-0 sequence, looked up through
    // Greeting rather than written out.
    const int values[] = {0, 0, 5, 1, 1, 4, 1, 0, 2, 2};
    for (int value : values)
        EXPECT_EQ(Answer("привет"), "<-- " + std::string(TAIChatResponder::Greeting(value)));
}

TEST_F(ChatResponder, GreetingsAndRepliesDrawFromOneSequence) {
    EXPECT_EQ(Answer("привет"), "<-- Здоровеньки");
    // The greeting used the first draw, so this line gets the second reply of the fresh-run list,
    // not the first. Both tables share one generator.
    EXPECT_EQ(Answer("что нового"), "<-- %u! Не валяй дуpака!");
}

TEST_F(ChatResponder, GreetingKeyIsFoundInAnyLetterCaseAsASubstring) {
    struct Row {
        const char* line;
        bool greeting;
    };
    const Row rows[] = {
        {"привет", true},           {"ПРИВЕТ, МИР", true}, // Cyrillic capitals fold
        {"Приветствую тебя", true},                        // a longer word that begins with the key
        {"ну, привет", true},       {"при вет", false},    // split by a blank
        {"privet", false},          {"Пока", false},
    };
    for (const Row& row : rows) {
        // Each row resets the seed, so every row makes the first draw: a greeting gives
        // Greeting(0), and anything else gives the first reply.
        kiv::RandSeed() = 0;
        const std::string expected =
            row.greeting ? "<-- Здоровеньки" : "<-- Надо подумать над этим...";
        EXPECT_EQ(Answer(row.line), expected) << row.line;
    }
}

TEST_F(ChatResponder, EchoesStackOnTopAndAnswersBelow) {
    // ProcessLine returns whatever EchoLine returned, both for value 42 and for -1.
    page.echoResult = 7;
    EXPECT_EQ(TAIChatResponder::ProcessLine(page, "first", 42), 7);
    EXPECT_EQ(TAIChatResponder::ProcessLine(page, "second", -1), 7);
    const std::deque<std::string> expected = {
        "--> second", "--> first", "<-- Надо подумать над этим...", "<-- %u! Не валяй дуpака!"};
    EXPECT_EQ(page.lines, expected);
    EXPECT_EQ(page.echoValues, (std::vector<std::int32_t>{42, -1}));
}

TEST_F(ChatResponder, EmptyLineGetsItsOwnAnswerAndDrawsNothing) {
    TAIChatResponder::ProcessLine(page, "", -1);
    // An empty line is echoed as the bare prefix and answered with an "AI: " line instead of "<--
    // ". The seed stays 0, so the next line still gets the first reply.
    const std::deque<std::string> expected = {"--> ", "AI: Что ты мне пустые строки пишешь."};
    EXPECT_EQ(page.lines, expected);
    EXPECT_EQ(kiv::RandSeed(), 0u);
    EXPECT_EQ(Answer("дальше"), "<-- Надо подумать над этим...");
}

TEST(ChatTables, RepliesKeepTheirLatinLookAlikes) {
    // The Latin letters each phrase holds (the marks %u and %l included).
    const std::pair<int, std::string> rows[] = {
        {2, "pu"},  {7, "p"},    {8, "Hy"},   {9, "l"},   {10, "y"},  {12, "y"}, {19, "p"},
        {20, "pu"}, {22, "Apy"}, {23, "Hpy"}, {24, "py"}, {25, "Hy"}, {36, "l"}, {37, "He"},
        {38, "p"},  {39, "l"},   {40, "l"},   {43, "py"}, {52, "py"}, {54, "p"}, {55, "p"},
        {57, "p"},  {58, "py"},  {59, "H"},   {62, "AT"},
    };
    std::set<int> withLatin;
    for (const auto& [value, letters] : rows) {
        std::set<char> found;
        for (char c : TAIChatResponder::Reply(value))
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
                found.insert(c);
        EXPECT_EQ(std::string(found.begin(), found.end()), letters) << "reply " << value;
        withLatin.insert(value);
    }
    // Every reply not listed above must contain no ASCII letter at all.
    for (int value = 0; value < TAIChatResponder::ReplyCount; ++value) {
        if (withLatin.count(value))
            continue;
        for (char c : TAIChatResponder::Reply(value))
            EXPECT_FALSE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) << "reply " << value;
    }
}

TEST(ChatTables, TablesMatchTheirGoldenCopies) {
    struct Table {
        const char* golden;
        int count;
        std::string_view (*phrase)(int);
    };
    const Table tables[] = {
        {"chat_greetings.txt", TAIChatResponder::GreetingCount, &TAIChatResponder::Greeting},
        {"chat_replies.txt", TAIChatResponder::ReplyCount, &TAIChatResponder::Reply},
    };
    for (const Table& table : tables) {
        SCOPED_TRACE(table.golden);
        std::vector<std::string> phrases;
        for (int value = 0; value < table.count; ++value)
            phrases.emplace_back(table.phrase(value));
        // Each table is compared as a whole against its golden file, one phrase per line, so an
        // added, removed or reordered phrase fails.
        EXPECT_EQ(phrases, zemtest::ReadGoldenLines(table.golden));
    }
}

TEST(ChatTables, ValuesOutsideTheTablesFallBack) {
    // Reply maps -1 to the same text as 0, and 68 to the first reply's text. Greeting(6), by
    // contrast, gives an empty phrase.
    EXPECT_EQ(TAIChatResponder::Reply(-1), TAIChatResponder::Reply(0));
    EXPECT_EQ(TAIChatResponder::Reply(68), "Надо подумать над этим...");
    EXPECT_EQ(TAIChatResponder::Reply(31), TAIChatResponder::Reply(45));
    EXPECT_EQ(TAIChatResponder::Greeting(4), "Давно не виделить");
    EXPECT_EQ(TAIChatResponder::Greeting(6), "");
}

} // namespace
