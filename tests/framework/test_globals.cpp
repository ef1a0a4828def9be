/*
 * Checks the fixed text and code tables of the globals and the helpers around them: conversions
 * between enums and numeric codes, command-line switch lookup, the executable path and host name,
 * folder creation, file copying and the random generator. SetArgs builds an argv from strings and
 * passes it to SetCommandLine, whose state the switch test changes and resets at its end. File
 * tests work inside a TTempFolder.
 */
#include "unKivGlobals.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

using namespace kiv;
using zemtest::ReadFile;
using zemtest::TTempFolder;
using zemtest::WriteFile;
namespace fs = std::filesystem;

namespace {

// Builds a null-terminated argv whose entries point into args, shaped like the one main receives;
// the count excludes the null.
void SetArgs(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    SetCommandLine(static_cast<int>(args.size()), argv.data());
}

} // namespace

TEST(Globals, CategoryTables) {
    EXPECT_EQ(CategoryNamesRu[0], "все");
    EXPECT_EQ(CategoryNamesRu[4], "база данных");
    EXPECT_EQ(CategoryNamesRu[9], "пользователь");
    EXPECT_EQ(CategoryNamesEn[6], "equipment");
    EXPECT_EQ(CategoryNamesEn[4], "database ");
    // Each English category name is padded to nine characters, hence the trailing space in
    // "database ".
    for (auto text : CategoryNamesEn)
        EXPECT_EQ(text.size(), 9u) << text;
    EXPECT_EQ(CategoryAbbreviations[4], "DB");
    EXPECT_EQ(CategoryAbbreviations[9], "Usr");
    // Codes are 0 and then powers of two, one per category.
    EXPECT_EQ(CategoryCodes, (std::array<int, 10>{0, 1, 2, 4, 8, 16, 32, 64, 128, 256}));
    EXPECT_EQ(static_cast<int>(CategoryNamesRu.size()), MessageCategoryCount);
}

TEST(Globals, TypeTables) {
    EXPECT_EQ(TypeNamesRu[2], "предупреждение");
    EXPECT_EQ(TypeNamesRu[3], "сообщение");
    // Type names are seven characters with a leading space, as " error " shows.
    for (auto text : TypeNamesEn) {
        EXPECT_EQ(text.size(), 7u) << text;
        EXPECT_EQ(text[0], ' ');
    }
    EXPECT_EQ(TypeNamesEn[1], " error ");
    EXPECT_EQ(TypeAbbreviations, (std::array<std::string_view, 4>{"N", "E", "W", "I"}));
    EXPECT_EQ(TypeCodes, (std::array<int, 4>{0, 1, 2, 4}));
    EXPECT_EQ(NodeKindCodes, (std::array<int, 6>{0, 16, 32, 1, 2, 4}));
    EXPECT_EQ(static_cast<int>(TypeNamesRu.size()), MessageTypeCount);
}

TEST(Globals, FurtherTexts) {
    EXPECT_EQ(SwitchNames[4], "INSTALL");
    EXPECT_EQ(SwitchNames[8], "NOSPLASH");
    EXPECT_EQ(SwitchNames[9], "TEACH");
    EXPECT_EQ(PositionNames[2], "правый дальний");
    EXPECT_EQ(PositionAbbreviations[3], "PB");
    EXPECT_EQ(OSVersionNames[8], "Windows 2003");
    EXPECT_EQ(MonthNamesRu[0], "неизвестен");
    EXPECT_EQ(MonthNamesRu[12], "декабрь");
    EXPECT_EQ(MonthNamesEn[9], "September");
    EXPECT_EQ(DayNamesRu[1], "воскресенье");
    EXPECT_EQ(DayNamesEn[7], "Saturday");
    EXPECT_EQ(ProgramStateNames[2], "Конфигурирования");
}

TEST(Globals, CodeConversions) {
    for (int i = 0; i < MessageCategoryCount; ++i) {
        const auto c = static_cast<TMessageCategory>(i);
        EXPECT_EQ(CategoryCode(c), CategoryCodes[i]);
        EXPECT_EQ(CategoryFromCode(CategoryCode(c)), c);
    }
    for (int i = 0; i < MessageTypeCount; ++i) {
        const auto t = static_cast<TMessageType>(i);
        EXPECT_EQ(TypeCode(t), TypeCodes[i]);
        EXPECT_EQ(TypeFromCode(TypeCode(t)), t);
    }
    // Codes that belong to no category, such as 3, 512 or −1, map to mcNone, and an enum value
    // outside the table gives code 0.
    EXPECT_EQ(CategoryFromCode(3), mcNone);
    EXPECT_EQ(CategoryFromCode(512), mcNone);
    EXPECT_EQ(CategoryFromCode(-1), mcNone);
    EXPECT_EQ(CategoryFromCode(256), mcUser);
    EXPECT_EQ(TypeFromCode(4), mtInfo);
    EXPECT_EQ(TypeFromCode(3), mtNone);
    EXPECT_EQ(CategoryCode(mcGeneral), 4);
    EXPECT_EQ(TypeCode(mtWarning), 2);
    EXPECT_EQ(CategoryCode(static_cast<TMessageCategory>(42)), 0);
    EXPECT_EQ(TypeCode(static_cast<TMessageType>(42)), 0);
}

