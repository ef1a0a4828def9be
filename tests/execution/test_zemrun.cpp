/*
 * Tests the built zem-run program from outside. Each test writes its input files into a temporary
 * folder, starts the binary through popen, and checks the exit status, the standard output, and
 * the exact text on standard error. Run quotes every argument and sends standard error to a file,
 * so the two streams stay apart. Shell runs a whole command line so that redirections, timeout and
 * ulimit can apply; it can count output lines instead of keeping them. A fault gives exit status 1
 * and one line of the form "zem-run: path:line:column: message"; a usage error gives status 2.
 */
#include "unCodec1251.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// status stays -1 when the program could not be started or did not exit normally; out and err keep
// the raw bytes.
struct TRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Wraps the text in single quotes so the shell passes it as one word. Each quote inside the text
// becomes '\'' (close the quote, add an escaped quote, reopen), so it's becomes 'it'\''s'.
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
        // Standard error goes to a file instead of the pipe, so its text is never mixed into the
        // standard output being read.
        const std::string errors = folder / "stderr.txt";
        command += " 2>" + Quote(errors);
        TRun run;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) {
            ADD_FAILURE() << "cannot start " << command;
            return run;
        }
        char buffer[4096];
        // Reads until fread returns 0, at the end of the program's output; this has to finish
        // before pclose, which waits for the child to exit.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            run.out.append(buffer, n);
        const int raw = ::pclose(pipe);
        // pclose returns a wait status, and WEXITSTATUS only means something when WIFEXITED holds,
        // so a run killed by a signal is stored as -1.
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        // The error file is read only after pclose, when the child has exited and the file is
        // complete.
        run.err = zemtest::ReadFile(errors);
        return run;
    }

    // Returns the full path, so a test can pass it to Run and also match it in the "zem-run:
    // <path>" prefix.
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = folder / name;
        zemtest::WriteFile(path, bytes);
        return path;
    }

    zemtest::TTempFolder folder;
};

const std::string Examples = ZEM_SOURCE_DIR "/examples/";

// getline drops each '\n', and a final newline does not add an empty last element; a '\r' would
// stay at the end of its line.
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

// The same program is given in four encodings, so a correct run prints two identical lines per
// file, 8 in all.
TEST_F(ZemRunTest, EncodingsAreReadAsDeclared) {
    const std::string program = "<program name=\"Имя\"><a>я</a></program>";
    const std::string declared1251 = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n";
    std::string utf16 = "\xFF\xFE";
    // Each UTF-16 unit is written low byte first, which matches the FF FE byte order mark placed
    // before it.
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

// Each bad file comes before the good Reason.xml. The run must exit 1, still print the good file's
// 19 reports, and write exactly one error line.
TEST_F(ZemRunTest, FaultsNameTheFileAndPositionAndTheRestStillRuns) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string message; // expected after "zem-run: <path>"
    };
    // An explicit length keeps the embedded zero bytes in the binary case; the empty file is still
    // placed at 1:1.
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

    // No arguments and an unknown option are usage errors (status 2); a missing input file gives
    // status 1 instead.
    EXPECT_EQ(Run({}).status, 2);
    EXPECT_EQ(Run({"--bogus"}).status, 2);
    // "--" ends the options, so a file may start with a dash.
    const std::string dashed = Write("-dash.xml", "<d/>");
    // The "-dash.xml" name would be read as an option without the "--" before it.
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

namespace {

// Runs a command line in the shell (for its redirections and limits), with
// standard error kept apart; standard output is counted in lines, not kept,
// when count is given.
TRun Shell(const zemtest::TTempFolder& folder, const std::string& command, long* count = nullptr) {
    // The command is wrapped in parentheses so the standard error redirection covers every part of
    // it, for example both "ulimit" and the binary.
    const std::string errors = folder / "shell-stderr.txt";
    TRun run;
    FILE* pipe = ::popen(("(" + command + ") 2>" + Quote(errors)).c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot start " << command;
        return run;
    }
    // Counting mode keeps only a line count, so a test with huge output does not hold all of it in
    // memory; the caller sets *count to its starting value.
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        if (count)
            *count += std::count(buffer, buffer + n, '\n');
        else
            run.out.append(buffer, n);
    }
    const int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.err = zemtest::ReadFile(errors);
    return run;
}

