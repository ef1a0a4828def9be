// Program files as the code tabs hold them: encodings and line ends read and
// written back byte for byte, refusals with their reasons, atomic saves, and
// the recovery folder shared by several workbenches.

#include "ChildProcess.h"
#include "TempFolder.h"
#include "unCodec1251.h"
#include "zemProgramFile.h"
#include "zemRecovery.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Reports whether part occurs anywhere in text, so a test can look for a reason inside an error
// message without pinning its whole wording.
bool Contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// One round-trip case: the exact bytes on disk, the format decoding must detect from them, and the
// text the tab holds, in UTF-8 with every line end as a single LF.
struct RoundTripRow {
    // Label that SCOPED_TRACE shows when a check in this row fails.
    const char* Name;
    std::string Bytes;
    // The encoding and line end that DecodeProgramBytes must report, and that encoding back must
    // use again.
    TProgramFormat Format;
    std::string Text;
};

// Built once as a function-local static, so every use sees the same rows. They cover a declared
// Windows-1251 with CR LF, a UTF-8 mark with no final line break, UTF-8 with no declaration and
// bare CR, and an encoding alias with spaces around the equals sign.
const std::vector<RoundTripRow>& RoundTripRows() {
    static const std::vector<RoundTripRow> rows = {
        {"Windows1251CrLf",
         "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<program "
         "name=\"\xCF\xF0\xE8\xEC\xE5\xF0\">"
         "\r\n  <!-- \xA0\x98\xFF -->\r\n</program>\r\n",
         {TProgramEncoding::Windows1251, TLineEnd::CrLf},
         "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<program name=\"Пример\">\n"
         "  <!-- \u00A0\u0098я -->\n</program>\n"},
        {"Utf8BomLfNoFinalBreak",
         "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?>\n<program>€ 日本</program>",
         {TProgramEncoding::Utf8Bom, TLineEnd::Lf},
         "<?xml version='1.0' encoding='utf-8'?>\n<program>€ 日本</program>"},
        {"Utf8WithoutDeclarationCr",
         "<program>\r  <call/>\r</program>",
         {TProgramEncoding::Utf8, TLineEnd::Cr},
         "<program>\n  <call/>\n</program>"},
        {"Cp1251AliasSingleLine",
         "<?xml version=\"1.0\" encoding = \"cp1251\" ?><program>\xC0</program>",
         {TProgramEncoding::Windows1251, TLineEnd::Lf},
         "<?xml version=\"1.0\" encoding = \"cp1251\" ?><program>А</program>"},
    };
    return rows;
}

// For each row, decoding must find the stated format and text. The format chosen for saving that
// text must come out the same, and encoding must give back the very bytes read.
TEST(ProgramFile, DecodesAndEncodesBackByteForByte) {
    for (const RoundTripRow& row : RoundTripRows()) {
        SCOPED_TRACE(row.Name);
        const TProgramText read = DecodeProgramBytes(row.Bytes);
        EXPECT_EQ(read.Format, row.Format);
        EXPECT_EQ(read.Text, row.Text);
        // The decoded text still carries its declaration, so the save format worked out from it
        // must agree with the format it was read with.
        EXPECT_EQ(ProgramFormatFor(read.Text, read.Format), row.Format);
        // Byte-for-byte equality shows that the line ends, the mark and the narrow encoding are
        // all restored.
        EXPECT_EQ(EncodeProgramText(read.Text, read.Format), row.Bytes);
    }
}

// The first line end seen, CR LF here, sets the format. The later LF and the lone CR are each
// still read as one break, and on saving every break becomes CR LF.
TEST(ProgramFile, MixedLineEndsAreReadAsLinesAndWrittenWithTheFirstKind) {
    const TProgramText read = DecodeProgramBytes("a\r\nb\nc\rd");
    EXPECT_EQ(read.Text, "a\nb\nc\nd");
    EXPECT_EQ(EncodeProgramText(read.Text, read.Format), "a\r\nb\r\nc\r\nd");
}

