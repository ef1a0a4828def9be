/*
 * Tests WriteLogLine, which appends one timestamped, typed line to a log, converts the text to a
 * single-byte code page, and moves a log that has grown past its size limit to the old name before
 * writing. The tests also cover TLogLineBatch, which gathers lines from its own thread, and the
 * choice of the program's home folder. Each test works in a fresh TTempFolder, writes, then reads
 * the files back and compares what follows the 23-character timestamp. Rotation is checked at the
 * limit, across growth, inside a batch and between two forked processes sharing one log.
 * ResolveHomeFolder is tested as a pure function of its inputs, and ProgramHomeFolder against the
 * real environment.
 */
#include "unLogLine.h"

#include "unDateTime.h"
#include "unHomeFolder.h"
#include "unKivGlobals.h"

#include "ChildProcess.h"
#include "ScopedEnv.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <new>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using kiv::WriteLogLine;
using zemtest::ReadFile;
using zemtest::TScopedEnv;
using zemtest::TTempFolder;
using zemtest::WriteFile;

namespace {

// True whenever stat succeeds, whether the path is a file or a folder.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string CurrentFolder() {
    return std::filesystem::current_path().string();
}

// The text after the 23-character timestamp of a file's only line, CR LF included.
std::string AfterStamp(const std::string& content) {
    // The stamp is "yyyy.mm.dd hh:mm:ss:zzz", 23 characters. Shorter content is wrapped in a
    // marker, so a failing comparison shows what was actually read instead of substr throwing.
    return content.size() >= 23 ? content.substr(23) : "<short: " + content + ">";
}

} // namespace