const std::string Binary = Quote(ZEM_BINARY_DIR "/bin/zem-run");

std::string Repeat(const std::string& part, int count) {
    std::string text;
    text.reserve(part.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        text += part;
    return text;
}

// Nested entities, each ten references to the one before: refused.
std::string Laughs() {
    std::string text = "<!DOCTYPE r [\n<!ENTITY e0 \"ha\">\n";
    for (int i = 1; i <= 9; ++i)
        text += "<!ENTITY e" + std::to_string(i) + " \"" +
                Repeat("&e" + std::to_string(i - 1) + ";", 10) + "\">\n";
    return text + "]>\n\n\n<r>\n&e9;</r>\n";
}

} // namespace

// Each fault must produce this exact standard error text and nothing at all on standard output.
TEST_F(ZemRunTest, FaultsAreToldPlainlyWhereTheyAre) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string message; // after "zem-run: <path>"
    };
    const Case cases[] = {
        {"deep.xml", "<r>\n\n" + Repeat("<a>", 300) + Repeat("</a>", 300),
         ":3:769: nesting deeper than 256 levels at line 3\n"},
        {"text.xml", "<a>\n<b>" + std::string(10000001, 'x') + "</b></a>",
         ":2:10000005: a text node larger than 10 MB at line 2\n"},
        {"laughs.xml", Laughs(), ":16:5: entity expansion refused at line 16\n"},
        // No line break is added past the end of the file.
        {"open.xml", "<a>", ":1:4: Premature end of data in tag a line 1\n"},
        {"bom.xml", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1251\"?><a>я</a>",
         ":1:21: the byte order mark says UTF-8 but the declaration names \"windows-1251\"\n"},
        {"bom16.xml",
         std::string("\xFF\xFE<\0?\0x\0m\0l\0 \0e\0n\0c\0o\0d\0i\0n\0g\0=\0'\0u\0t\0f\0-\0"
                     "8\0'\0?\0>\0<\0a\0/\0>\0",
                     50),
         ":1:7: the byte order mark says UTF-16 but the declaration names \"utf-8\"\n"},
        {"nul.xml", std::string("<a>x\n\0</a>", 10),
         ":2:1: the file is not a text: it holds the byte 0x00\n"},
        // After 1 MB of good elements: nothing of them is printed.
        {"tail.xml", "<r>\n" + Repeat("<a>x</a>\n", 120000) + "</x>",
         ":120002:5: Opening and ending tag mismatch: r line 1 and x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, c.bytes);
        const TRun run = Run({path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "zem-run: " + path + c.message);
        EXPECT_EQ(run.out, "");
    }
}

// timeout ends a run that hangs, which then shows up as a status other than the expected 1.
TEST_F(ZemRunTest, EndlessOrBinaryInputFailsOnItsFirstBytes) {
    // A limit turns a hang into a failure instead of a stuck test.
    const TRun zero = Shell(folder, "timeout 60 " + Binary + " /dev/zero");
    EXPECT_EQ(zero.status, 1);
    EXPECT_EQ(zero.err, "zem-run: /dev/zero:1:1: the file is not a text: it holds the byte 0x00\n");
    const TRun random = Shell(folder, "timeout 60 " + Binary + " /dev/urandom");
    EXPECT_EQ(random.status, 1);
    EXPECT_EQ(random.err.rfind("zem-run: /dev/urandom:1:", 0), 0u) << random.err;
}

// Writing to /dev/full fails with "No space left on device", and a closed standard output (>&-)
// fails with "Bad file descriptor"; both must end the run with status 1.
TEST_F(ZemRunTest, LostOutputIsAFailure) {
    const std::string program = Quote(Examples + "Reason.xml");
    struct Case {
        const char* name;
        std::string command;
        std::string error;
    };
    const Case cases[] = {
        {"a full device", Binary + " " + program + " >/dev/full",
         "zem-run: cannot write the output: No space left on device\n"},
        {"a closed output", Binary + " " + program + " >&-",
         "zem-run: cannot write the output: Bad file descriptor\n"},
        {"help on a full device", Binary + " --help >/dev/full",
         "zem-run: cannot write the output: No space left on device\n"},
        // Output that fills more than the program's buffer ends the run at once.
        {"a long run",
         Binary + " " + Quote(Write("long.xml", "<r>" + Repeat("<a>x</a>", 200000) + "</r>")) +
             " " + program + " >/dev/full",
         "zem-run: cannot write the output: No space left on device\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TRun run = Shell(folder, c.command);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.error);
    }
}

TEST_F(ZemRunTest, APipeIsReadTwiceThroughACopy) {
    const TRun run =
        Shell(folder, "cat " + Quote(Examples + "Reason.xml") + " | " + Binary + " /dev/stdin");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out).size(), 19u) << run.out;
    const TRun bad = Shell(folder, "printf '<a>\\n<b>' | " + Binary + " /dev/stdin");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err.rfind("zem-run: /dev/stdin:2:4: ", 0), 0u) << bad.err;
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__, and Clang reports the same through __has_feature; either one
// sets ZEM_ASAN.
#define ZEM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEM_ASAN 1
#endif
#endif

