/*
 * Reads and writes program files for the editor, and keeps stamps of them so outside changes can
 * be noticed. Reading goes through ProgramFileSize's checks, a non-blocking open, ReadPieces into
 * memory, and DecodeProgramBytes. DecodeProgramBytes finds the encoding from the byte-order mark
 * and the XML declaration, and turns every line end into '\n'. Saving goes the other way:
 * EncodeProgramText restores the kept encoding, mark and line ends, and SaveProgramFile writes the
 * bytes atomically. Both paths end with a TDiskStamp built from stat, the FNV-1a hash of the exact
 * bytes and the clock, which CheckDisk later compares with the file on disk.
 */
#include "zemProgramFile.h"

#include "unAtomicFile.h"
#include "unCodec1251.h"
#include "unProgramText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>

using kiv::EKivError;

namespace {

constexpr std::string_view Bom = "\xEF\xBB\xBF";

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

[[noreturn]] void FailOpen(const std::string& path, const std::string& reason) {
    throw EKivError("Cannot open " + Quoted(path) + ": " + reason);
}

// Only the first line end counts. In "a\r\nb" the '\r' at 1 is followed by '\n', so the result is
// CrLf. "a\rb", or a text ending in a lone '\r', gives Cr, and a text with no line end gives Lf.
TLineEnd DetectLineEnd(std::string_view bytes) {
    const std::size_t at = bytes.find_first_of("\r\n");
    if (at == std::string_view::npos || bytes[at] == '\n')
        return TLineEnd::Lf;
    return at + 1 < bytes.size() && bytes[at + 1] == '\n' ? TLineEnd::CrLf : TLineEnd::Cr;
}

std::string_view LineEndBytes(TLineEnd end) {
    switch (end) {
    case TLineEnd::Lf:
        return "\n";
    case TLineEnd::CrLf:
        return "\r\n";
    case TLineEnd::Cr:
        return "\r";
    }
    // Not reached for a valid enumerator; it keeps every path returning a value.
    return "\n";
}

std::string ErrnoText(int err) {
    return std::strerror(err);
}

// The start value of every hash; HashBytes and ReadStamp both begin here, so a file hashed in
// pieces matches the same bytes hashed at once.
constexpr std::uint64_t HashStart = 0xCBF29CE484222325ull;

// FNV-1a goes on byte by byte, so pieces hash as their whole.
std::uint64_t HashOn(std::uint64_t hash, std::string_view bytes) {
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// Uses the real-time clock, the one stat's times are on, so TakenNs minus ModifiedNs in Unsure
// measures the gap between a write and the stamp.
std::int64_t NowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Fills only what stat gives. Hash and TakenNs stay zero for callers to set, and callers that
// count the bytes they read overwrite Size.
TDiskStamp StampOfStat(const struct stat& st) {
    TDiskStamp stamp;
    stamp.Exists = true;
    stamp.Size = static_cast<std::uint64_t>(st.st_size);
    stamp.ModifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                       static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    stamp.ChangedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 +
                      static_cast<std::int64_t>(st.st_ctim.tv_nsec);
    stamp.Inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.Device = static_cast<std::uint64_t>(st.st_dev);
    return stamp;
}

// Reads a file to its end, handing each piece to `take`; answers 0, or the
// errno of the read that failed.
int ReadPieces(int fd, const std::function<void(std::string_view)>& take) {
    // Reads in pieces of at most 64 KiB and retries a read cut by a signal. A throw from `take`
    // leaves the loop with the descriptor still open, for the caller to close.
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        take(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
}

// The stamp of a regular file, its bytes hashed; nullopt when it cannot be read.
std::optional<TDiskStamp> ReadStamp(const std::string& path) {
    // Non-blocking, so that a FIFO put in the file's place cannot hang us.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<TDiskStamp> stamp;
    // Anything but a regular file, or a failed read, leaves the stamp empty; the descriptor is
    // closed either way.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::uint64_t hash = HashStart;
        std::uint64_t size = 0;
        if (ReadPieces(fd, [&](std::string_view piece) {
                hash = HashOn(hash, piece);
                size += piece.size();
            }) == 0) {
            stamp = StampOfStat(st);
            // The size is what was read, not st_size, so it matches the hash even if the file
            // changed during the read.
            stamp->Size = size;
            stamp->Hash = hash;
            stamp->TakenNs = NowNs();
        }
    }
    ::close(fd);
    return stamp;
}

} // namespace

std::uint64_t HashBytes(std::string_view bytes) {
    return HashOn(HashStart, bytes);
}

TDiskStamp StampOf(const std::string& path) {
    // An unreadable or missing file gives a default stamp, whose Exists is false.
    return ReadStamp(path).value_or(TDiskStamp{});
}

TDiskStamp StatStamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    TDiskStamp stamp = StampOfStat(st);
    stamp.TakenNs = NowNs();
    return stamp;
}

