#pragma once

// Zem program files as the workbench's code tabs hold them. A file is read in
// the encoding its XML declaration names (UTF-8, with or without a byte-order
// mark, or Windows-1251; no declaration means UTF-8) into UTF-8 text whose
// lines end with '\n', and written back the same way it came: the same
// encoding, the same byte-order mark, the same line ends. A file with one kind
// of line end and the text unchanged is written back byte for byte.
//
// Usual use: ReadProgramFile(path) → the editor's text and TProgramFormat;
// at save, ProgramFormatFor(text, kept format), FindUnencodable (ask the user
// when there is one), then SaveProgramFile. The stamps of what was read or
// written tell, through CheckDisk, whether someone else changed the file since.

#include "unKivTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class TProgramEncoding { Utf8, Utf8Bom, Windows1251 };
enum class TLineEnd { Lf, CrLf, Cr };

struct TProgramFormat {
    TProgramEncoding Encoding = TProgramEncoding::Utf8;
    TLineEnd LineEnd = TLineEnd::Lf;

    friend bool operator==(const TProgramFormat&, const TProgramFormat&) = default;
};

// A file on disk as the workbench last read or wrote it.
struct TDiskStamp {
    // A change within the clock tick of a write keeps the file's time: for a
    // file written this shortly before its stamp was taken, stat cannot vouch.
    static constexpr std::int64_t UnsureNs = 100'000'000;

    bool Exists = false;
    std::uint64_t Size = 0;
    std::int64_t ModifiedNs = 0; // modification time, nanoseconds since the epoch
    // Change time, on the same clock: a writer can put the modification time
    // back, but not this one.
    std::int64_t ChangedNs = 0;
    std::uint64_t Inode = 0;
    std::uint64_t Device = 0;
    std::uint64_t Hash = 0;   // HashBytes of its bytes
    std::int64_t TakenNs = 0; // when the stamp was taken, on the same clock

    // What stat tells is alike.
    bool SameEntry(const TDiskStamp& other) const {
        return Exists == other.Exists && Size == other.Size && ModifiedNs == other.ModifiedNs &&
               ChangedNs == other.ChangedNs && Inode == other.Inode && Device == other.Device;
    }
    bool SameBytes(const TDiskStamp& other) const {
        return Exists == other.Exists && Size == other.Size && Hash == other.Hash;
    }
    bool Unsure() const { return Exists && TakenNs - ModifiedNs < UnsureNs; }
};

// The file's stamp by stat alone (no Hash); Exists is false when there is none.
TDiskStamp StatStamp(const std::string& path);

// None: the file is as known. Touched: it was written or replaced with the
// same bytes. Changed: other bytes, or a file where there was none. Gone: the
// known file is no longer there.
enum class TDiskChange { None, Touched, Changed, Gone };

struct TDiskCheck {
    TDiskChange Change = TDiskChange::None;
    // The file now; its Hash is known for None and Touched, and for Changed
    // only when the bytes were read.
    TDiskStamp Now;
};

// A fast 64-bit hash of bytes (FNV-1a).
std::uint64_t HashBytes(std::string_view bytes);

// The file's stamp now, its bytes read and hashed; Exists is false when there
// is no regular file to read.
TDiskStamp StampOf(const std::string& path);

// Compares the file with what was known of it. The bytes are read only when
// the size is the same but stat differs (or the known stamp is unsure): a
// touch, or a rewrite with the same bytes, is no change.
TDiskCheck CheckDisk(const TDiskStamp& known, const std::string& path);

// A program's text as read: UTF-8, lines separated by '\n'.
struct TProgramText {
    std::string Text;
    TProgramFormat Format;
    TDiskStamp Stamp; // the file the text was read from; empty for bytes decoded otherwise

    friend bool operator==(const TProgramText&, const TProgramText&) = default;
};

// The first character that an encoding cannot hold; lines and columns count
// from 1, columns in characters.
struct TUnencodableChar {
    int Line = 0;
    int Column = 0;
    char32_t Code = 0;

    friend bool operator==(const TUnencodableChar&, const TUnencodableChar&) = default;
};

// What a save does with characters the encoding cannot hold.
enum class TUnencodable { Refuse, CharacterReference };

class TProgramFile {
public:
    // Files above this size are read only after the user agrees.
    static constexpr std::uint64_t AskAboveSize = 64u * 1024u * 1024u;
    // Files above this are never read: the editor could not hold them.
    static constexpr std::uint64_t MaxSize = 512u * 1024u * 1024u;

    static constexpr const char* TextNotRegular = "it is not a regular file";
    static constexpr const char* TextFolder = "it is a folder";
    static constexpr const char* TextTooLarge = "the file is too large (over 512 MiB)";
    static constexpr const char* TextBinary = "it is a binary file, not a program";
    static constexpr const char* TextUtf16 = "UTF-16 files are not supported";
    static constexpr const char* TextReadOnly = "the file is read-only";
};

// The file's size for the "open anyway?" question; raises EKivError naming
// the file when it cannot be a program file (missing, a folder, a FIFO or
// device, over MaxSize).
std::uint64_t ProgramFileSize(const std::string& path);

// Decodes a file's bytes; raises EKivError with the reason (binary, an
// encoding that is not supported, bytes that are not valid in it).
TProgramText DecodeProgramBytes(std::string_view bytes);

// Reads a program file whole and decodes it, with the stamp of the bytes read.
// A failure names the file and the reason; nothing is changed on disk. Never
// blocks on a FIFO or device.
kiv::Result<TProgramText> ReadProgramFile(const std::string& path);

// The encoding named by the XML declaration at the start of a UTF-8 text:
// nullopt without a declaration or encoding; raises EKivError for an encoding
// that is not supported.
std::optional<TProgramEncoding> DeclaredEncoding(std::string_view text);

// The format a text is saved in: the declared encoding (a UTF-8 file keeps its
// byte-order mark, or lack of it), else the kept one; the kept line ends.
TProgramFormat ProgramFormatFor(std::string_view text, TProgramFormat kept);

// The first character of the text that the encoding cannot hold, if any.
std::optional<TUnencodableChar> FindUnencodable(std::string_view text, TProgramEncoding encoding);

// The file's bytes for the text. Under Refuse a character the encoding cannot
// hold raises EKivError naming its line and the character; under
// CharacterReference it is written as "&#N;".
std::string EncodeProgramText(std::string_view text, TProgramFormat format,
                              TUnencodable policy = TUnencodable::Refuse);

// Encodes and writes the file atomically (temporary file, sync, rename,
// permissions kept). A read-only file is refused, even for a user the system
// would let write it; a failure names the file and the reason and leaves the
// old file as it was. `written`, when given, takes the stamp of the new file.
kiv::Status SaveProgramFile(const std::string& path, std::string_view text, TProgramFormat format,
                            TUnencodable policy = TUnencodable::Refuse,
                            TDiskStamp* written = nullptr);

// "U+20AC "€"" for messages.
std::string DescribeChar(char32_t code);
