// Opening configuration documents: the messages, the fresh file, the kept copy
// of a file that cannot be loaded, and a round trip of written values.

#include "unDateTime.h"
#include "unXml3.h"
#include "unXmlDocument.h"

#include "MessageRecorder.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using kiv::EKivError;
using kiv::Ptr;
using zemtest::ReadFile;
using zemtest::TRecordingLog;
using zemtest::TTempFolder;
using zemtest::WriteFile;

namespace {

using Line = zemtest::TDeliveredMessage; // category code, type code, text

// These codes are compared with the category and type fields of each recorded message; the warning
// that ExpectRecoveryKeeping looks for is checked against type code 2 directly.
constexpr int General = 4; // category code of mcGeneral
constexpr int Error = 1;   // type codes
constexpr int Info = 4;

// Builds the info lines a document reports when it is made from scratch: six lines, or seven when
// withRoot is true.
std::vector<Line> CreationLines(bool withRoot) {
    std::vector<Line> lines = {
        {General, Info, "Создаем документ"},
        {General, Info, "Активируем документ"},
        {General, Info, "Задаем кодировку \"Windows-1251\""},
        {General, Info, "Задаем версию \"1.0\""},
        {General, Info, "Задаем отступы <2 пробела>"},
        {General, Info, "Создаем главный элемент документа \"Config\""},
    };
    // Only a document that gets a root element reports this seventh line, so the tests pass false
    // where the root name is empty.
    if (withRoot)
        lines.push_back({General, Info, "Создаем дочерние элементы"});
    return lines;
}

// What Open reports for a file it cannot load.
std::vector<Line> RecoveryLines(const std::string& file) {
    // The order is the error line, the seven creation lines, then the save line: nine messages for
    // a file-backed Open that has to start fresh.
    std::vector<Line> lines = {
        {General, Error, "Произошла ошибка при открытиии файла конфигураций \"" + file + "\""}};
    for (const Line& line : CreationLines(true))
        lines.push_back(line);
    lines.push_back({General, Info, "Сохраняем документ"});
    return lines;
}

// What Open reports for a file that is there but cannot be loaded: the same,
// with a warning after the error line that says why and names the kept copy.
void ExpectRecoveryKeeping(const std::vector<Line>& messages, const std::string& file,
                           const std::string& kept) {
    // Built from RecoveryLines, with the extra warning spliced in later, so exactly ten messages
    // are expected.
    std::vector<Line> expected = RecoveryLines(file);
    ASSERT_EQ(messages.size(), expected.size() + 1) << testing::PrintToString(messages);
    // The warning sits right after the error line, at index 1.
    const Line& said = messages[1];
    EXPECT_EQ(said.category, General);
    EXPECT_EQ(said.type, 2) << "a warning";
    EXPECT_NE(said.text.find("\"" + file + "\""), std::string::npos) << said.text;
    const std::string tail = "; the file is kept as \"" + kept + "\"";
    // The size test requires some text before the tail, where the quoted file and the reason go;
    // the compare is an ends-with check, so the reason's own wording is left free.
    EXPECT_TRUE(said.text.size() > tail.size() &&
                said.text.compare(said.text.size() - tail.size(), tail.size(), tail) == 0)
        << said.text;
    // Taking the actual warning into expected lets the full comparison below check every other
    // line and their order exactly, while ignoring how the reason is worded.
    expected.insert(expected.begin() + 1, said);
    EXPECT_EQ(messages, expected);
}

// This is what a fresh document with a "Config" root saves as: the declaration, an empty
// self-closing root, and LF line ends.
const std::string FreshFile = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<Config/>\n";

} // namespace