TEST(Globals, VersionInfoRecord) {
    TFileVersionInfo a, b;
    EXPECT_EQ(a, b);
    b.CompanyName = "x";
    EXPECT_NE(a, b);
}

TEST(Globals, CommandLineSwitches) {
    // A switch is an argument starting with one '-' or '/' followed by the whole name in any case;
    // a bare word, a longer word, a double dash or the program name itself do not count.
    SetArgs({"prog", "-install"});
    EXPECT_TRUE(FindCmdLineSwitch("INSTALL"));
    EXPECT_TRUE(FindCmdLineSwitch("install"));
    EXPECT_FALSE(FindCmdLineSwitch("DEBUG"));
    EXPECT_EQ(CommandLineParams(), (std::vector<std::string>{"-install"}));

    SetArgs({"prog", "x", "/INSTALL"});
    EXPECT_TRUE(FindCmdLineSwitch("INSTALL"));
    SetArgs({"prog", "-InStAlL"});
    EXPECT_TRUE(FindCmdLineSwitch("INSTALL"));

    SetArgs({"prog", "InStAlL"});
    EXPECT_FALSE(FindCmdLineSwitch("INSTALL"));
    SetArgs({"prog", "-installer"});
    EXPECT_FALSE(FindCmdLineSwitch("INSTALL"));
    SetArgs({"prog", "--install"});
    EXPECT_FALSE(FindCmdLineSwitch("INSTALL"));
    SetArgs({"-INSTALL"}); // the program name itself is no parameter
    EXPECT_FALSE(FindCmdLineSwitch("INSTALL"));
    EXPECT_TRUE(CommandLineParams().empty());
    SetArgs({"prog", "-", "/"});
    // A lone '-' or '/' does not match an empty name.
    EXPECT_FALSE(FindCmdLineSwitch(""));

    SetArgs({"prog", "-nosplash", "/Debug", "-TEACH"});
    EXPECT_TRUE(FindCmdLineSwitch(SwitchNames[8]));
    EXPECT_TRUE(FindCmdLineSwitch(SwitchNames[1]));
    EXPECT_TRUE(FindCmdLineSwitch(SwitchNames[9]));
    EXPECT_FALSE(FindCmdLineSwitch(SwitchNames[2]));
    // Resets to no switches so later tests see a plain command line.
    SetArgs({"prog"});
}

TEST(Globals, ExePathIsThisTestProgram) {
    const std::string exe = ExePath();
    // Compares only the file name, so the check holds wherever the binary is built.
    EXPECT_EQ(fs::path(exe).filename(), "test_framework");
    EXPECT_TRUE(fs::exists(exe));
}

TEST(Globals, HostName) {
    const std::string host = GetHostNameText();
    EXPECT_FALSE(host.empty());
    char buffer[256] = {};
    // The buffer is zeroed and one byte is held back, so the name stays terminated even if cut;
    // the exact compare runs only when gethostname succeeds.
    if (::gethostname(buffer, sizeof(buffer) - 1) == 0 && buffer[0] != '\0') {
        EXPECT_EQ(host, buffer);
    }
}

TEST(Globals, FolderExists) {
    TTempFolder tmp;
    ASSERT_FALSE(tmp.Path().empty());
    EXPECT_TRUE(FolderExists(tmp.Path()));
    EXPECT_TRUE(FolderExists("/"));
    EXPECT_FALSE(FolderExists(""));
    EXPECT_FALSE(FolderExists(tmp.Path() + "/missing"));
    WriteFile(tmp.Path() + "/file", "x");
    // A path to a regular file is not a folder.
    EXPECT_FALSE(FolderExists(tmp.Path() + "/file"));
}

TEST(Globals, ForceFoldersCreatesTwoMissingLevels) {
    TTempFolder tmp;
    ASSERT_FALSE(tmp.Path().empty());
    const std::string outer = tmp.Path() + "/outer";
    const std::string inner = outer + "/inner";
    ASSERT_FALSE(FolderExists(outer));
    EXPECT_TRUE(ForceFolders(inner));
    EXPECT_TRUE(FolderExists(outer));
    EXPECT_TRUE(FolderExists(inner));
    // Existing, with and without the trailing delimiter.
    EXPECT_TRUE(ForceFolders(inner));
    EXPECT_TRUE(ForceFolders(inner + "/"));
    // A trailing delimiter and three missing levels at once both work.
    EXPECT_TRUE(ForceFolders(tmp.Path() + "/a/b/c/"));
    EXPECT_TRUE(FolderExists(tmp.Path() + "/a/b/c"));
}

