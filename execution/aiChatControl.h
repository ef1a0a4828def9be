#pragma once

// The chat responder behind the "Chat" page, without any display.
//
// A console page (an output memo above a one-line input) hands every submitted
// line to a line handler together with the page itself, seen through
// IConsolePage. The responder echoes the line at the top of the output and
// appends one canned phrase at the bottom: a greeting when the line contains
// "привет", otherwise a reply drawn from a fixed table. It understands nothing
// else of the line and keeps no state beyond the process-wide generator seed.

#include "unKivGlobals.h" // the generator the responder draws from

#include <cstdint>
#include <string>
#include <string_view>

// The page a line handler writes to. The user interface implements it over its
// memos; tests implement it over a list of lines.
class IConsolePage {
public:
    // The panel's own line step: runs the panel's line callback and inserts text
    // as the first line of the output. Answers the callback's result, -1 when the
    // panel has none.
    virtual int EchoLine(const std::string& text, std::int32_t value) = 0;
    // Appends text as the last line of the output.
    virtual void AppendLine(const std::string& text) = 0;

protected:
    ~IConsolePage() = default;
};

class TAIChatResponder {
public:
    static constexpr std::string_view EchoPrefix = "--> ";
    static constexpr std::string_view ReplyPrefix = "<-- ";
    static constexpr std::string_view EmptyLineAnswer = "AI: Что ты мне пустые строки пишешь.";
    static constexpr std::string_view GreetingKey = "привет";
    static constexpr int GreetingCount = 6;
    static constexpr int ReplyCount = 68;

    // The greeting of a value 0..5; an empty text outside that range.
    static std::string_view Greeting(int value);
    // The reply of a value; every value outside 1..67 gives the reply of 0.
    static std::string_view Reply(int value);

    // Handles one submitted line: echoes "--> " + text through the page's own
    // line step, then appends the answer. An empty line is answered with
    // EmptyLineAnswer and draws nothing; any other line draws exactly once.
    // Answers the result of the echo step.
    static int ProcessLine(IConsolePage& page, const std::string& text, std::int32_t value);
};