TEST_F(ZemRunTest, RunningOutOfMemoryIsToldAndFails) {
#ifdef ZEM_ASAN
    GTEST_SKIP() << "an address-space limit cannot hold a program built with AddressSanitizer";
#else
    // The limit under which the program runs a small file at all, to 4 MiB.
    const std::string small = Quote(Examples + "Example1.xml");
    // ulimit -v takes KiB and applies only to the shell that then runs the binary.
    auto runsUnder = [&](long kib) {
        return Shell(folder, "ulimit -v " + std::to_string(kib) + "; " + Binary + " " + small +
                                 " >/dev/null")
                   .status == 0;
    };
    // Bisects the address-space limit between 4 MiB (4096 KiB) and 1 GiB (1 << 20 KiB) until the
    // two bounds are within 4 MiB of each other. high is always a limit under which the small file
    // still runs.
    long low = 4096;
    long high = 1 << 20;
    ASSERT_TRUE(runsUnder(high));
    while (high - low > 4096) {
        const long middle = (low + high) / 2;
        (runsUnder(middle) ? high : low) = middle;
    }
    // A text element of nearly 10 MB needs several copies of its text.
    const std::string path = Write("big.xml", "<a><b>" + std::string(9900000, 'x') + "</b></a>");
    // 24 MiB above the baseline is not enough for a text of 9.9 MB, while 256 MiB above it is.
    // This checks that running out of memory is reported, not that the run crashes.
    const TRun tight = Shell(folder, "ulimit -v " + std::to_string(high + 24 * 1024) + "; " +
                                         Binary + " " + Quote(path) + " >/dev/null");
    EXPECT_EQ(tight.status, 1);
    EXPECT_EQ(tight.err, "zem-run: " + path + ": out of memory\n");
    const TRun roomy = Shell(folder, "ulimit -v " + std::to_string(high + 256 * 1024) + "; " +
                                         Binary + " " + Quote(path) + " >/dev/null");
    EXPECT_EQ(roomy.status, 0) << roomy.err;
#endif
}

TEST_F(ZemRunTest, TwoHundredMegabytesRunInAQuarterGigabyte) {
#ifdef ZEM_ASAN
    GTEST_SKIP() << "an address-space limit cannot hold a program built with AddressSanitizer";
#else
    // Written in pieces, not held whole.
    const std::string path = folder / "big.xml";
    // Starts at 1 for the program element; each item adds one, so the count of printed reports
    // must equal this.
    long elements = 1;
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        const std::string item = "  <call method=\"Zem.System.Write\" description=\"Вывод строки\">"
                                 "Hello World! Привет, мир!</call>\r\n";
        std::string piece = "<program name=\"Big\">\r\n";
        std::size_t written = 0;
        while (written < 200u * 1024 * 1024) {
            piece += item;
            ++elements;
            // A piece is written once it reaches 1 MiB, and written counts only pieces already
            // written, so the loop stops after the first write that reaches 200 MiB.
            if (piece.size() >= 1 << 20) {
                ASSERT_EQ(std::fwrite(piece.data(), 1, piece.size(), file), piece.size());
                written += piece.size();
                piece.clear();
            }
        }
        piece += "</program>\r\n";
        ASSERT_EQ(std::fwrite(piece.data(), 1, piece.size(), file), piece.size());
        ASSERT_EQ(std::fclose(file), 0);
    }
    long reports = 0;
    // 262144 KiB is 256 MiB of address space, only a little more than the 200 MiB input file.
    const TRun run = Shell(folder, "ulimit -v 262144; " + Binary + " " + Quote(path), &reports);
    // The large file is removed right away, before the checks, so it is deleted even when a check
    // fails.
    std::remove(path.c_str());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(reports, elements);
