/*
 * Drives kiv::Format through a table of formats, each either filled or expected to raise
 * EKivError, then feeds it every prefix of a busy format and compares TryFormat with FormatOrKeep.
 * Together the rows fix the directive syntax: an optional index with ':', '-' for left alignment,
 * width and precision counted in characters, and the kinds s, d, u and x; anything else raises.
 */
#include "unFormat.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using kiv::FormatArgs;

namespace {

struct FormatCase {
    const char* name;
    const char* format;
    FormatArgs args;
    const char* expected; // nullptr: the format must raise
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, FillsOrRaises) {
    const FormatCase& c = GetParam();
    if (c.expected) {
        EXPECT_EQ(kiv::Format(c.format, c.args), c.expected);
    } else {
        EXPECT_THROW(kiv::Format(c.format, c.args), kiv::EKivError);
    }
}

// Width and precision count characters, so the four-byte "яя" gets three spaces; %u shows −1 as
// 4294967295, its 32-bit unsigned form; a precision on %d pads the digits after the sign.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatTest,
    ::testing::Values(FormatCase{"Plain", "Рад видеть тебя здесь.", {}, "Рад видеть тебя здесь."},
                      FormatCase{"TextAndNumber", "\"%s\" - %d", {"a", 7}, "\"a\" - 7"},
                      FormatCase{"Negative", "%d", {-2147483648LL}, "-2147483648"},
                      FormatCase{"Int64Min", "%d", {INT64_MIN}, "-9223372036854775808"},
                      FormatCase{"Percent", "100%%", {}, "100%"},
                      FormatCase{"SurplusIgnored", "%s", {"x", "y", 3}, "x"},
                      FormatCase{"Index", "%1:s %0:s", {"a", "b"}, "b a"},
                      FormatCase{"WidthCountsCharacters", "[%5s]", {"яя"}, "[   яя]"},
                      FormatCase{"LeftAligned", "[%-4d]", {12}, "[12  ]"},
                      FormatCase{"PrecisionCutsText", "%.2s", {"абв"}, "аб"},
                      FormatCase{"PrecisionPadsDigits", "%.4d", {-7}, "-0007"},
                      FormatCase{"Hex", "%x", {255}, "FF"},
                      FormatCase{"Unsigned", "%u", {-1}, "4294967295"},
                      FormatCase{"MissingArgument", "%s %s", {"a"}, nullptr},
                      FormatCase{"NoArguments", "%d", {}, nullptr},
                      FormatCase{"TextForNumber", "%d", {"12"}, nullptr},
                      FormatCase{"NumberForText", "%s", {12}, nullptr},
                      FormatCase{"TrailingPercent", "50%", {}, nullptr},
                      FormatCase{"UnknownDirective", "%q", {1}, nullptr},
                      FormatCase{"IndexPastEnd", "%5:s", {"a"}, nullptr},
                      FormatCase{"HugeWidth", "%999999999s", {"a"}, nullptr},
                      FormatCase{"FloatDirective", "%f", {1}, nullptr}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

TEST(Format, HostileFormatsNeverReadPastArguments) {
    // Every prefix of a busy format either fills or raises: never crashes.
    const std::string format = "%-12.3s|%0:d|%%|%2:x|%.9u|%s";
    const FormatArgs args = {"abc", 5};
    for (std::size_t n = 0; n <= format.size(); ++n) {
        try {
            (void)kiv::Format(format.substr(0, n), args);
        } catch (const kiv::EKivError& e) {
            EXPECT_NE(std::string(e.what()).find("invalid or incompatible"), std::string::npos);
        }
    }
}

TEST(Format, TryFormatAndFormatOrKeep) {
    struct Case {
        const char* name;
        const char* format;
        FormatArgs args;
        std::optional<std::string> filled; // nothing: the format does not match
    };
    const Case cases[] = {
        {"filled", "\"%s\" - %d", {"a", 7}, "\"a\" - 7"},
        {"escaped percent", "50 %% done", {}, "50 % done"},
        {"missing argument", "%s и %s", {"a"}, std::nullopt},
        {"wrong kind", "%d", {"x"}, std::nullopt},
        {"trailing percent kept raw, not halved", "100%% of 50%", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kiv::TryFormat(c.format, c.args), c.filled);
        // FormatOrKeep hands back the format unchanged when it does not match, so the "%%" in the
        // last row is not halved.
        EXPECT_EQ(kiv::FormatOrKeep(c.format, c.args), c.filled.value_or(c.format));
    }
}

} // namespace