TEST(ProgramFile, ACrLfCutBetweenTwoPiecesOfTheReadIsOneLineEnd) {
    // Lines of 100 bytes with CR LF, then one that puts its CR at the last
    // byte of the first 64 KiB the file is read in, and its LF at the next.
    constexpr std::size_t Piece = 1 << 16;
    // Piece is 65536. The loop adds 100-byte lines (98 letters plus CR LF) while two more would
    // still fit before the cut, which stops at 654 lines and 65400 bytes.
    std::string bytes;
    int lines = 0;
    while (bytes.size() + 2 * 100 < Piece) {
        bytes += std::string(98, 'a') + "\r\n";
        ++lines;
    }
    // 135 bytes of 'b' fill up to index 65534, so the CR lands on 65535, the last byte of the
    // first piece, and the LF on 65536, the first byte of the next.
    bytes += std::string(Piece - 1 - bytes.size(), 'b') + "\r\n";
    ++lines;
    // Guards the arithmetic above: if the line length or the piece size changes, the line end must
    // still straddle the cut.
    ASSERT_EQ(bytes[Piece - 1], '\r');
    bytes += "c\r\nd\r\n";
    lines += 2;
    // The same lines are decoded as UTF-8 and, with a declaration put in front, as Windows-1251.
    // The declaration carries no line break, so the expected count is unchanged.
    for (const bool windows1251 : {false, true}) {
        SCOPED_TRACE(windows1251 ? "Windows-1251" : "UTF-8");
        const std::string text =
            windows1251 ? "<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + bytes : bytes;
        const TProgramText read = DecodeProgramBytes(text);
        // A CR at the end of one piece and its LF at the start of the next must join into one line
        // end, not two.
        EXPECT_EQ(read.Text.find("\n\n"), std::string::npos) << "a blank line where the cut was";
        // 657 breaks: 654 lines of 'a', the 'b' line, then c and d.
        EXPECT_EQ(std::count(read.Text.begin(), read.Text.end(), '\n'), lines);
        EXPECT_EQ(read.Format.LineEnd, TLineEnd::CrLf);
    }
    // An invalid byte two lines below the cut is placed on its own line.
    try {
        // The 'e' line is number 658, so the invalid byte sits alone on line lines + 2 = 659, and
        // the refusal must name that line.
        DecodeProgramBytes(bytes + "e\r\n\xC0\r\n");
        ADD_FAILURE() << "not refused";
    } catch (const kiv::EKivError& e) {
        // The trailing space stops a longer number that merely begins with the same digits from
        // passing.
        EXPECT_TRUE(Contains(e.what(), "line " + std::to_string(lines + 2) + " ")) << e.what();
    }
}

TEST(ProgramFile, RefusesWhatIsNotAProgramWithTheReason) {
    // Each row pairs an input with a piece of its refusal message. The first string is given an
    // explicit length of 20 because it holds a NUL, where a plain literal would end.
    const std::pair<std::string, std::string> rows[] = {
        {std::string("<program>\0</program>", 20), "binary"},
        {"\xFF\xFE<\0?\0", "UTF-16"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-5\"?><a/>", "\"ISO-8859-5\" is not supported"},
        {"<?xml version=\"1.0\"?>\n<a>\xC0</a>", "line 2 is not valid UTF-8"},
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1251\"?><a/>", "byte-order mark"},
    };
    for (const auto& [bytes, reason] : rows) {
        SCOPED_TRACE(reason);
        // EXPECT_THROW cannot look at the message, so the refusal is caught and its text searched.
        // Reaching ADD_FAILURE means nothing was thrown.
        try {
            DecodeProgramBytes(bytes);
            ADD_FAILURE() << "not refused";
        } catch (const kiv::EKivError& e) {
            EXPECT_TRUE(Contains(e.what(), reason)) << e.what();
        }
    }
}

TEST(ProgramFile, SaveFollowsTheDeclarationAndKeepsTheMark) {
    const TProgramFormat bom{TProgramEncoding::Utf8Bom, TLineEnd::CrLf};
    // A declaration in the text overrides the mark the file was read with, while the line end
    // stays CR LF.
    EXPECT_EQ(ProgramFormatFor("<?xml version=\"1.0\" encoding=\"windows-1251\"?><a/>", bom),
              (TProgramFormat{TProgramEncoding::Windows1251, TLineEnd::CrLf}));
    // With no declaration, the known format is kept, mark included.
    EXPECT_EQ(ProgramFormatFor("<a/>", bom), bom);
    // With no declaration, Windows-1251 is not kept: the save falls back to UTF-8 without a mark
    // and keeps LF.
    EXPECT_EQ(ProgramFormatFor("<a/>", {TProgramEncoding::Windows1251, TLineEnd::Lf}),
              (TProgramFormat{TProgramEncoding::Utf8, TLineEnd::Lf}));
    // A declared encoding that cannot be written is refused rather than silently replaced.
    EXPECT_THROW(ProgramFormatFor("<?xml version=\"1.0\" encoding=\"koi8-r\"?><a/>", bom),
                 kiv::EKivError);
}