#endif
}

// Without --positions the output must match the golden file byte for byte; with it, removing the
// "LINE:COLUMN:" prefix must give the same text.
TEST_F(ZemRunTest, WithoutPositionsTheSamplesPrintAsBefore) {
    for (const char* name : {"Example1", "Reason"}) {
        SCOPED_TRACE(name);
        const TRun run = Run({Examples + name + ".xml"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, zemtest::ReadFile(ZEM_SOURCE_DIR "/tests/golden/zemrun_" +
                                             std::string(name) + ".txt"));
        // With them, the same reports behind their places.
        const TRun placed = Run({"--positions", Examples + name + ".xml"});
        EXPECT_EQ(placed.status, 0);
        std::string stripped;
        for (const std::string& line : Lines(placed.out)) {
            // The prefix ends at the second colon, so any colons inside the report text are kept.
            const std::size_t second = line.find(':', line.find(':') + 1);
            ASSERT_NE(second, std::string::npos) << line;
            stripped += line.substr(second + 1) + "\n";
        }
        EXPECT_EQ(stripped, run.out);
    }
}

TEST_F(ZemRunTest, PositionsPrefixEachReportWithItsLineAndColumn) {
    const std::string declared1251 = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"nesting",
         "<program name=\"p\">\n  <a>\n    <b>x</b>\n  </a>\n</program>",
         {"1:1:Выполняем программу \"p\"", "2:3:Выполняем не известный элемент \"a\" \"\"",
          "3:5:Выполняем не известный элемент \"b\" \"x\""}},
        {"comments and character data",
         "<r><!-- c --><c><![CDATA[d]]></c></r>",
         {"1:1:Выполняем не известный элемент \"r\" \"\"",
          "1:4:Выполняем не известный элемент \"#comment\" \"\"",
          "1:14:Выполняем не известный элемент \"c\" \"d\"",
          "1:17:Выполняем не известный элемент \"#cdata-section\" \"\""}},
        {"CR LF",
         "<r>\r\n\r\n\t<a/>\r\n<b/></r>",
         {"1:1:Выполняем не известный элемент \"r\" \"\"",
          "3:2:Выполняем не известный элемент \"a\" \"\"",
          "4:1:Выполняем не известный элемент \"b\" \"\""}},
        // Columns count characters of the decoded text, also of a one-byte encoding.
        {"Windows-1251",
         kiv::Utf8ToCp1251(declared1251 + "<r>Привет <a>мир</a></r>"),
         {"2:1:Выполняем не известный элемент \"r\" \"\"",
          "2:11:Выполняем не известный элемент \"a\" \"мир\""}},
        {"a byte order mark",
         "\xEF\xBB\xBF<r>ж<a/></r>",
         {"1:1:Выполняем не известный элемент \"r\" \"\"",
          "1:5:Выполняем не известный элемент \"a\" \"\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TRun run = Run({"--positions", Write("placed.xml", c.bytes)});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Lines(run.out), c.lines);
    }
    // The option also stands after the files; faults are told as before.
    const TRun broken = Run({Write("broken.xml", "<r>\n<a></r>"), "--positions"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.out, "");
    EXPECT_EQ(broken.err.rfind("zem-run: " + folder / "broken.xml" + ":2:", 0), 0u) << broken.err;
}
