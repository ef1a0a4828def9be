/*
 * Tests ParseCommandLine against a fixed table in which --address and -platform take values and
 * --quiet is a flag. The result keeps options in order with their values, plus arguments, help and
 * version marks and an error text. A switch predicate, IsFamilySwitch by default, drops certain
 * single-dash or slash words in any case. The parse stops at the first help, version or error. Has
 * and Value read the last given value, and VersionText formats the version line.
 */
#include "unCommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kiv;

namespace {

// An entry given only a name is a flag: "--quiet=1" is refused with "takes no value".
constexpr TCommandOption Options[] = {{"--address", true}, {"-platform", true}, {"--quiet"}};

TCommandLine Parse(std::vector<const char*> words, TSwitchPredicate isSwitch = IsFamilySwitch) {
    // A program name goes first so the test words sit where real arguments would.
    words.insert(words.begin(), "prog");
    return ParseCommandLine(static_cast<int>(words.size()), words.data(), Options, isSwitch);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Words = std::vector<std::string>;

TEST(CommandLine, SplitsOptionsSwitchesAndArguments) {
    struct Row {
        const char* name;
        std::vector<const char*> words;
        Pairs options;
        Words arguments;
    };
    // Cases traced: "--address=x=y" splits at the first '=' and gives "x=y". "-INSTALL", "/debug"
    // and "-Teach" are dropped as switches, but "/tmp/a.zem" and "/INSTALLER" stay as arguments.
    // After "--" every word is an argument. A value is taken from the next word even when it
    // starts with a dash.
    const Row rows[] = {
        {"empty", {}, {}, {}},
        {"value as next word",
         {"--address", "unix:path=/b", "a.zem"},
         {{"--address", "unix:path=/b"}},
         {"a.zem"}},
        {"value after equals", {"--address=x=y"}, {{"--address", "x=y"}}, {}},
        {"empty value after equals", {"--address="}, {{"--address", ""}}, {}},
        {"single-dash option with value",
         {"-platform", "offscreen"},
         {{"-platform", "offscreen"}},
         {}},
        {"flag", {"--quiet", "b"}, {{"--quiet", ""}}, {"b"}},
        {"family switches in any case and form", {"-INSTALL", "/debug", "-Teach", "x"}, {}, {"x"}},
        {"a path is an argument", {"/tmp/a.zem", "/INSTALLER"}, {}, {"/tmp/a.zem", "/INSTALLER"}},
        {"dash alone is an argument", {"-"}, {}, {"-"}},
        {"after -- everything is an argument",
         {"--", "--help", "-INSTALL", "-x"},
         {},
         {"--help", "-INSTALL", "-x"}},
        {"a value may begin with a dash", {"--address", "--help"}, {{"--address", "--help"}}, {}},
    };
    for (const Row& row : rows) {
        const TCommandLine line = Parse(row.words);
        EXPECT_EQ(line.Error, "") << row.name;
        EXPECT_FALSE(line.Help || line.Version) << row.name;
        EXPECT_EQ(line.Options, row.options) << row.name;
        EXPECT_EQ(line.Arguments, row.arguments) << row.name;
    }
}

TEST(CommandLine, HelpVersionAndErrorsEndTheParseWhereTheyStand) {
    struct Row {
        const char* name;
        std::vector<const char*> words;
        bool help;
        bool version;
        std::string error;
        TSwitchPredicate isSwitch = IsFamilySwitch;
    };
    // The first deciding word wins. "--help" before "--bogus" gives help and no error, while
    // "--bogus" before "--help" gives only the error. "--platform" is unknown because the table
    // spells it with one dash. With a null predicate, "-INSTALL" is an unknown option.
    const Row rows[] = {
        {"--help", {"a", "--help", "--bogus"}, true, false, ""},
        {"-h", {"-h"}, true, false, ""},
        {"--version", {"--version", "--help"}, false, true, ""},
        {"-V", {"-V"}, false, true, ""},
        {"unknown long option", {"--bogus", "--help"}, false, false, "unknown option \"--bogus\""},
        {"unknown option with a value", {"--bogus=1"}, false, false, "unknown option \"--bogus\""},
        {"unknown short option", {"-x"}, false, false, "unknown option \"-x\""},
        {"GNU spelling of a Qt option",
         {"--platform=x"},
         false,
         false,
         "unknown option \"--platform\""},
        {"missing value", {"--address"}, false, false, "option \"--address\" needs a value"},
        {"value for a flag", {"--quiet=1"}, false, false, "option \"--quiet\" takes no value"},
        {"no switches without the predicate",
         {"-INSTALL"},
         false,
         false,
         "unknown option \"-INSTALL\"",
         nullptr},
    };
    for (const Row& row : rows) {
        const TCommandLine line = Parse(row.words, row.isSwitch);
        EXPECT_EQ(line.Help, row.help) << row.name;
        EXPECT_EQ(line.Version, row.version) << row.name;
        EXPECT_EQ(line.Error, row.error) << row.name;
    }
}

TEST(CommandLine, TheLastValueOfARepeatedOptionCounts) {
    // Both spellings set the same option, and the later "b" replaces "a".
    const TCommandLine line = Parse({"--address", "a", "--address=b"});
    EXPECT_TRUE(line.Has("--address"));
    EXPECT_EQ(line.Value("--address"), "b");
    EXPECT_FALSE(line.Has("--quiet"));
    EXPECT_EQ(line.Value("--quiet"), std::nullopt);
}

// Without FileVersion the version shows as "unknown". Product name and version are added in
// parentheses once they are set.
TEST(CommandLine, VersionTextNamesTheProgramAndTheBlock) {
    TFileVersionInfo info;
    EXPECT_EQ(VersionText("zem-run", info), "zem-run unknown");
    info.FileVersion = "0.0.1.2";
    EXPECT_EQ(VersionText("zem-run", info), "zem-run 0.0.1.2");
    info.ProductName = "Zem Developer";
    info.ProductVersion = "0.1.6.0";
    EXPECT_EQ(VersionText("zem-run", info), "zem-run 0.0.1.2 (Zem Developer 0.1.6.0)");
}

} // namespace
