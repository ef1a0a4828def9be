#pragma once

// The commands console behind the commands page, without any display. Each
// submitted line is meant as one XML element: the console echoes the line at
// the top of the output, reads it with the program's own forgiving XML reader
// and appends the element's name and text at the bottom. An element named "do"
// (letter case matters) is acknowledged with "DO!"; nothing is executed.

#include "aiChatControl.h"

#include <cstdint>
#include <string>
#include <string_view>

class TAICommandsConsole {
public:
    static constexpr std::string_view NodeNamePrefix = "NodeName=";
    static constexpr std::string_view NodeValuePrefix = "NodeValue=";
    static constexpr std::string_view CommandDo = "do";
    static constexpr std::string_view DoAnswer = "DO!";

    // Handles one submitted line: echoes it unchanged through the page's own
    // line step, then appends "NodeName=" + name, "NodeValue=" + text and, for
    // "do", "DO!". A malformed line prints whatever the reader left in the node;
    // nothing is reported. Answers the result of the echo step.
    static int ProcessLine(IConsolePage& page, const std::string& text, std::int32_t value);
};