TEST(Globals, ForceFoldersOfRootAndEmpty) {
    // The root and the empty path both count as success.
    EXPECT_TRUE(ForceFolders("/"));
    EXPECT_TRUE(ForceFolders(""));
}

TEST(Globals, ForceFoldersMakesShortRelativeFolders) {
    TTempFolder tmp;
    const std::filesystem::path before = std::filesystem::current_path();
    // The working directory moves into the temp folder and is restored before any check, so later
    // tests do not run inside it.
    std::filesystem::current_path(tmp.Path());
    const bool madeShort = ForceFolders("ab");
    const bool madeNested = ForceFolders("c/d/");
    std::filesystem::current_path(before);
    EXPECT_TRUE(madeShort);
    EXPECT_TRUE(FolderExists(tmp.Path() + "/ab")) << "a short name is a folder, not a root";
    EXPECT_TRUE(madeNested);
    EXPECT_TRUE(FolderExists(tmp.Path() + "/c/d"));
}

TEST(Globals, ForceFoldersUnderAFileFails) {
    TTempFolder tmp;
    ASSERT_FALSE(tmp.Path().empty());
    const std::string file = tmp.Path() + "/plain";
    WriteFile(file, "data");
    // A path through a regular file fails, and the file keeps its content.
    EXPECT_FALSE(ForceFolders(file + "/sub/deeper"));
    EXPECT_FALSE(ForceFolders(file));
    EXPECT_EQ(ReadFile(file), "data");
}

TEST(Globals, CopyFileContents) {
    TTempFolder tmp;
    ASSERT_FALSE(tmp.Path().empty());
    std::string data;
    // 7 and 256 share no factor, so i*7 % 256 walks through every byte value, zero included.
    for (int i = 0; i < 200000; ++i)
        data += static_cast<char>(i * 7 % 256);
    const std::string source = tmp.Path() + "/source.bin";
    const std::string target = tmp.Path() + "/target.bin";
    WriteFile(source, data);

    EXPECT_TRUE(CopyFileContents(source, target));
    EXPECT_EQ(ReadFile(target), data);

    // An existing longer target is truncated.
    WriteFile(source, "short");
    EXPECT_TRUE(CopyFileContents(source, target));
    EXPECT_EQ(ReadFile(target), "short");

    // An empty source gives an empty target.
    WriteFile(source, "");
    EXPECT_TRUE(CopyFileContents(source, target));
    EXPECT_EQ(ReadFile(target), "");

    // Onto itself: the file stays as it was.
    WriteFile(source, "self");
    EXPECT_TRUE(CopyFileContents(source, source));
    EXPECT_EQ(ReadFile(source), "self");
}

TEST(Globals, CopyFileContentsSwallowsFailures) {
    TTempFolder tmp;
    ASSERT_FALSE(tmp.Path().empty());
    const std::string target = tmp.Path() + "/target";
    // Failures come back as false, never as an exception.
    EXPECT_NO_THROW(EXPECT_FALSE(CopyFileContents(tmp.Path() + "/missing", target)));
    EXPECT_FALSE(fs::exists(target)); // a missing source creates no target
    WriteFile(tmp.Path() + "/source", "abc");
    EXPECT_NO_THROW(
        EXPECT_FALSE(CopyFileContents(tmp.Path() + "/source", tmp.Path() + "/no/such/target")));
    // A folder as the source fails rather than throwing.
    EXPECT_NO_THROW(EXPECT_FALSE(CopyFileContents(tmp.Path(), target))); // a folder
    EXPECT_NO_THROW(EXPECT_FALSE(CopyFileContents("", "")));
}

TEST(Globals, RandomDrawsAreScaledSeeds) {
    // RandSeed returns a reference, so the test sets the generator's state directly.
    RandSeed() = 0;
    // Each draw advances the seed as seed × 134775813 + 1 modulo 2^32 and scales it to the range:
    // from 0 the seed becomes 1, and 1 × 1000 / 2^32 rounds down to 0; from 1 it becomes
    // 134775814, and 134775814 × 1000 / 2^32 ≈ 31.4 gives 31.
    EXPECT_EQ(Random(1000), 0); // seed 1
    EXPECT_EQ(RandSeed(), 1u);
    EXPECT_EQ(Random(1000), 31); // seed 134775814
    EXPECT_EQ(RandSeed(), 134775814u);
    EXPECT_EQ(Random(0), 0); // still advances
    EXPECT_NE(RandSeed(), 134775814u);
    RandSeed() = 0xFFFFFFFFu; // wraps modulo 2^32
    Random(10);
    // The expected value is computed in unsigned arithmetic, which wraps modulo 2^32 just as the
    // seed does.
    EXPECT_EQ(RandSeed(), 0xFFFFFFFFu * 134775813u + 1u);
}