TDiskCheck CheckDisk(const TDiskStamp& known, const std::string& path) {
    TDiskCheck check;
    struct stat st {};
    // Nothing is there now: Gone when the known stamp had a file, else None, since there was
    // nothing before either.
    if (::stat(path.c_str(), &st) != 0) {
        check.Change = known.Exists ? TDiskChange::Gone : TDiskChange::None;
        return check;
    }
    check.Now = StampOfStat(st);
    check.Now.TakenNs = NowNs();
    const bool same = check.Now.SameEntry(known);
    // Stat agrees, and the known stamp was taken at least UnsureNs after the write, so the bytes
    // count as known and their hash is carried over without a read.
    if (same && !known.Unsure()) {
        check.Now.Hash = known.Hash;
        return check;
    }
    // From here every case starts as Changed. A missing known file, a non-regular entry or a
    // different size proves it without a read, and Now then has no hash.
    check.Change = TDiskChange::Changed;
    if (!known.Exists || !S_ISREG(st.st_mode) || check.Now.Size != known.Size)
        return check;
    // Written again, maybe with the same bytes: only they tell.
    if (const std::optional<TDiskStamp> read = ReadStamp(path)) {
        check.Now = *read;
        // With equal bytes the result is None only when stat matched both before and after the
        // read, which happens when the known stamp was merely unsure; otherwise it is Touched.
        // Example: a stamp taken 50 ms after its file's modification time is unsure, so an
        // unchanged file is read, hashed and comes back None.
        if (read->SameBytes(known))
            check.Change =
                same && read->SameEntry(known) ? TDiskChange::None : TDiskChange::Touched;
    }
    return check;
}

std::string DescribeChar(char32_t code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(code));
    std::string text = hex;
    // Control characters and DEL are given by code alone: 9 gives "U+0009", while 0x41 gives
    // "U+0041 "A"".
    if (code >= 0x20 && code != 0x7F) {
        text += " \"";
        kiv::AppendUtf8(text, code);
        text += "\"";
    }
    return text;
}

std::optional<TProgramEncoding> DeclaredEncoding(std::string_view text) {
    const std::optional<kiv::TDeclaredEncoding> declared = kiv::FindDeclaredEncoding(text);
    if (!declared)
        return std::nullopt;
    // The editor saves only these two; the runner reads more.
    switch (kiv::TextEncodingNamed(declared->Name).value_or(kiv::TTextEncoding::Latin1)) {
    case kiv::TTextEncoding::Utf8:
        return TProgramEncoding::Utf8;
    case kiv::TTextEncoding::Windows1251:
        return TProgramEncoding::Windows1251;
    default:
        throw EKivError("the encoding \"" + declared->Name +
                        "\" is not supported (UTF-8 and Windows-1251 are)");
    }
}