TEST(ProgramFile, CharactersOutsideWindows1251AreRefusedOrWrittenAsReferences) {
    const TProgramFormat narrow{TProgramEncoding::Windows1251, TLineEnd::CrLf};
    const std::string text = "<a>Цена</a>\n<b>12 日</b>";
    EXPECT_EQ(FindUnencodable(text, TProgramEncoding::Windows1251),
              (TUnencodableChar{2, 7, 0x65E5}));
    // Every character can be written in UTF-8, so nothing is reported.
    EXPECT_EQ(FindUnencodable(text, TProgramEncoding::Utf8), std::nullopt);
    // The Cyrillic letters and the literal question mark all have Windows-1251 bytes, so nothing
    // is found.
    EXPECT_EQ(FindUnencodable("<a>Цена ?</a>", TProgramEncoding::Windows1251), std::nullopt);
    // The default mode refuses. The message names the line and gives the code point together with
    // the character itself.
    try {
        EncodeProgramText(text, narrow);
        ADD_FAILURE() << "not refused";
    } catch (const kiv::EKivError& e) {
        EXPECT_TRUE(Contains(e.what(), "Line 2")) << e.what();
        EXPECT_TRUE(Contains(e.what(), "U+65E5 \"日\"")) << e.what();
    }
    // With character references, the ideograph becomes a decimal reference (26085 is 0x65E5). The
    // rest is encoded as Windows-1251, with LF written as CR LF.
    EXPECT_EQ(EncodeProgramText(text, narrow, TUnencodable::CharacterReference),
              kiv::Utf8ToCp1251("<a>Цена</a>") + "\r\n<b>12 &#26085;</b>");
}

// Each test on disk gets its own TTempFolder member, which gtest builds anew for every test.
class ProgramFileOnDisk : public ::testing::Test {
protected:
    zemtest::TTempFolder temp;
};