// None of the nested folders exist. Open makes them and reports the nine recovery lines, but gives
// no warning and makes no ".bad" copy, because there was no file to keep.
TEST(ConfigDocument, MissingFileIsCreatedWithItsFolders) {
    TTempFolder dir;
    const std::string file = dir / "Configs/deeper/Zem_Developer.config";
    auto recorder = kiv::Make<TRecordingLog>();
    TKivXmlDocument opener(file, "Config", recorder->Sink());
    EXPECT_TRUE(opener.Open());

    EXPECT_EQ(recorder->Messages, RecoveryLines(file));
    EXPECT_EQ(ReadFile(file), FreshFile);
    EXPECT_FALSE(std::filesystem::exists(file + ".bad"));
    EXPECT_EQ(opener.Document->FileName(), file);
    EXPECT_EQ(opener.Document->DocumentElement()->NodeName(), "Config");
}

// Each row is a different way the file fails to load. Each row gets its own temporary folder, so a
// ".bad" left by one row cannot affect the next.
TEST(ConfigDocument, FileThatCannotBeLoadedIsKeptAndReplaced) {
    struct Row {
        const char* name;
        std::string bytes;
    };
    const Row rows[] = {
        {"not well-formed", "<?xml version=\"1.0\"?>\n<Config><FormMain></Config>"},
        {"empty", ""},
        {"binary", std::string("\x00\x01\xFF\xFE\x80garbage\x00", 13)},
        {"unknown declared encoding",
         "<?xml version=\"1.0\" encoding=\"no-such-code-page\"?><Config/>"},
        {"bytes that are not the declared encoding",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Config>\xCF\xF0\xE8</Config>"},
        {"a pipe", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TTempFolder dir;
        const std::string file = dir / "Zem_Developer.config";
        // For the pipe row the bytes field is not used: a FIFO takes the place of the file, and
        // the check below expects the FIFO itself to end up at the ".bad" path.
        const bool pipe = std::string(row.name) == "a pipe";
        if (pipe)
            ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
        else
            WriteFile(file, row.bytes);
        auto recorder = kiv::Make<TRecordingLog>();
        TKivXmlDocument opener(file, "Config", recorder->Sink());
        // Stderr is captured so that a failed load that prints anything to the console fails the
        // test; all reporting must go through the sink.
        testing::internal::CaptureStderr();
        EXPECT_TRUE(opener.Open());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

        ExpectRecoveryKeeping(recorder->Messages, file, file + ".bad");
        // KeptAs tells the caller where the old file went, the same path the warning names.
        EXPECT_EQ(opener.KeptAs, file + ".bad");
        EXPECT_EQ(ReadFile(file), FreshFile);
        if (pipe)
            EXPECT_TRUE(std::filesystem::is_fifo(file + ".bad"));
        else
            EXPECT_EQ(ReadFile(file + ".bad"), row.bytes);
        EXPECT_EQ(opener.Document->DocumentElement()->NodeName(), "Config");
    }
}

// The file is one byte over MaxXmlFileSize. The kept copy must still have exactly that size, so
// the oversized file is kept whole rather than cut short.
TEST(ConfigDocument, EnormousFileIsRefusedWithoutReadingIt) {
    TTempFolder dir;
    const std::string file = dir / "huge.config";
    WriteFile(file, "<Config>");
    // A sparse file: large on paper, cheap on disk.
    std::filesystem::resize_file(file, MaxXmlFileSize + 1);
    auto recorder = kiv::Make<TRecordingLog>();
    TKivXmlDocument opener(file, "Config", recorder->Sink());
    EXPECT_TRUE(opener.Open());
    ExpectRecoveryKeeping(recorder->Messages, file, file + ".bad");
    EXPECT_EQ(ReadFile(file), FreshFile);
    EXPECT_EQ(std::filesystem::file_size(file + ".bad"), MaxXmlFileSize + 1);
}

// A valid file gives no messages at all and leaves no ".bad" copy.
TEST(ConfigDocument, WellFormedFileLoadsSilently) {
    TTempFolder dir;
    const std::string file = dir / "family.config";
    // "Модуль" in Windows-1251.
    const std::string bytes = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n"
                              "<Config>\r\n  <Modules>\r\n    <Count>1</Count>\r\n"
                              "    <Module0><Name>\xCC\xEE\xE4\xF3\xEB\xFC</Name></Module0>\r\n"
                              "  </Modules>\r\n</Config>\r\n";
    WriteFile(file, bytes);
    auto recorder = kiv::Make<TRecordingLog>();
    TKivXmlDocument opener(file, "Config", recorder->Sink());
    EXPECT_TRUE(opener.Open());
    EXPECT_TRUE(recorder->Messages.empty());
    EXPECT_EQ(opener.Document->FileName(), file);

    Ptr<IXMLNode> root = opener.Document->DocumentElement();
    EXPECT_EQ(root->NodeName(), "Config");
    Ptr<IXMLNode> modules = root->FindElement("Modules");
    // The default of -1 makes a missing or unreadable Count show up as -1 rather than as the
    // expected 1.
    EXPECT_EQ(TKivXmlNode::ReadIntegerDef(modules, "Count", -1), 1);
    EXPECT_EQ(TKivXmlNode::ReadStringDef(modules->FindElement("Module0"), "Name", ""), "Модуль");
    EXPECT_FALSE(std::filesystem::exists(file + ".bad"));

    // Saving unchanged keeps the layout; line ends come back as XML reads them (LF).
    opener.Document->SaveToFile(file);
    // Each pass erases only the "\r" of the first CRLF left, then searches again from the start;
    // for example "a\r\nb\r\n" becomes "a\nb\n".
    std::string expected = bytes;
    for (std::size_t at; (at = expected.find("\r\n")) != std::string::npos;)
        expected.erase(at, 1);
    EXPECT_EQ(ReadFile(file), expected);
}

// A program copy of the family file has another root: it is used as it is,
// and a save keeps its root and what it held.
TEST(ConfigDocument, FileWithAnotherRootIsUsedAndSavedWithItsOwnRoot) {
    // The opener asks for "Config" but the file's root is "Zem". The test expects no messages, an
    // empty Problem and no ".bad" copy, so a different root alone does not count as a failed load.
    TTempFolder dir;
    const std::string file = dir / "Configs/Zem.config";
    WriteFile(file, "<?xml version=\"1.0\"?>\n<Zem><Modules><Count>1</Count>"
                    "<Module0><Name>zem-run</Name></Module0></Modules></Zem>\n");
    auto recorder = kiv::Make<TRecordingLog>();
    TKivXmlDocument opener(file, "Config", recorder->Sink());
    EXPECT_TRUE(opener.Open());
    EXPECT_TRUE(recorder->Messages.empty());
    EXPECT_EQ(opener.Problem, "");
    EXPECT_FALSE(std::filesystem::exists(file + ".bad"));
    Ptr<IXMLNode> root = opener.Document->DocumentElement();
    ASSERT_EQ(root->NodeName(), "Zem");
    ASSERT_TRUE(TKivXmlNode::WriteString(root, "Caption", "mine"));
    opener.Document->SaveToFile(file);

    // A second opener with no sink reloads the saved file, to show that the root name, the old
    // content and the new Caption all survived.
    TKivXmlDocument again(file, "Config");
    again.Open();
    root = again.Document->DocumentElement();
    EXPECT_EQ(root->NodeName(), "Zem");
    const Ptr<IXMLNode> modules = root->FindElement("Modules");
    EXPECT_EQ(TKivXmlNode::ReadIntegerDef(modules, "Count", -1), 1);
    EXPECT_EQ(TKivXmlNode::ReadStringDef(modules->FindElement("Module0"), "Name", ""), "zem-run");
    EXPECT_EQ(TKivXmlNode::ReadStringDef(root, "Caption", ""), "mine");
}

// Opening again through the same opener keeps the same document object, which the pointer
// comparison checks, but re-reads the file, so A goes from 1 to 2.
TEST(ConfigDocument, OpenAgainLoadsTheFileAnew) {
    TTempFolder dir;
    const std::string file = dir / "again.config";
    WriteFile(file, "<Config><A>1</A></Config>");
    TKivXmlDocument opener(file, "Config");
    opener.Open();
    Ptr<IXMLDocument> first = opener.Document;
    WriteFile(file, "<Config><A>2</A></Config>");
    opener.Open();
    EXPECT_EQ(opener.Document, first);
    EXPECT_EQ(TKivXmlNode::ReadIntegerDef(opener.Document->DocumentElement(), "A", 0), 2);
}

// An empty file name means an in-memory document. It gets the creation lines but no error line and
// no save line, and keeps the default encoding and version.
TEST(ConfigDocument, InMemoryDocumentsWriteNothing) {
    struct Row {
        const char* root;
        bool withRoot;
    };
    // The "frame" row expects seven creation lines; the empty-root row expects six and no document
    // element, so the ternary turns a null root into "" for the comparison.
    for (const Row row : {Row{"frame", true}, Row{"", false}}) {
        SCOPED_TRACE(row.root);
        auto recorder = kiv::Make<TRecordingLog>();
        TKivXmlDocument opener("", row.root, recorder->Sink());
        EXPECT_TRUE(opener.Open());
        // The root message names "Config" whatever the root is.
        EXPECT_EQ(recorder->Messages, CreationLines(row.withRoot));
        EXPECT_EQ(opener.Document->FileName(), "");
        EXPECT_EQ(opener.Document->Encoding(), "Windows-1251");
        EXPECT_EQ(opener.Document->Version(), "1.0");
        Ptr<IXMLNode> root = opener.Document->DocumentElement();
        EXPECT_EQ(root ? root->NodeName() : "", row.root);
    }
}

// With a file but an empty root name, the messages are the error line, six creation lines and the
// save line (eight in all), and the file holds only the declaration.
TEST(ConfigDocument, EmptyRootNameWritesOnlyTheDeclaration) {
    TTempFolder dir;
    const std::string file = dir / "bare.config";
    auto recorder = kiv::Make<TRecordingLog>();
    TKivXmlDocument opener(file, "", recorder->Sink());
    opener.Open();
    std::vector<Line> expected = {
        {General, Error, "Произошла ошибка при открытиии файла конфигураций \"" + file + "\""}};
    for (const Line& line : CreationLines(false))
        expected.push_back(line);
    expected.push_back({General, Info, "Сохраняем документ"});
    EXPECT_EQ(recorder->Messages, expected);
    EXPECT_EQ(ReadFile(file), "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n");
}

// A regular file named "plain" stands where a folder must be made, so creating the folders fails.
// If Open threw nothing, error would stay empty and the comparison would fail.
TEST(ConfigDocument, SaveThatFailsReachesTheCaller) {
    TTempFolder dir;
    WriteFile(dir / "plain", "a file where a folder should be");
    const std::string file = dir / "plain/Configs/x.config";
    auto recorder = kiv::Make<TRecordingLog>();
    TKivXmlDocument opener(file, "Config", recorder->Sink());
    std::string error;
    try {
        opener.Open();
    } catch (const EKivError& e) {
        error = e.what();
    }
    // The error names the folder and why it could not be made.
    EXPECT_EQ(error, "Cannot create the folder \"" + dir / "plain/Configs" + "\": Not a directory");
    // The messages still match the full recovery list, so they are all delivered before the
    // failing save throws.
    EXPECT_EQ(recorder->Messages, RecoveryLines(file));
}

// Message answers true only when a sink exists and answers 1. An answer of 0, a failed Result, a
// thrown exception, and a format asking for more arguments than given all give false.
TEST(ConfigDocument, MessageAnswersWhetherTheSinkTookIt) {
    struct Row {
        const char* name;
        TMessageSink sink;
        const char* format;
        bool expected;
    };
    const Row rows[] = {
        {"no sink", {}, "text", false},
        {"sink answers 1", [](int, int, const std::string&) -> kiv::Result<int> { return 1; },
         "text", true},
        {"sink answers 0", [](int, int, const std::string&) -> kiv::Result<int> { return 0; },
         "text", false},
        {"sink fails",
         [](int, int, const std::string&) -> kiv::Result<int> {
             return kiv::Status::Fail("broken");
         },
         "text", false},
        {"sink throws",
         [](int, int, const std::string&) -> kiv::Result<int> {
             throw kiv::EKivError("broken");
         },
         "text", false},
        {"format without its argument",
         [](int, int, const std::string&) -> kiv::Result<int> { return 1; }, "%d %s", false},
    };
    for (const Row& row : rows) {
        TKivXmlDocument opener("", "Config", row.sink);
        // The argument list holds the single value 1, which is enough for "text" but too few for
        // "%d %s".
        EXPECT_EQ(opener.Message(mcGeneral, mtInfo, row.format, {1}), row.expected) << row.name;
    }
}

// The writing opener lives in its own block and is gone before the file is read back.
TEST(ConfigDocument, WrittenFileReadsBackTheSameValues) {
    TTempFolder dir;
    const std::string file = dir / "round.config";
    const kiv::TDateTime when = kiv::EncodeDateTime(2024, 2, 29, 13, 45, 30, 123);
    // The caption mixes characters that XML must escape with one outside the file's code page, and
    // it must still read back unchanged.
    const std::string caption = "Окно <главное> & \"второе\" 中";
    {
        TKivXmlDocument opener(file, "Config");
        opener.Open();
        Ptr<IXMLNode> form =
            TKivXmlNode::FindOrAddChild(opener.Document->DocumentElement(), "FormMain");
        EXPECT_TRUE(TKivXmlNode::WriteInteger(form, "Left", -120));
        EXPECT_TRUE(TKivXmlNode::WriteBool(form, "Visible", true));
        EXPECT_TRUE(TKivXmlNode::WriteString(form, "Caption", caption));
        EXPECT_TRUE(TKivXmlNode::WriteDouble(form, "Ratio", 0.1));
        EXPECT_TRUE(TKivXmlNode::WriteSingle(form, "Scale", 1.7f));
        EXPECT_TRUE(TKivXmlNode::WriteDateTime(form, "Saved", when));
        opener.Document->SaveToFile(file);
    }
    const std::string bytes = ReadFile(file);
    // Cyrillic is stored in the file's code page ("Окно" in Windows-1251).
    EXPECT_NE(bytes.find("\xCE\xEA\xED\xEE"), std::string::npos);

    auto recorder = kiv::Make<TRecordingLog>();
    TKivXmlDocument opener(file, "Config", recorder->Sink());
    opener.Open();
    EXPECT_TRUE(recorder->Messages.empty());
    Ptr<IXMLNode> form = opener.Document->DocumentElement()->FindElement("FormMain");
    // Each starting value differs from the one written, so a read that reports success but leaves
    // its output untouched still fails the checks.
    std::int32_t left = 0;
    bool visible = false;
    std::string text;
    double ratio = 0;
    float scale = 0;
    kiv::TDateTime saved = 0;
    EXPECT_TRUE(TKivXmlNode::ReadInteger(form, "Left", left));
    EXPECT_TRUE(TKivXmlNode::ReadBool(form, "Visible", visible));
    EXPECT_TRUE(TKivXmlNode::ReadString(form, "Caption", text));
    EXPECT_TRUE(TKivXmlNode::ReadDouble(form, "Ratio", ratio));
    EXPECT_TRUE(TKivXmlNode::ReadSingle(form, "Scale", scale));
    EXPECT_TRUE(TKivXmlNode::ReadDateTime(form, "Saved", saved));
    EXPECT_EQ(left, -120);
    EXPECT_TRUE(visible);
    EXPECT_EQ(text, caption);
    // The double is compared exactly, so 0.1 must come back bit for bit after going through the
    // file's text.
    EXPECT_EQ(ratio, 0.1);
    EXPECT_EQ(scale, 1.7f);
    // The dates are compared through their text form, so only differences that DateTimeToText
    // shows count.
    EXPECT_EQ(kiv::DateTimeToText(saved), kiv::DateTimeToText(when));
}