TProgramText DecodeProgramBytes(std::string_view bytes) {
    const std::optional<kiv::TByteOrderMark> mark = kiv::FindByteOrderMark(bytes);
    // A mark of any other encoding is refused before the NUL test, so such a file gets this
    // message rather than the binary one.
    if (mark && mark->Encoding != kiv::TTextEncoding::Utf8)
        throw EKivError(TProgramFile::TextUtf16);
    // Any zero byte marks the file as binary.
    if (bytes.find('\0') != std::string_view::npos)
        throw EKivError(TProgramFile::TextBinary);
    const std::string_view text = bytes.substr(mark ? mark->Length : 0);

    // The declaration is ASCII, the same in both encodings.
    const std::optional<TProgramEncoding> declared = DeclaredEncoding(text);
    // A UTF-8 mark and a Windows-1251 declaration contradict each other.
    if (declared == TProgramEncoding::Windows1251 && mark)
        throw EKivError("the file starts with a UTF-8 byte-order mark but declares "
                        "Windows-1251");
    TProgramText result;
    result.Format.LineEnd = DetectLineEnd(text);
    // The declaration wins; without one, a mark gives Utf8Bom and no mark gives plain Utf8.
    result.Format.Encoding = declared == TProgramEncoding::Windows1251
                                 ? TProgramEncoding::Windows1251
                             : mark ? TProgramEncoding::Utf8Bom
                                    : TProgramEncoding::Utf8;
    std::size_t at = 0;
    // The reader is fed the whole input, mark included, in pieces of whatever size it asks for,
    // starting from the captured offset `at`.
    kiv::TProgramTextReader reader(
        [&bytes, &at](char* buffer, std::size_t size) {
            const std::size_t count = std::min(size, bytes.size() - at);
            std::memcpy(buffer, bytes.data() + at, count);
            at += count;
            return count;
        },
        {});
    result.Text.reserve(text.size());
    try {
        reader.Open();
        // Every CR LF, CR and LF as '\n'; a CR LF may be cut between two pieces.
        char piece[1 << 16];
        bool afterCR = false;
        // afterCR carries across piece boundaries, so a "\r" ending one piece and a "\n" starting
        // the next still make one '\n'. Example: "a\r\rb" gives "a\n\nb".
        for (std::size_t count; (count = reader.Read(piece, sizeof piece)) > 0;) {
            for (std::size_t i = 0; i < count; ++i) {
                const char c = piece[i];
                if (!(afterCR && c == '\n'))
                    result.Text.push_back(c == '\r' ? '\n' : c);
                afterCR = c == '\r';
            }
        }
    } catch (const kiv::ETextFault& e) {
        // Other text faults pass through unchanged. Invalid UTF-8 becomes a message naming its
        // line, to which ReadProgramFile adds the file's name.
        if (e.Kind != kiv::ETextFault::TKind::InvalidUtf8)
            throw;
        throw EKivError("line " + std::to_string(e.Line) +
                        " is not valid UTF-8, the encoding the file declares");
    }
    return result;
}

std::uint64_t ProgramFileSize(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a regular file passes; a missing file reports the system's
    // reason.
    if (::stat(path.c_str(), &st) != 0)
        FailOpen(path, ErrnoText(errno));
    if (S_ISDIR(st.st_mode))
        FailOpen(path, TProgramFile::TextFolder);
    if (!S_ISREG(st.st_mode))
        FailOpen(path, TProgramFile::TextNotRegular);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > TProgramFile::MaxSize)
        FailOpen(path, TProgramFile::TextTooLarge);
    return size;
}