TEST_F(ProgramFileOnDisk, ReadsAFileAndNamesItWhenItCannot) {
    zemtest::WriteFile(temp / "a.zem", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<a/>");
    // An ordinary file reads successfully; its format comes from the declaration and the first
    // line end.
    const TProgramText read = ReadProgramFile(temp / "a.zem").get();
    EXPECT_EQ(read.Format, (TProgramFormat{TProgramEncoding::Windows1251, TLineEnd::CrLf}));

    ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
    fs::create_directory(temp / "folder");
    // The literal is split because a hex escape goes on consuming hex digits and 'E' is one. The
    // explicit length of 6 keeps both NULs, which the binary check must catch.
    zemtest::WriteFile(temp / "binary.zem", std::string("\x7F"
                                                        "ELF\0\0",
                                                        6));
    // Each row holds a path and a piece of the reason. Missing, folder, FIFO and binary input are
    // each expected to fail.
    const std::pair<std::string, std::string> rows[] = {
        {temp / "missing.zem", "No such file"},
        {temp / "folder", TProgramFile::TextFolder},
        {temp / "fifo", TProgramFile::TextNotRegular}, // and does not block
        {temp / "binary.zem", TProgramFile::TextBinary},
    };
    for (const auto& [path, reason] : rows) {
        SCOPED_TRACE(path);
        const kiv::Result<TProgramText> result = ReadProgramFile(path);
        ASSERT_TRUE(result.failed());
        // The message must quote the path, so the user can see which file failed.
        EXPECT_TRUE(Contains(result.status().message(), "\"" + path + "\""))
            << result.status().message();
        EXPECT_TRUE(Contains(result.status().message(), reason)) << result.status().message();
    }
}

TEST_F(ProgramFileOnDisk, HugeFilesAreAskedAboutOrRefusedWithoutReading) {
    for (const auto& [name, size] : {std::pair{"big.zem", TProgramFile::AskAboveSize + 1},
                                     std::pair{"huge.zem", TProgramFile::MaxSize + 1}}) {
        // Sizes are one byte over each limit, so the files fall just past AskAboveSize and just
        // past MaxSize.
        const int fd = ::open((temp / name).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0); // sparse: nothing written
        ::close(fd);
    }
    // The size comes from metadata alone, so a caller can ask about a big file before reading it.
    EXPECT_EQ(ProgramFileSize(temp / "big.zem"), TProgramFile::AskAboveSize + 1);
    // Above MaxSize the read is refused. The sparse file shows the limit is applied without the
    // bytes being needed.
    const kiv::Result<TProgramText> huge = ReadProgramFile(temp / "huge.zem");
    ASSERT_TRUE(huge.failed());
    EXPECT_TRUE(Contains(huge.status().message(), TProgramFile::TextTooLarge));
}

TEST_F(ProgramFileOnDisk, SaveReplacesTheFileAndKeepsItsPermissions) {
    const std::string path = temp / "a.zem";
    zemtest::WriteFile(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const TProgramFormat format{TProgramEncoding::Windows1251, TLineEnd::CrLf};
    // Windows-1251 with CR LF: the Cyrillic letter must become one byte and the line end two.
    ASSERT_TRUE(SaveProgramFile(path, "<a>Я</a>\n", format).ok());
    EXPECT_EQ(zemtest::ReadFile(path), "<a>\xDF</a>\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The permission and special bits, masked with 07777, must survive the replacement of the
    // file.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Only one entry is left in the folder: no temporary or backup file stays beside the saved
    // one.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.Path()), fs::directory_iterator()), 1);

    // A refused character leaves the old file as it was.
    const kiv::Status refused = SaveProgramFile(path, "<a>日</a>", format);
    ASSERT_TRUE(refused.failed());
    EXPECT_TRUE(Contains(refused.message(), "Line 1")) << refused.message();
    EXPECT_EQ(zemtest::ReadFile(path), "<a>\xDF</a>\r\n");
}

TEST_F(ProgramFileOnDisk, ReadOnlyFileIsRefusedEvenForRoot) {
    const std::string path = temp / "a.zem";
    zemtest::WriteFile(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    // A 0444 file is refused by the save itself, since root could write it anyway. {} is the
    // default format.
    const kiv::Status status = SaveProgramFile(path, "new", {});
    ASSERT_TRUE(status.failed());
    EXPECT_TRUE(Contains(status.message(), TProgramFile::TextReadOnly)) << status.message();
    EXPECT_EQ(zemtest::ReadFile(path), "old");
}

TEST_F(ProgramFileOnDisk, ReadOnlyFolderIsRefusedForAnOrdinaryUser) {
    // Root writes anywhere: the save runs in a child as an ordinary user.
    const std::string folder = temp / "locked";
    fs::create_directory(folder);
    // 0755 lets user 65534 pass through the temporary folder to the locked one.
    ASSERT_EQ(::chmod(temp.Path().c_str(), 0755), 0); // the user may reach it
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As root, drop to id 65534, group first: once the user id is dropped the group can no
        // longer be changed. Exit 3 marks a failed drop.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        const kiv::Status status = SaveProgramFile(folder + "/new.zem", "<a/>", {});
        ::_exit(status.failed() && Contains(status.message(), "Permission denied") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Not even a temporary file may be left in the read-only folder.
    EXPECT_TRUE(fs::is_empty(folder));
}

// Sets the file's modification time, in nanoseconds since the epoch.
void SetModified(const std::string& path, std::int64_t ns) {
    // UTIME_OMIT leaves the access time alone. The modification time is split into seconds and
    // leftover nanoseconds, e.g. 1'500'000'000 ns becomes {1, 500'000'000}.
    const timespec times[2] = {{0, UTIME_OMIT}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(ProgramFileOnDisk, TheStampTellsAChangeFromATouch) {
    const std::string original = "<a>one</a>\n";
    const std::string other = "<a>two</a>\n"; // as long
    // One scenario: how the file is changed after it was read, and the verdict CheckDisk must
    // give.
    struct Row {
        const char* Name;
        bool Aged; // written long before it is read, so stat can vouch for it
        // Runs after the read and is given the stamp taken then, so it can put times back.
        std::function<void(const std::string& path, const TDiskStamp& known)> Act;
        TDiskChange Expected;
    };
    // Writes beside the file and renames over it, as a move does, so the path gets a new inode
    // holding the given bytes.
    auto replace = [&](const std::string& path, const std::string& bytes) {
        zemtest::WriteFile(path + ".new", bytes);
        ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    };
    // Differing bytes are Changed whatever the times say. Fresh times over the same bytes are
    // Touched. A missing file is Gone, and a folder in the file's place is Changed.
    const Row rows[] = {
        {"left alone", true, [](auto&, auto&) {}, TDiskChange::None},
        {"left alone, just written", false, [](auto&, auto&) {}, TDiskChange::None},
        {"replaced by mv", true, [&](auto& path, auto&) { replace(path, other); },
         TDiskChange::Changed},
        {"replaced by mv with the same bytes", true,
         [&](auto& path, auto&) { replace(path, original); }, TDiskChange::Touched},
        {"rewritten in place", true, [&](auto& path, auto&) { zemtest::WriteFile(path, other); },
         TDiskChange::Changed},
        {"rewritten in place, longer", true,
         [&](auto& path, auto&) { zemtest::WriteFile(path, other + other); }, TDiskChange::Changed},
        {"rewritten within the clock tick of the read", false,
         [&](auto& path, auto& known) {
             // Same length as the original and the very modification time of the read, so only the
             // content can reveal the change.
             zemtest::WriteFile(path, other);
             SetModified(path, known.ModifiedNs);
         },
         TDiskChange::Changed},
        {"rewritten in place, its time put back", true,
         [&](auto& path, auto& known) {
             // Past the file system's clock tick, so that the change time can tell.
             while (true) {
                 zemtest::WriteFile(path, other);
                 SetModified(path, known.ModifiedNs);
                 // Keep rewriting until the change time differs from the read's, so the row does
                 // not depend on the file system's clock granularity.
                 if (StatStamp(path).ChangedNs != known.ChangedNs)
                     break;
                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
             }
             // The modification time is back at its old value, so only the change time or the
             // bytes can show the rewrite.
             EXPECT_EQ(StatStamp(path).ModifiedNs, known.ModifiedNs);
         },
         TDiskChange::Changed},
        {"touched", true,
         [](auto& path, auto&) { ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0); },
         TDiskChange::Touched},
        {"deleted", true, [](auto& path, auto&) { fs::remove(path); }, TDiskChange::Gone},
        {"a folder in its place", true,
         [](auto& path, auto&) {
             fs::remove(path);
             fs::create_directory(path);
         },
         TDiskChange::Changed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string path = temp / "a.zem";
        // remove_all, because the previous row may have left a folder at this path.
        fs::remove_all(path);
        zemtest::WriteFile(path, original);
        if (row.Aged)
            SetModified(path,
                        (static_cast<std::int64_t>(std::time(nullptr)) - 3600) * 1'000'000'000);
        // The stamp is taken by the read itself, so it describes exactly the bytes that were
        // decoded.
        const TDiskStamp known = ReadProgramFile(path).get().Stamp;
        ASSERT_TRUE(known.Exists);
        EXPECT_EQ(known.Size, original.size());
        EXPECT_EQ(known.Hash, HashBytes(original));
        // Unsure is true exactly for the rows that were not aged, whose modification time lies
        // close to the read.
        EXPECT_EQ(known.Unsure(), !row.Aged);
        row.Act(path, known);
        const TDiskCheck check = CheckDisk(known, path);
        EXPECT_EQ(check.Change, row.Expected);
        // For None and Touched, the returned stamp replaces the known one. Checking again with it
        // must find nothing, so a touch is reported only once.
        if (check.Change == TDiskChange::Touched || check.Change == TDiskChange::None) {
            // What the caller takes as known from now on.
            EXPECT_TRUE(check.Now.SameBytes(known));
            EXPECT_EQ(CheckDisk(check.Now, path).Change, TDiskChange::None);
        }
    }
}

TEST_F(ProgramFileOnDisk, ASaveStampsWhatItWroteAndNoFileIsNoChangeWhereNoneWasKnown) {
    const std::string path = temp / "a.zem";
    zemtest::WriteFile(path, "old");
    TDiskStamp written;
    const TProgramFormat format{TProgramEncoding::Utf8, TLineEnd::CrLf};
    // The last argument receives the stamp of what was written, so the caller need not read the
    // file back.
    ASSERT_TRUE(SaveProgramFile(path, "<a/>\n", format, TUnencodable::Refuse, &written).ok());
    // The hash covers the encoded bytes, CR LF included, not the LF text that was passed in.
    EXPECT_EQ(written.Hash, HashBytes("<a/>\r\n"));
    const TDiskStamp now = StampOf(path);
    // The saved stamp must match the file now on disk both as the same entry and as the same
    // bytes.
    EXPECT_TRUE(now.SameEntry(written));
    EXPECT_TRUE(now.SameBytes(written));
    EXPECT_EQ(CheckDisk(written, path).Change, TDiskChange::None);

    const TDiskStamp none = StampOf(temp / "missing.zem");
    EXPECT_FALSE(none.Exists);
    // No file known and still no file is no change.
    EXPECT_EQ(CheckDisk(none, temp / "missing.zem").Change, TDiskChange::None);
    EXPECT_EQ(CheckDisk(none, path).Change, TDiskChange::Changed); // a file where none was
}

// Recovery ------------------------------------------------------------------------

TEST(RecoveryFile, KeepsEveryFieldAndRefusesDamage) {
    // The path holds a line break and a space, and the text holds several lines and a Cyrillic
    // letter, so the format must keep both whole.
    const TRecoveryEntry entry{"/tmp/odd\nname 5.zem",
                               "Program1",
                               {TProgramEncoding::Windows1251, TLineEnd::CrLf},
                               "<a>\nЯ\n</a>\n"};
    const std::string bytes = TRecoveryStore::Serialize(entry);
    EXPECT_EQ(TRecoveryStore::Parse(bytes), entry);
    // Dropping the last three bytes, plain garbage and empty input must each throw rather than
    // give a partial entry.
    for (const std::string& damaged :
         {bytes.substr(0, bytes.size() - 3), std::string("garbage"), std::string()})
        EXPECT_THROW(TRecoveryStore::Parse(damaged), kiv::EKivError);
}

// lstat, so a link reports its own inode. 0 stands for a path that cannot be stat'ed.
ino_t Inode(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Returns the text, or the failure message in angle brackets, so a failed read shows up in the
// EXPECT_EQ mismatch instead of stopping the test.
std::string TextOf(const std::string& file) {
    const kiv::Result<TRecoveryEntry> read = TRecoveryStore::Read(file);
    return read.ok() ? read.get().Text : "<" + read.status().message() + ">";
}

TEST(RecoveryStore, TakesOverOnlyTheFilesOfOwnersThatAreGone) {
    zemtest::TTempFolder temp;
    const std::string folder = temp / "Recovery";
    const TRecoveryEntry first{
        "/p/a.zem", "a.zem", {TProgramEncoding::Utf8Bom, TLineEnd::Cr}, "one\n"};
    const TRecoveryEntry second{"", "Program1", {}, "two"};
    ino_t inodes[2] = {};
    {
        TRecoveryStore gone(folder);
        ASSERT_TRUE(gone.Write(4, first).ok());
        ASSERT_TRUE(gone.Write(7, second).ok());
        // Inodes are kept to show later that taking over moves the files instead of copying them.
        inodes[0] = Inode(gone.FileOf(4));
        inodes[1] = Inode(gone.FileOf(7));
    } // ends as a killed process would: the files stay, the lock is free
    // A live store in the same folder: while it exists its lock is held, so its copy must not be
    // taken.
    TRecoveryStore running(folder);
    ASSERT_TRUE(running.Write(1, {"", "Mine", {}, "busy"}).ok());
    // A copy that cannot be parsed, under an owner name with no lock.
    zemtest::WriteFile(folder + "/99-0-1.zemrec", "damaged");
    // Cut short: its header is whole, its text is not.
    zemtest::WriteFile(folder + "/99-0-2.zemrec", TRecoveryStore::Serialize(first).substr(0, 70));
    // Writes cut short by a kill: one of a process that is gone, one of a live one.
    const std::string deadTemp =
        folder + "/99-0-3.zemrec.tmp-" + std::to_string(zemtest::GonePid()) + "-1";
    const std::string liveTemp =
        folder + "/99-0-3.zemrec.tmp-" + std::to_string(::getppid()) + "-1";
    zemtest::WriteFile(deadTemp, "half");
    zemtest::WriteFile(liveTemp, "half");

    TRecoveryStore next(folder);
    // The taken copies are numbered from 10 upward in order, with their path, name and format
    // taken from the old headers.
    const TRecoveryStore::TTakeOver taken = next.TakeOver(10);
    ASSERT_TRUE(taken.Status.ok()) << taken.Status.message();
    ASSERT_EQ(taken.Copies.size(), 2u);
    EXPECT_EQ(taken.Copies[0],
              (TRecoveredCopy{10, next.FileOf(10), first.Path, first.Name, first.Format, 4}));
    EXPECT_EQ(taken.Copies[1],
              (TRecoveredCopy{11, next.FileOf(11), second.Path, second.Name, second.Format, 3}));
    // Moved, not read and written again; the texts come later.
    EXPECT_EQ(Inode(next.FileOf(10)), inodes[0]);
    EXPECT_EQ(Inode(next.FileOf(11)), inodes[1]);
    EXPECT_EQ(TRecoveryStore::Read(next.FileOf(11)).get(), second);
    // Files that cannot be parsed or are cut short are listed as skipped and are not taken.
    EXPECT_EQ(taken.Skipped,
              (std::vector<std::string>{folder + "/99-0-1.zemrec", folder + "/99-0-2.zemrec"}));
    EXPECT_TRUE(fs::exists(running.FileOf(1)));
    // A leftover temporary named for a gone process is deleted; one named for a running process,
    // the parent here, is left in place.
    EXPECT_FALSE(fs::exists(deadTemp));
    EXPECT_TRUE(fs::exists(liveTemp));
    fs::remove(liveTemp);

    // A copy whose text could not be used goes where the next start finds it.
    const std::string left = next.Leave(10);
    EXPECT_FALSE(fs::exists(next.FileOf(10)));

    // A second start finds nothing more to take but that; a normal close
    // removes only its own.
    TRecoveryStore another(folder);
    // A second store takes over only what the earlier store left behind.
    const TRecoveryStore::TTakeOver again = another.TakeOver(0);
    ASSERT_EQ(again.Copies.size(), 1u);
    EXPECT_EQ(TextOf(again.Copies[0].File), first.Text);
    // RemoveAll deletes only this store's own copy, not the running store's copy nor the copy just
    // taken by another.
    next.RemoveAll();
    EXPECT_FALSE(fs::exists(next.FileOf(11)));
    EXPECT_TRUE(fs::exists(running.FileOf(1)));
    EXPECT_TRUE(fs::exists(again.Copies[0].File));
}

// A process that gets a crashed one's id (always so in a container) must not
// take its copies for its own.
TEST(RecoveryStore, AnOwnerNameIsNeverUsedAgainWhileItsCopiesAreLeft) {
    zemtest::TTempFolder temp;
    const std::string folder = temp / "Recovery";
    const TRecoveryEntry crashed{"/p/a.zem", "a.zem", {}, "crashed\n"};
    {
        // The owner base "1" gets a counter added; on an empty folder that gives "1-0".
        TRecoveryStore gone(folder, "1");
        ASSERT_TRUE(gone.Write(0, crashed).ok());
        EXPECT_EQ(gone.Owner(), "1-0");
    }
    // One left by an older version whose lock file is gone.
    const TRecoveryEntry older{"", "Program1", {}, "older\n"};
    // A copy under "1-1" with no lock file still reserves that name.
    zemtest::WriteFile(folder + "/1-1-0.zemrec", TRecoveryStore::Serialize(older));

    {
        // With "1-0" and "1-1" both holding copies, the next free owner name is "1-2".
        TRecoveryStore same(folder, "1");
        ASSERT_TRUE(same.Write(0, {"", "New", {}, "new\n"}).ok());
        EXPECT_EQ(same.Owner(), "1-2");
        same.RemoveAll(); // a clean exit that never looked at the folder
    }
    // Both earlier copies survive the other store's clean exit.
    EXPECT_EQ(TextOf(folder + "/1-0-0.zemrec"), crashed.Text);
    EXPECT_EQ(TextOf(folder + "/1-1-0.zemrec"), older.Text);

    TRecoveryStore next(folder, "1");
    const TRecoveryStore::TTakeOver taken = next.TakeOver(0);
    ASSERT_EQ(taken.Copies.size(), 2u);
    EXPECT_EQ(TextOf(taken.Copies[0].File), crashed.Text);
    EXPECT_EQ(TextOf(taken.Copies[1].File), older.Text);
    next.RemoveAll();
    // Once both copies are taken and removed, no file of any kind is left in the folder.
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST(RecoveryStore, ReadsOnlyRegularFilesOfTheUserNeverThroughALink) {
    zemtest::TTempFolder temp;
    const std::string folder = temp / "Recovery";
    const std::string outside = temp / "secret.zemrec";
    const TRecoveryEntry entry{"", "Program1", {}, "text\n"};
    zemtest::WriteFile(outside, TRecoveryStore::Serialize(entry));
    zemtest::WriteFile(folder + "/5-0-2.zemrec", TRecoveryStore::Serialize(entry));
    // A link, a FIFO and another user's file share the store's name pattern but must not be read.
    fs::create_symlink(outside, folder + "/5-0-0.zemrec");
    ASSERT_EQ(::mkfifo((folder + "/5-0-1.zemrec").c_str(), 0600), 0);
    // A lock file that is a link tells nothing: that owner's copies stay.
    zemtest::WriteFile(folder + "/6-0-0.zemrec", TRecoveryStore::Serialize(entry));
    fs::create_symlink(outside, folder + "/6-0.lock");
    std::vector<std::string> expected = {folder + "/5-0-0.zemrec", folder + "/5-0-1.zemrec",
                                         folder + "/6-0-0.zemrec"};
    // Only root can give a file to another user, and then that copy must be skipped as well.
    if (::geteuid() == 0) {
        zemtest::WriteFile(folder + "/7-0-0.zemrec", TRecoveryStore::Serialize(entry));
        ASSERT_EQ(::chown((folder + "/7-0-0.zemrec").c_str(), 65534, 65534), 0);
        expected.push_back(folder + "/7-0-0.zemrec");
    }

    TRecoveryStore next(folder);
    const TRecoveryStore::TTakeOver taken = next.TakeOver(0);
    // Only the regular file owned by this user is taken.
    ASSERT_EQ(taken.Copies.size(), 1u);
    EXPECT_EQ(TextOf(taken.Copies[0].File), entry.Text);
    EXPECT_EQ(taken.Skipped, expected);
    // is_symlink is checked too, since exists follows the link. Every skipped file stays where it
    // was.
    for (const std::string& file : expected)
        EXPECT_TRUE(fs::is_symlink(file) || fs::exists(file)) << file;
    // The file the link points at is left untouched.
    EXPECT_EQ(zemtest::ReadFile(outside), TRecoveryStore::Serialize(entry));

    // Reading refuses the link and the FIFO with reasons that name each case.
    const kiv::Result<TRecoveryEntry> link = TRecoveryStore::Read(folder + "/5-0-0.zemrec");
    ASSERT_TRUE(link.failed());
    EXPECT_TRUE(Contains(link.status().message(), TRecoveryStore::TextLink));
    const kiv::Result<TRecoveryEntry> fifo = TRecoveryStore::Read(folder + "/5-0-1.zemrec");
    ASSERT_TRUE(fifo.failed());
    EXPECT_TRUE(Contains(fifo.status().message(), TRecoveryStore::TextNotRegular));
}

TEST(RecoveryStore, AFolderThatCannotBeUsedTurnsTheStoreOffWithoutRetries) {
    zemtest::TTempFolder temp;
    const TRecoveryEntry entry{"", "Program1", {}, "text\n"};
    struct Row {
        const char* Name;
        std::string Folder;
        std::string Reason;
    };
    // The setup creates a file standing where the folder should be, a link to another folder, and
    // a file with a path beneath it.
    zemtest::WriteFile(temp / "file", "");
    fs::create_directory(temp / "elsewhere");
    fs::create_symlink(temp / "elsewhere", temp / "link");
    zemtest::WriteFile(temp / "blocked", "");
    for (const Row& row : {Row{"a file in the way", temp / "blocked", "Cannot create"},
                           Row{"a link", temp / "link", "is a symbolic link"},
                           Row{"under a file", temp / "file/Recovery", "Cannot create"}}) {
        SCOPED_TRACE(row.Name);
        TRecoveryStore store(row.Folder);
        // TakeOver comes first, then Write; both must give up with the same reason.
        const TRecoveryStore::TTakeOver taken = store.TakeOver(0);
        const kiv::Status written = store.Write(0, entry);
        ASSERT_TRUE(written.failed());
        EXPECT_TRUE(Contains(written.message(), row.Reason)) << written.message();
        // Off() keeps the reason that turned the store off.
        EXPECT_EQ(store.Off().message(), written.message());
        EXPECT_TRUE(taken.Copies.empty());
        // Under a file the folder path does not exist, so only the write's reason is compared.
        if (fs::exists(row.Folder)) {
            EXPECT_EQ(taken.Status.message(), written.message());
        }
    }
    // Nothing was created through the link.
    EXPECT_TRUE(fs::is_empty(temp / "elsewhere"));

    // Once off, a folder that turns usable is not tried again.
    TRecoveryStore store(temp / "file/Recovery");
    ASSERT_TRUE(store.Write(0, entry).failed());
    // With the file gone the folder could now be made, but the store that is already off does not
    // try again.
    fs::remove(temp / "file");
    EXPECT_TRUE(store.Write(0, entry).failed());
    EXPECT_FALSE(fs::exists(temp / "file"));
}

// A read-only folder still offers the copy a crashed window left in it, read
// where it lies. Root writes anywhere: the store runs in a child as an
// ordinary user.
TEST(RecoveryStore, AReadOnlyFolderStillOffersTheCopiesInIt) {
    zemtest::TTempFolder temp;
    // 0777 lets user 65534 create the Recovery folder inside the temporary folder.
    ASSERT_EQ(::chmod(temp.Path().c_str(), 0777), 0);
    const std::string folder = temp / "Recovery";
    const TRecoveryEntry entry{"/work/p.zem", "p.zem", {}, "<program/>\n"};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        std::string left;
        {
            TRecoveryStore crashed(folder);
            if (crashed.Write(3, entry).failed())
                ::_exit(4);
            left = crashed.FileOf(3);
        } // ends as a killed process would: the copy stays, the lock is free
        // Exit 5 also when the folder is still writable, since then the case being tested would
        // not arise.
        if (::chmod(folder.c_str(), 0555) != 0 || ::access(folder.c_str(), W_OK) == 0)
            ::_exit(5);
        TRecoveryStore next(folder);
        const TRecoveryStore::TTakeOver taken = next.TakeOver(10);
        // The status reports the problem, yet the one copy is still offered.
        if (taken.Status.ok() || taken.Copies.size() != 1)
            ::_exit(6);
        const TRecoveredCopy& copy = taken.Copies[0];
        // The copy's file is the crashed store's own file, not moved, since the folder cannot be
        // written.
        if (copy != TRecoveredCopy{10, left, entry.Path, entry.Name, entry.Format, 11})
            ::_exit(7);
        kiv::Result<TRecoveryEntry> read = TRecoveryStore::Read(copy.File);
        if (read.failed() || read.get() != entry)
            ::_exit(8);
        // Not usable, it stays where the next start finds it again.
        if (next.Leave(10) != left || !fs::exists(left))
            ::_exit(9);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::chmod(folder.c_str(), 0755);
}

// A write that fails half-way, as on a full disk, leaves the older copy.
TEST(RecoveryStore, AFailedWriteKeepsTheOlderCopy) {
    zemtest::TTempFolder temp;
    const std::string folder = temp / "Recovery";
    TRecoveryStore store(folder);
    const TRecoveryEntry older{"", "Program1", {}, "older\n"};
    ASSERT_TRUE(store.Write(0, older).ok());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // A 4096-byte soft limit, which the 65536-byte text exceeds halfway through the write.
        const rlimit limit{4096, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(3);
        // The store object was copied into the child by fork and writes the same slot.
        const kiv::Status status = store.Write(0, {"", "Program1", {}, std::string(65536, 'x')});
        ::_exit(status.failed() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The earlier copy is still whole and readable after the failed write.
    EXPECT_EQ(TRecoveryStore::Read(store.FileOf(0)).get(), older);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2)
        << "the copy and the lock, no temporary file";
}

} // namespace
