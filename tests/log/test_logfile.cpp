/*
 * Tests TLogFileText, which appends one line per message to a text file: a 23-character timestamp,
 * a padded type word, a category abbreviation, then the text converted to Windows-1251. A text
 * made of a single "=" or "-" is widened to 63 of that character. The cases also cover creating
 * missing folders when the object is made, moving a large file aside to ".old", losing lines
 * quietly when no folder can be made, and delivery from a TKivObject through TLogDocuments.
 */
#include "unLogFile.h"

#include "LogReader.h"
#include "TempFolder.h"
#include "unCodec1251.h"
#include "unLogDocuments.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using kiv::Make;
using zemtest::ReadFile;
using zemtest::SplitLogLines;
using zemtest::TTempFolder;

namespace {

// Timestamp "yyyy.mm.dd hh:nn:ss:zzz", the rest as given.
void ExpectSingleLine(const std::string& path, const std::string& afterStamp) {
    const std::string content = ReadFile(path);
    const auto lines = SplitLogLines(content);
    ASSERT_EQ(lines.size(), 1u) << content;
    // Every line, the last included, ends with CR LF.
    ASSERT_TRUE(content.ends_with("\r\n"));
    static const std::regex stamp(R"(\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d:\d{3})");
    // "yyyy.mm.dd" is 10 characters, the space makes 11, "hh:nn:ss" brings it to 19 and ":zzz" to
    // 23, so the stamp is the first 23 characters.
    ASSERT_GE(lines[0].size(), 23u) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[0].substr(0, 23), stamp)) << lines[0];
    // The rest must match exactly, including the space that follows the stamp.
    EXPECT_EQ(lines[0].substr(23), afterStamp);
}

} // namespace

TEST(LogFileText, PutMessageWritesTypeWordCategoryAndText) {
    struct Case {
        const char* name;
        int category;
        int type;
        std::string text;
        std::string expected;
    };
    // The type word is padded to seven characters and followed by a space, so "INFO" gets four
    // more spaces and "ERROR" three; a type code without a word, such as 3, drops both word and
    // padding, and an unknown category code such as 3 writes "Non".
    const Case cases[] = {
        {"info", 4, 4, "hello", " INFO    Gen: hello"},
        {"error, user", 256, 1, "bad", " ERROR   Usr: bad"},
        {"warning, database", 8, 2, "w", " WARNING DB: w"},
        {"type code 3 is no type", 4, 3, "n", " Gen: n"},
        {"category code 3 is no category", 3, 4, "c", " INFO    Non: c"},
        {"equals separator", 4, 4, "=", " INFO    Gen: " + std::string(63, '=')},
        {"dash separator", 2, 4, "-", " INFO    Set: " + std::string(63, '-')},
        {"only the whole text is a separator", 4, 4, "==", " INFO    Gen: =="},
        {"cyrillic in Windows-1251", 4, 4, "Да", " INFO    Gen: \xC4\xE0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTempFolder temp;
        auto file = Make<TLogFileText>(temp / "a.log");
        // PutMessage answers 1 for a line it handled.
        EXPECT_EQ(file->PutMessage(c.category, c.type, c.text).get(), 1);
        ExpectSingleLine(temp / "a.log", c.expected);
    }
}

TEST(LogFileText, NarrowMessagesFillFormatAndTestSeparatorOnFormat) {
    struct Case {
        const char* name;
        std::string format;
        kiv::FormatArgs args;
        std::string expected;
    };
    // Message fills the format first and tests the format, not the result, for a separator: "=" as
    // the format becomes 63 equals signs, while "%s" filled with "=" stays one sign. A format its
    // arguments don't fit is written as it stands.
    const Case cases[] = {
        {"filled", "%d of %s", {3, "five"}, " WARNING Key: 3 of five"},
        {"mismatch written unfilled", "%d of %s", {"x"}, " WARNING Key: %d of %s"},
        {"separator format", "=", {}, " WARNING Key: " + std::string(63, '=')},
        {"separator only as argument", "%s", {"="}, " WARNING Key: ="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTempFolder temp;
        auto file = Make<TLogFileText>(temp / "m.log");
        EXPECT_TRUE(file->Message(mcKey, mtWarning, c.format, c.args));
        ExpectSingleLine(temp / "m.log", c.expected);
    }

    TTempFolder temp;
    auto file = Make<TLogFileText>(temp / "w.log");
    // MessageW takes UTF-8 text; the file receives it with the number filled in and the whole line
    // converted to Windows-1251, and the answer is 1.
    EXPECT_EQ(file->MessageW(mcSystem, mtError, "Ошибка %d", {42}), 1);
    ExpectSingleLine(temp / "w.log", " ERROR   Sys: \xCE\xF8\xE8\xE1\xEA\xE0 42");
}

TEST(LogFileText, CreatesMissingFoldersAndRotatesBesideTheFile) {
    TTempFolder temp;
    const std::string path = temp / "Logs/deeper/prog.log";
    // Making the object creates the missing folders at once, before any line is written.
    auto file = Make<TLogFileText>(path);
    struct stat st {};
    EXPECT_EQ(::stat((temp / "Logs/deeper").c_str(), &st), 0) << "folders made at creation";

    // An existing file of 500001 bytes is moved aside to the same name with ".old" added before
    // the new line goes in, so the log then holds only that line.
    const std::string big(500001, 'x');
    zemtest::WriteFile(path, big);
    EXPECT_EQ(file->PutMessage(4, 4, "fresh").get(), 1);
    EXPECT_EQ(ReadFile(path + ".old"), big);
    ExpectSingleLine(path, " INFO    Gen: fresh");
}

TEST(LogFileText, UnusableFolderLosesLinesSilently) {
    TTempFolder temp;
    // A plain file where the log's first folder belongs makes creating the folders impossible.
    zemtest::WriteFile(temp / "plain", "a file where a folder should be");
    kiv::Ptr<TLogFileText> file;
    ASSERT_NO_THROW(file = Make<TLogFileText>(temp / "plain/Logs/prog.log"));
    // The line is lost, yet PutMessage answers 1 and Message true, so the caller can't tell; the
    // plain file is left as it was.
    EXPECT_EQ(file->PutMessage(4, 1, "lost").get(), 1);
    EXPECT_TRUE(file->Message(mcGeneral, mtError, "lost"));
    EXPECT_EQ(ReadFile(temp / "plain"), "a file where a folder should be");
}

TEST(LogFileText, ObjectMessagesReachTheFileThroughTheFanOut) {
    TTempFolder temp;
    auto fan = Make<TLogDocuments>();
    (void)fan->AddDocument(kiv::Supports<ILogDocument>(Make<TLogFileText>(temp / "p.log")));
    class TReporter : public TKivObject {};
    auto reporter = Make<TReporter>();
    reporter->Log = kiv::Supports<ILogNode>(fan);

    // The first Initialize writes nothing; the second still answers true but reports the repeated
    // call through Log, which the fan-out passes on to the file.
    EXPECT_TRUE(reporter->Initialize().get());
    EXPECT_TRUE(reporter->Initialize().get());
    // The second Initialize reports its misuse; the file takes it in Windows-1251.
    ExpectSingleLine(temp / "p.log",
                     " INFO    Gen: " + kiv::Utf8ToCp1251(TKivObject::TextAlreadyInitialized));
}
