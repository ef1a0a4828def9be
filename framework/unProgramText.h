#pragma once

// Program text as it comes from a file: the encoding its start names (a byte
// order mark or the XML declaration), decoded into UTF-8 a piece at a time.
// zem-run and the window's program files both read through here; what each
// accepts (zem-run takes more encodings than the editor can save) stays with
// them.

#include "unKivTypes.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

enum class TTextEncoding { Utf8, Ascii, Windows1251, Latin1, Utf16LE, Utf16BE };

// The byte order mark at the start of a file's bytes.
struct TByteOrderMark {
    TTextEncoding Encoding = TTextEncoding::Utf8;
    std::size_t Length = 0;
};
std::optional<TByteOrderMark> FindByteOrderMark(std::string_view bytes);

// The encoding name of the XML declaration at the start of a text, and the
// offset of its keyword "encoding" (for placing a fault). The declaration is
// read strictly: "<?xml" and white space, then encoding = "name" or 'name'.
struct TDeclaredEncoding {
    std::string Name;
    std::size_t At = 0;
};
std::optional<TDeclaredEncoding> FindDeclaredEncoding(std::string_view text);

// The encoding a declaration's name stands for, its case ignored; nullopt for
// a name not understood here.
std::optional<TTextEncoding> TextEncodingNamed(std::string_view name);

// How many bytes at the end of a UTF-8 piece start a sequence that the next
// piece completes (0 to 3): they wait for it.
std::size_t Utf8OpenTail(const char* text, std::size_t size);

// Narrowing UTF-8 in place, as text passes through the narrow form: every
// character the code page holds stays as it is, any other becomes "?". The
// text never grows.
enum class TNarrowStop { None, InvalidUtf8, Control };
struct TNarrowed {
    std::size_t Size = 0;                 // the narrowed text: text[0, Size)
    TNarrowStop Stop = TNarrowStop::None; // what ended a strict narrowing early
    unsigned char Byte = 0;               // the control byte of a Control stop
};
// Lenient: an ill-formed part becomes "?" too, and every byte is kept.
std::size_t NarrowUtf8InPlace(char* text, std::size_t size);
// Strict: stops before the first ill-formed part or control byte that XML
// allows nowhere (all below 0x20 but TAB, LF and CR).
TNarrowed NarrowUtf8Strict(char* text, std::size_t size);

// A fault of a text's bytes, with its place (1-based line and column in
// characters; 0 when it has none). A line ends at LF, CR LF or a lone CR.
class ETextFault : public EKivError {
public:
    enum class TKind { Read, Encoding, InvalidUtf8, Control, Utf16 };
    ETextFault(TKind kind, const std::string& message, int line = 0, int column = 0)
        : EKivError(message), Kind(kind), Line(line), Column(column) {}
    TKind Kind;
    int Line;
    int Column;
};

// A program text read as a stream of UTF-8 from raw bytes in any of the
// encodings above. Open reads the start; each Read hands out the next decoded
// bytes, 0 at the end; Restart begins again once the owner has put the byte
// source back at its start. A multi-byte character or a UTF-16 pair may be cut
// anywhere between two pieces. Faults raise ETextFault with their place, after
// all the text before them has been handed out.
class TProgramTextReader {
public:
    static constexpr const char* TextInvalidUtf8 = "the text is not valid UTF-8";
    static constexpr const char* TextControl = "the file is not a text: it holds the byte 0x%s";
    static constexpr const char* TextInvalidUtf16 = "invalid UTF-16 text";
    static constexpr const char* TextUtf16Cut = "the UTF-16 text ends in the middle of a character";
    static constexpr const char* TextUnsupported = "unsupported encoding \"%s\"";
    static constexpr const char* TextMarkConflict =
        "the byte order mark says %s but the declaration names \"%s\"";

    // The raw bytes: fills the buffer, answers the count, 0 at the end; a
    // failure raises.
    using TReadBytes = std::function<std::size_t(char* buffer, std::size_t size)>;

    struct TOptions {
        // Hand out the narrow form (NarrowUtf8Strict), control bytes that XML
        // allows nowhere being faults; else the text as it is, checked as UTF-8.
        bool Narrow = false;
        std::size_t PieceSize = 1 << 16;
    };

    TProgramTextReader(TReadBytes read, TOptions options);

    // Reads the start: the byte order mark and the declaration. Raises
    // ETextFault (Encoding) for an encoding that is not understood or that
    // contradicts the mark.
    void Open();
    // Nothing but a byte order mark, if even that.
    bool Empty() const { return empty_; }
    TTextEncoding Encoding() const { return encoding_; }

    void Restart();
    std::size_t Read(char* buffer, std::size_t size);

private:
    void Reset();
    std::size_t ReadRaw(char* buffer, std::size_t size);
    void DecodePiece();
    // Decodes UTF-16 into decoded_; answers what is wrong, nullptr when nothing.
    const char* DecodeUtf16(std::string_view raw, bool last);

    class TPlace {
    public:
        int Line = 1;
        int Column = 1;
        void Advance(std::string_view text);

    private:
        bool afterCR_ = false;
    };

    TReadBytes read_;
    TOptions options_;
    TTextEncoding encoding_ = TTextEncoding::Utf8;
    std::size_t mark_ = 0;
    bool empty_ = false;

    std::string head_;       // the start read by Open, handed out first
    std::size_t headAt_ = 0; // head_[headAt_, ...) is still to be decoded
    std::string raw_;
    std::string carry_;   // bytes that wait for the rest of their character
    std::string decoded_; // decoded_[next_, ...) is still to be handed out
    std::size_t next_ = 0;
    std::size_t toSkip_ = 0;
    TPlace place_;                    // at the end of what has been decoded
    std::optional<ETextFault> fault_; // right after what has been decoded
    bool ended_ = false;
};

} // namespace kiv