// After the stamp comes a space, then the type word padded to eight columns, then the text. Types
// 1 to 3 have words, type 0 has none, and any other number shows as a word followed by the number,
// with no padding. A text of a lone "=" or "-" expands to 61 of that character.
TEST(WriteLogLine, LineIsTimestampTypeWordTextCrLf) {
    struct Case {
        const char* name;
        std::uint8_t type;
        std::string text;
        std::string expected;
    };
    // Characters the code page lacks, truncated UTF-8 sequences and stray continuation bytes each
    // become a single "?". Valid Cyrillic and "№" each become one byte.
    const Case cases[] = {
        {"none", 0, "n", " n\r\n"},
        {"error", 1, "e", " ERROR   e\r\n"},
        {"warning", 2, "w", " WARNING w\r\n"},
        {"info", 3, "i", " INFO    i\r\n"},
        {"unknown number", 7, "u", " UNCNOWN(7) u\r\n"},
        {"largest number", 255, "u", " UNCNOWN(255) u\r\n"},
        {"equals separator", 3, "=", " INFO    " + std::string(61, '=') + "\r\n"},
        {"dash separator", 3, "-", " INFO    " + std::string(61, '-') + "\r\n"},
        {"empty text", 3, "", " INFO    \r\n"},
        {"Windows-1251", 3, "Привет, ёж", " INFO    \xCF\xF0\xE8\xE2\xE5\xF2, \xB8\xE6\r\n"},
        {"outside the code page", 3, "a日b", " INFO    a?b\r\n"},
        {"cut sequence", 3, "ж\xD0", " INFO    \xE6?\r\n"},
        {"stray continuation", 3, "\x80ж", " INFO    ?\xE6\r\n"},
        {"three-byte character of the code page", 3, "№1",
         " INFO    \xB9"
         "1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so every file holds exactly one line.
        TTempFolder temp;
        EXPECT_TRUE(WriteLogLine(c.type, c.text, temp / "l.log", temp / "l.log.old"));
        EXPECT_EQ(AfterStamp(ReadFile(temp / "l.log")), c.expected);
    }
}

TEST(WriteLogLine, TimestampIsLocalTimeInYearMonthDayOrder) {
    TTempFolder temp;
    // Taking Now() just before and just after the write bounds the stamp's value; the regex fixes
    // the layout, with the year first.
    const kiv::TDateTime before = kiv::Now();
    ASSERT_TRUE(WriteLogLine(3, "t", temp / "t.log", ""));
    const kiv::TDateTime after = kiv::Now();

    const std::string content = ReadFile(temp / "t.log");
    static const std::regex line(
        R"((\d{4})\.(\d\d)\.(\d\d) (\d\d):(\d\d):(\d\d):(\d{3}) INFO    t\r\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(content, m, line)) << content;
    const auto field = [&](int i) { return std::stoi(m[i].str()); };
    const kiv::TDateTime written =
        kiv::EncodeDateTime(field(1), field(2), field(3), field(4), field(5), field(6), field(7));
    // One millisecond expressed in days, the unit of TDateTime; this allows for the stamp's
    // millisecond resolution at both ends.
    const double ms = 1.0 / 86400000;
    EXPECT_GE(written, before - ms);
    EXPECT_LE(written, after + ms);
}

TEST(WriteLogLine, RotatesOnlyPastTheLimitAndReplacesTheOldFile) {
    struct Case {
        const char* name;
        std::size_t size;
        bool rotates;
    };
    // The limit is 500000 bytes. At exactly that size the line is appended. One byte more moves
    // the log over the stale old file, and the new line starts a fresh log.
    const Case cases[] = {
        {"exactly the limit is appended to", 500000, false},
        {"one byte more is moved aside first", 500001, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTempFolder temp;
        const std::string log = temp / "r.log";
        const std::string old = temp / "r.log.old";
        const std::string content(c.size, 'x');
        WriteFile(log, content);
        WriteFile(old, "stale");

        ASSERT_TRUE(WriteLogLine(3, "new", log, old));
        const std::string now = ReadFile(log);
        if (c.rotates) {
            EXPECT_EQ(ReadFile(old), content);
            EXPECT_EQ(AfterStamp(now), " INFO    new\r\n") << "the new line starts the new file";
        } else {
            EXPECT_EQ(ReadFile(old), "stale");
            ASSERT_GT(now.size(), c.size);
            EXPECT_EQ(now.substr(0, c.size), content);
            EXPECT_EQ(AfterStamp(now.substr(c.size)), " INFO    new\r\n");
        }
    }
}

// The size is checked before each line is written, not after. A 499995-byte log takes the first
// line even though that line carries it past the limit, and only the second line rotates.
TEST(WriteLogLine, RotationFollowsGrowthBetweenLines) {
    TTempFolder temp;
    const std::string log = temp / "g.log";
    const std::string old = temp / "g.log.old";

    // Our own lines push the file past the limit: the next line rotates.
    WriteFile(log, std::string(499995, 'a'));
    ASSERT_TRUE(WriteLogLine(3, "first", log, old));
    const std::string full = ReadFile(log);
    ASSERT_GT(full.size(), 500000u);
    ASSERT_TRUE(WriteLogLine(3, "second", log, old));
    EXPECT_EQ(ReadFile(old), full);
    EXPECT_EQ(AfterStamp(ReadFile(log)), " INFO    second\r\n");

    // Somebody else fills the file between two lines, then the old file is
    // replaced a second time.
    const std::string foreign(500001, 'f');
    // The check reads the file's size at the moment of writing, so growth by another writer is
    // seen too, and the old file is replaced a second time.
    WriteFile(log, foreign);
    ASSERT_TRUE(WriteLogLine(3, "third", log, old));
    EXPECT_EQ(ReadFile(old), foreign);
    EXPECT_EQ(AfterStamp(ReadFile(log)), " INFO    third\r\n");
}

// The lines after the timestamps, each with its CR LF.
std::vector<std::string> Bodies(const std::string& content) {
    std::vector<std::string> bodies;
    for (std::size_t at = 0; at < content.size();) {
        const std::size_t end = content.find("\r\n", at);
        if (end == std::string::npos)
            break;
        bodies.push_back(content.substr(at + 23, end - at - 23));
        at = end + 2;
    }
    return bodies;
}

TEST(LogLineBatch, GatheredLinesLandAsLineByLineWouldHavePutThem) {
    // From just under the limit, across it twice (the old file is replaced
    // once more), one batch against the same lines one by one.
    const int lines = 11000;
    auto write = [&](const std::string& log, bool batched) {
        WriteFile(log, std::string(499000, 'a') + "\r\n");
        // The batch exists only inside the lambda, so whatever it has gathered is written out when
        // the lambda returns, before the files are read.
        std::optional<kiv::TLogLineBatch> batch;
        if (batched)
            batch.emplace();
        for (int i = 0; i < lines; ++i)
            EXPECT_TRUE(WriteLogLine(3, "line " + std::to_string(i) + std::string(40, '.'), log,
                                     log + ".old"));
    };
    TTempFolder temp;
    write(temp / "single.log", false);
    write(temp / "batch.log", true);
    for (const char* suffix : {".log", ".log.old"}) {
        SCOPED_TRACE(suffix);
        const std::vector<std::string> single =
            Bodies(ReadFile(temp / ("single" + std::string(suffix))));
        // More than 1000 lines in the old file shows that it came from the second rotation, not
        // from the first one alone.
        ASSERT_GT(single.size(), 1000u);
        EXPECT_EQ(Bodies(ReadFile(temp / ("batch" + std::string(suffix)))), single);
    }
    // A batched log stays within a line of the limit, so gathering lines does not put off
    // rotation.
    EXPECT_LE(ReadFile(temp / "batch.log").size(), 500000u + 100);
}

// Lines from the batch's own thread are gathered. A line from another thread goes to the file at
// once, after whatever had been gathered so far, so a1 lands before b1.
TEST(LogLineBatch, ALineFromAnotherThreadComesAfterTheGatheredOnes) {
    TTempFolder temp;
    const std::string log = temp / "t.log";
    {
        const kiv::TLogLineBatch batch;
        ASSERT_TRUE(WriteLogLine(3, "a1", log, ""));
        std::thread([&] { EXPECT_TRUE(WriteLogLine(3, "b1", log, "")); }).join();
        // The other thread's line is in the file at once, after a1.
        EXPECT_EQ(Bodies(ReadFile(log)), (std::vector<std::string>{" INFO    a1", " INFO    b1"}));
        ASSERT_TRUE(WriteLogLine(3, "a2", log, ""));
        // Gathered lines wait no longer than a bounded amount of them.
        const std::string big(kiv::TLogLineBatch::MaxGatheredBytes, 'x');
        ASSERT_TRUE(WriteLogLine(3, big, log, ""));
        EXPECT_EQ(Bodies(ReadFile(log)).size(), 4u);
        // a3 stays gathered until the batch is destroyed at the closing brace.
        ASSERT_TRUE(WriteLogLine(3, "a3", log, ""));
    }
    EXPECT_EQ(
        Bodies(ReadFile(log)),
        (std::vector<std::string>{
            " INFO    a1", " INFO    b1", " INFO    a2",
            " INFO    " + std::string(kiv::TLogLineBatch::MaxGatheredBytes, 'x'), " INFO    a3"}));
}

// Two processes write the same log, each line finding it too large: in every
// round the log that passed the limit must become the old file whole, exactly
// once (a second rotation would move the fresh log over it), and every line of
// both writers must be in the new log.
TEST(WriteLogLine, TwoProcessesRotatingOneLogLoseNothing) {
    TTempFolder temp;
    const std::string log = temp / "shared.log";
    const std::string old = temp / "shared.log.old";
    constexpr int Rounds = 200;
    constexpr int LinesPerRound = 3;

    // The writers watch a round number in shared memory, so that both start
    // a round at the same moment, and count the rounds they have finished.
    struct TShared {
        std::atomic<int> round{0}; // 0: wait, -1: stop
        std::atomic<int> finished{0};
        std::atomic<int> failed{0};
    };
    // An anonymous shared mapping keeps the counters visible across fork; placement new builds the
    // atomics inside it.
    void* memory =
        ::mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* shared = new (memory) TShared;
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        ASSERT_GE(writers[w], 0);
        // The parent goes on to fork the second writer. Each child stays in the loop below and
        // leaves only through _exit.
        if (writers[w] != 0)
            continue;
        // seen holds the last round this child wrote, so each child writes a round once and then
        // yields until the parent publishes the next round.
        for (int seen = 0;;) {
            const int round = shared->round.load();
            // _exit leaves without running the exit handlers and gtest teardown inherited from the
            // parent.
            if (round < 0)
                ::_exit(0);
            if (round == seen) {
                ::sched_yield();
                continue;
            }
            seen = round;
            for (int line = 0; line < LinesPerRound; ++line)
                if (!WriteLogLine(3,
                                  "w" + std::to_string(w) + " r" + std::to_string(round) + " l" +
                                      std::to_string(line),
                                  log, old))
                    shared->failed.fetch_add(1);
            // Counted even when some lines failed, so the parent's wait still ends; those failures
            // are reported through failed.
            shared->finished.fetch_add(1);
        }
    }

    std::string failure;
    for (int round = 1; round <= Rounds && failure.empty(); ++round) {
        // A log just past the limit, different in every round.
        std::string full = "round " + std::to_string(round) + "\r\n";
        // The round header makes each round's content differ, and the padding brings the log one
        // byte past the limit, so a leftover old file from an earlier round cannot compare equal.
        full.resize(500001, static_cast<char>('a' + round % 26));
        WriteFile(log, full);

        shared->round.store(round);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Both writers have finished round n once finished reaches 2n; the 30-second deadline
        // keeps a stuck writer from hanging the test.
        while (shared->finished.load() < 2 * round && std::chrono::steady_clock::now() < deadline)
            ::sched_yield();
        if (shared->finished.load() < 2 * round || shared->failed.load() != 0) {
            failure = "round " + std::to_string(round) + ": the writers did not write every line";
            break;
        }
        // Exactly one rotation per round: a second one would move the fresh, short log over the
        // full one.
        if (ReadFile(old) != full) {
            failure = "round " + std::to_string(round) + ": the old file is not the full log (" +
                      std::to_string(ReadFile(old).size()) + " bytes)";
            break;
        }
        std::vector<std::string> expected;
        for (int w = 0; w < 2; ++w)
            for (int line = 0; line < LinesPerRound; ++line)
                expected.push_back(" INFO    w" + std::to_string(w) + " r" + std::to_string(round) +
                                   " l" + std::to_string(line));
        std::vector<std::string> written;
        const std::string now = ReadFile(log);
        for (std::size_t at = 0, end; (end = now.find("\r\n", at)) != std::string::npos;
             at = end + 2)
            written.push_back(now.substr(at, end - at).substr(23));
        std::sort(written.begin(), written.end());
        if (written != expected)
            failure = "round " + std::to_string(round) + ": the new log holds\n" + now;
    }
    // -1 tells both children to exit. This also runs after a failed round, so no child is left
    // spinning.
    shared->round.store(-1);
    for (const pid_t writer : writers) {
        int status = 0;
        ::waitpid(writer, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ::munmap(memory, sizeof(TShared));
    EXPECT_EQ(failure, "");
}

// A missing folder for either the log or the old file makes WriteLogLine answer false without
// creating anything.
TEST(WriteLogLine, MissingFolderLosesTheLineAndKeepsTheCurrentFolder) {
    TTempFolder temp;
    const std::string before = CurrentFolder();

    EXPECT_FALSE(WriteLogLine(3, "x", temp / "missing/l.log", temp / "missing/l.log.old"));
    EXPECT_FALSE(Exists(temp / "missing"));
    // The old file's folder is checked too, before anything is written.
    EXPECT_FALSE(WriteLogLine(3, "x", temp / "l.log", temp / "missing/l.log.old"));
    EXPECT_FALSE(Exists(temp / "l.log"));

    EXPECT_TRUE(WriteLogLine(3, "x", temp / "l.log", temp / "l.log.old"));
    EXPECT_EQ(CurrentFolder(), before) << "writing must not move the process";
}

TEST(WriteLogLine, BareAndEmptyNamesLiveInTheHomeFolder) {
    TTempFolder temp;
    // ZEM_HOME sets the home folder, so names that have no folder resolve under temp.
    TScopedEnv home("ZEM_HOME", temp.Path());

    // An empty old name means the log name + ".old", beside the log.
    WriteFile(temp / "bare.log", std::string(500001, 'b'));
    ASSERT_TRUE(WriteLogLine(3, "bare", "bare.log", ""));
    EXPECT_EQ(AfterStamp(ReadFile(temp / "bare.log")), " INFO    bare\r\n");
    EXPECT_EQ(ReadFile(temp / "bare.log.old").size(), 500001u);

    // A bare old name goes beside a log that has a folder.
    TTempFolder other;
    WriteFile(other / "o.log", std::string(500001, 'o'));
    ASSERT_TRUE(WriteLogLine(3, "o", other / "o.log", "o.old"));
    EXPECT_TRUE(Exists(other / "o.old"));
    EXPECT_FALSE(Exists(temp / "o.old"));

    // No name at all: the program's name with ".log".
    ASSERT_TRUE(WriteLogLine(1, "default", "", ""));
    // An empty log name falls back to the program's name with ".log", here the test binary
    // test_framework.
    EXPECT_EQ(AfterStamp(ReadFile(temp / "test_framework.log")), " ERROR   default\r\n");
}

TEST(WriteLogLine, UnwritableLogFileLosesTheLineSilently) {
    TTempFolder temp;
    std::filesystem::create_directory(temp / "dir.log");
    bool answer = true;
    // A folder standing where the log file should be makes the write answer false instead of
    // throwing.
    EXPECT_NO_THROW(answer = WriteLogLine(3, "x", temp / "dir.log", ""));
    EXPECT_FALSE(answer) << "a folder in the place of the file";
}

TEST(WriteLogLine, ReadOnlyLogFileLosesTheLine) {
    TTempFolder temp;
    const std::string log = temp / "ro.log";
    WriteFile(log, "kept\r\n");
    ::chmod(log.c_str(), 0444);
    // Root writes read-only files, so as root the writer runs in a child that
    // has dropped to an ordinary user; the folder stays open to that user.
    ::chmod(temp.Path().c_str(), 0777);
    const auto write = [&] { return WriteLogLine(3, "x", log, ""); };
    if (::geteuid() != 0) {
        EXPECT_FALSE(write());
    } else {
        // The child's string comes back to the parent: empty means the write was refused, and any
        // other text says what went wrong.
        const std::string result = zemtest::RunInChild([&] {
            if (!zemtest::DropToNobody())
                return std::string("no user to drop to");
            return std::string(write() ? "the line was written" : "");
        });
        EXPECT_EQ(result, "");
    }
    EXPECT_EQ(ReadFile(log), "kept\r\n");
}

TEST(ProgramHomeFolder, ChoiceFollowsOverrideWritabilityAndXdg) {
    struct Case {
        const char* name;
        kiv::THomeFolderInputs inputs;
        std::string expected;
    };
    // As the cases show, a nonempty override wins and gets a trailing slash. Next comes a writable
    // program folder that is not an installed tree. Otherwise the result is an absolute
    // XDG_DATA_HOME, or else home's .local/share, each followed by Zem_Developer/.
    const Case cases[] = {
        {"override wins", {"/z", "/opt/bin/", true, "/x", "/home/u"}, "/z/"},
        {"override keeps its slash", {"/z/", "", false, "", ""}, "/z/"},
        {"writable program folder", {"", "/opt/bin/", true, "/x", "/home/u"}, "/opt/bin/"},
        {"read-only program folder",
         {"", "/usr/bin/", false, "/x", "/home/u"},
         "/x/Zem_Developer/"},
        {"no XDG_DATA_HOME",
         {"", "/usr/bin/", false, "", "/home/u"},
         "/home/u/.local/share/Zem_Developer/"},
        {"relative XDG_DATA_HOME is ignored",
         {"", "/usr/bin/", false, "rel", "/home/u/"},
         "/home/u/.local/share/Zem_Developer/"},
        {"unknown program folder", {"", "", true, "/x/", "/home/u"}, "/x/Zem_Developer/"},
        {"installed tree, writable as root",
         {"", "/usr/bin/", true, "/x", "/home/u", true},
         "/x/Zem_Developer/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kiv::ResolveHomeFolder(c.inputs), c.expected) << c.name;
}

TEST(ProgramHomeFolder, ReadsTheEnvironment) {
    {
        TScopedEnv home("ZEM_HOME", "/some/where");
        // A nonempty ZEM_HOME is returned with a slash added.
        EXPECT_EQ(kiv::ProgramHomeFolder(), "/some/where/");
    }
    // An empty ZEM_HOME counts as unset, so the result becomes the test program's folder, but only
    // when that folder is writable.
    TScopedEnv empty("ZEM_HOME", "");
    const std::string exe = kiv::ExePath();
    const std::string exeFolder = exe.substr(0, exe.rfind('/') + 1);
    if (::access(exeFolder.c_str(), W_OK) != 0)
        GTEST_SKIP() << "the test program's folder is not writable here";
    EXPECT_EQ(kiv::ProgramHomeFolder(), exeFolder);
}