kiv::Result<TProgramText> ReadProgramFile(const std::string& path) {
    return kiv::SafeCall([&] {
        // Refuses folders, FIFOs, devices and oversize files by stat before opening. The checks
        // are repeated on the opened descriptor because the entry may be swapped in between.
        ProgramFileSize(path);
        // Non-blocking, so that a FIFO put in the file's place cannot hang us.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            FailOpen(path, ErrnoText(errno));
        std::string bytes;
        TDiskStamp stamp;
        try {
            struct stat st {};
            if (::fstat(fd, &st) != 0)
                FailOpen(path, ErrnoText(errno));
            if (!S_ISREG(st.st_mode))
                FailOpen(path, TProgramFile::TextNotRegular);
            stamp = StampOfStat(st);
            bytes.reserve(static_cast<std::size_t>(st.st_size));
            const int error = ReadPieces(fd, [&](std::string_view piece) {
                bytes.append(piece);
                // Stops the read as soon as the bytes pass MaxSize, for a file that grew after the
                // size check; the catch below closes the descriptor.
                if (bytes.size() > TProgramFile::MaxSize)
                    FailOpen(path, TProgramFile::TextTooLarge);
            });
            if (error != 0)
                FailOpen(path, ErrnoText(error));
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
        // The stamp is of the bytes read, even when the file grew meanwhile.
        stamp.Size = bytes.size();
        stamp.Hash = HashBytes(bytes);
        stamp.TakenNs = NowNs();
        try {
            TProgramText program = DecodeProgramBytes(bytes);
            program.Stamp = stamp;
            return program;
        } catch (const EKivError& e) {
            // Re-raised with the file's name; the read changed nothing on disk.
            FailOpen(path, e.what());
        }
    });
}

// The line ends are always the kept ones. Example: kept {Utf8Bom, CrLf} with a text whose
// declaration names UTF-8, or that has none, gives {Utf8Bom, CrLf}. The same kept format with a
// text declaring Windows-1251 gives {Windows1251, CrLf}.
TProgramFormat ProgramFormatFor(std::string_view text, TProgramFormat kept) {
    TProgramFormat format = kept;
    format.Encoding = DeclaredEncoding(text).value_or(TProgramEncoding::Utf8);
    if (format.Encoding == TProgramEncoding::Utf8 && kept.Encoding == TProgramEncoding::Utf8Bom)
        format.Encoding = TProgramEncoding::Utf8Bom;
    return format;
}

std::optional<TUnencodableChar> FindUnencodable(std::string_view text, TProgramEncoding encoding) {
    int line = 1;
    int column = 1;
    std::size_t at = 0;
    while (at < text.size()) {
        const kiv::TUtf8Char c = kiv::DecodeUtf8(text, at);
        // Text that is not valid UTF-8 is reported at its place as U+FFFD, since no encoding can
        // write it.
        if (!c.Valid)
            return TUnencodableChar{line, column, 0xFFFD};
        // Only characters of more than one byte are tested, so a literal '?' in the text is never
        // mistaken for the '?' that marks a failed conversion.
        if (encoding == TProgramEncoding::Windows1251 && c.Length > 1 &&
            kiv::NextCp1251(text, at).Byte == '?')
            return TUnencodableChar{line, column, c.Code};
        // Columns count characters, not bytes: a two-byte letter moves the column by one.
        if (c.Code == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
        at += c.Length;
    }
    return std::nullopt;
}

std::string EncodeProgramText(std::string_view text, TProgramFormat format, TUnencodable policy) {
    const std::string_view lineEnd = LineEndBytes(format.LineEnd);
    const bool narrow = format.Encoding == TProgramEncoding::Windows1251;
    std::string out;
    // Reserves the text's size plus about one byte in 32, and a little more for the mark, against
    // longer line ends or references.
    out.reserve(text.size() + text.size() / 32 + 3);
    if (format.Encoding == TProgramEncoding::Utf8Bom)
        out += Bom;
    int line = 1;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == '\n') {
            out += lineEnd;
            ++line;
            ++at;
            continue;
        }
        // ASCII bytes are copied as they are in every encoding; only longer sequences are decoded.
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte));
            ++at;
            continue;
        }
        const kiv::TUtf8Char c = kiv::DecodeUtf8(text, at);
        if (!c.Valid)
            throw EKivError("Line " + std::to_string(line) + " is not valid UTF-8");
        // Both UTF-8 forms copy the character's bytes unchanged.
        if (!narrow) {
            out.append(text.substr(at, c.Length));
            at += c.Length;
            continue;
        }
        const kiv::TCp1251Step step = kiv::NextCp1251(text, at);
        if (step.Byte != '?') {
            out.push_back(step.Byte);
        } else if (policy == TUnencodable::CharacterReference) {
            out += "&#" + std::to_string(static_cast<unsigned>(c.Code)) + ";";
        } else {
            throw EKivError("Line " + std::to_string(line) + ": the character " +
                            DescribeChar(c.Code) + " cannot be written in Windows-1251");
        }
        at += c.Length;
    }
    return out;
}

kiv::Status SaveProgramFile(const std::string& path, std::string_view text, TProgramFormat format,
                            TUnencodable policy, TDiskStamp* written) {
    return kiv::SafeCall([&] {
        auto fail = [&](const std::string& reason) {
            throw EKivError("Cannot save " + Quoted(path) + ": " + reason);
        };
        struct stat st {};
        // A path with no entry is allowed: the save creates the file.
        if (::stat(path.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                fail(TProgramFile::TextFolder);
            if (!S_ISREG(st.st_mode))
                fail(TProgramFile::TextNotRegular);
            // Refused even where the system would let the user write it: the
            // file says it is not to be changed.
            if ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)
                fail(TProgramFile::TextReadOnly);
        }
        std::string bytes;
        try {
            // Encoding happens before any write, so a refused character leaves the old file
            // untouched.
            bytes = EncodeProgramText(text, format, policy);
        } catch (const EKivError& e) {
            fail(e.what());
        }
        kiv::WriteFileAtomically(path, bytes);
        // The stamp comes from stat after the write. Should that stat fail, Exists stays false,
        // but Size and Hash still describe the bytes written.
        if (written) {
            *written = TDiskStamp{};
            if (::stat(path.c_str(), &st) == 0)
                *written = StampOfStat(st);
            written->Size = bytes.size();
            written->Hash = HashBytes(bytes);
            written->TakenNs = NowNs();
        }
    });
}
