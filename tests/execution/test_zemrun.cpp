#include "unCodec1251.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct TRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

class ZemRunTest : public ::testing::Test {
protected:
    // Runs the built program; standard output and error are kept apart.
    TRun Run(const std::vector<std::string>& args) {
        std::string command = Quote(ZEM_BINARY_DIR "/bin/zem-run");
        for (const auto& arg : args)
            command += " " + Quote(arg);
        const std::string errors = folder / "stderr.txt";
        command += " 2>" + Quote(errors);
        TRun run;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) {
            ADD_FAILURE() << "cannot start " << command;
            return run;
        }
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            run.out.append(buffer, n);
        const int raw = ::pclose(pipe);
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.err = zemtest::ReadFile(errors);
        return run;
    }

    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = folder / name;
        zemtest::WriteFile(path, bytes);
        return path;
    }

    zemtest::TTempFolder folder;
};

const std::string Examples = ZEM_SOURCE_DIR "/examples/";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

TEST_F(ZemRunTest, Example1PrintsTheSixReportsFilled) {
    const TRun run = Run({Examples + "Example1.xml"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 6u) << run.out;
    EXPECT_EQ(lines[0], "Выполняем программу \"ExampleProgram\"");
    EXPECT_EQ(lines[1].rfind("Выполняем не известный элемент \"comment\" \"#13#10    ----", 0), 0u);
    EXPECT_NE(lines[1].find("Пример кода на #255зыке Zem#13#10"), std::string::npos);
    EXPECT_EQ(lines[2], "Выполняем не известный элемент \"class\" \"\"");
    EXPECT_EQ(lines[3], "Выполняем не известный элемент \"method\" \"\"");
    EXPECT_EQ(lines[4], "Выполняем не известный элемент \"call\" \"\"");
    EXPECT_EQ(lines[5], "Выполняем не известный элемент \"param\" \"Hello World!\"");
}

TEST_F(ZemRunTest, ReasonPrintsTheProgramAndEighteenElements) {
    const TRun run = Run({Examples + "Reason.xml"});
    EXPECT_EQ(run.status, 0);
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 19u) << run.out;
    EXPECT_EQ(lines[0], "Выполняем программу \"ReasonProgram\"");
    EXPECT_EQ(lines[1], "Выполняем не известный элемент \"class\" \"\"");
    EXPECT_EQ(lines[18], "Выполняем не известный элемент \"paramIn\" \"\"");
}

TEST_F(ZemRunTest, EncodingsAreReadAsDeclared) {
    const std::string program = "<program name=\"Имя\"><a>я</a></program>";
    const std::string declared1251 = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n";
    std::string utf16 = "\xFF\xFE";
    for (char16_t c : std::u16string(u"<program name=\"Имя\"><a>я</a></program>")) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    const std::vector<std::string> files = {
        Write("utf8.xml", program),
        Write("bom.xml", "\xEF\xBB\xBF" + program),
        Write("cp1251.xml", kiv::Utf8ToCp1251(declared1251 + program)),
        Write("utf16.xml", utf16),
    };
    const TRun run = Run(files);
    EXPECT_EQ(run.status, 0) << run.err;
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 8u) << run.out;
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        EXPECT_EQ(lines[i], "Выполняем программу \"Имя\"");
        EXPECT_EQ(lines[i + 1], "Выполняем не известный элемент \"a\" \"#255\"");
    }
}

TEST_F(ZemRunTest, FaultsNameTheFileAndPositionAndTheRestStillRuns) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string message; // expected after "zem-run: <path>"
    };
    const Case cases[] = {
        {"stray.xml", "<program>\n  a < b\n</program>\n", ":2:"},
        {"unclosed.xml", "<program>\r\n  <a>\r\n", ":3:"},
        {"empty.xml", "", ":1:1: the file is empty"},
        {"binary.xml", std::string("\x7f\x45\x4c\x46\x02\x01\x01\0\0\0", 10), ":1:"},
        {"bad-utf8.xml", "<a>\n\xC3\x28</a>", ":2:1: the text is not valid UTF-8"},
        {"koi8.xml", "<?xml version=\"1.0\" encoding=\"KOI8-R\"?><a/>",
         ":1:21: unsupported encoding \"KOI8-R\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, c.bytes);
        const TRun run = Run({path, Examples + "Reason.xml"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("zem-run: " + path + c.message, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // Only the good file's reports reach standard output.
        EXPECT_EQ(Lines(run.out).size(), 19u) << run.out;
    }
}

TEST_F(ZemRunTest, MissingFileAndUsage) {
    const TRun missing = Run({folder / "none.xml"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("none.xml: cannot open the file"), std::string::npos) << missing.err;
    EXPECT_EQ(missing.out, "");

    const TRun help = Run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: zem-run", 0), 0u);

    EXPECT_EQ(Run({}).status, 2);
    EXPECT_EQ(Run({"--bogus"}).status, 2);
    // "--" ends the options, so a file may start with a dash.
    const std::string dashed = Write("-dash.xml", "<d/>");
    const TRun afterDashes = Run({"--", dashed});
    EXPECT_EQ(afterDashes.status, 0) << afterDashes.err;
    EXPECT_EQ(afterDashes.out, "Выполняем не известный элемент \"d\" \"\"\n");
}

TEST_F(ZemRunTest, ReportsStayOnOneLine) {
    // A character reference puts a line feed into an attribute value.
    const std::string path = Write("newline.xml", "<program name=\"a&#10;b\"/>");
    const TRun run = Run({path});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Выполняем программу \"a#10b\"\n");
}
