/*
 * Turns a program file's raw bytes into a stream of UTF-8, optionally narrowed so that only
 * characters Windows-1251 holds survive. Open reads up to 4096 bytes into head_, takes the
 * encoding from a byte order mark or the XML declaration, and Reset arms toSkip_ with the mark's
 * length. Each Read drains decoded_ and then calls DecodePiece, which pulls bytes through ReadRaw
 * (head_ first, then the source), drops the mark, decodes by encoding_, checks or narrows, and
 * moves place_. carry_ keeps a character cut between pieces. A fault is stored and raised only
 * after the text before it has been handed out.
 */
#include "unProgramText.h"

#include "unCodec1251.h"
#include "unFormat.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kiv {

namespace {

bool IsXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Only ASCII letters are lowered, so encoding names compare without regard to case or locale.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Any name that starts with "utf-16", such as "utf-16le", counts.
bool NamesUtf16(const std::string& lower) {
    return lower.starts_with("utf-16") || lower == "ucs-2" || lower == "iso-10646-ucs-2";
}

bool IsUtf16(TTextEncoding encoding) {
    return encoding == TTextEncoding::Utf16LE || encoding == TTextEncoding::Utf16BE;
}

// Bytes that XML allows nowhere: binary data, not a program text.
bool IsForbiddenControl(unsigned char byte) {
    return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
}

// The one narrowing loop: strict stops at a fault, lenient writes "?" for it.
TNarrowed Narrow(char* text, std::size_t size, bool strict) {
    const std::string_view view(text, size);
    // to writes and from reads, and to never passes from, so the text shrinks or keeps its size;
    // memmove is needed because the two ranges overlap.
    std::size_t to = 0;
    std::size_t from = 0;
    while (from < size) {
        // Runs of what is its own narrow form, skipped (or moved, once
        // something has narrowed): ASCII but control bytes, eight at a time
        // where it can, and Cyrillic letters.
        const std::size_t run = from;
        while (from < size) {
            const auto lead = static_cast<unsigned char>(text[from]);
            if (lead >= 0x20 && lead < 0x80) {
                ++from;
                // More ASCII is likely: eight bytes at a time while it lasts.
                constexpr std::uint64_t Highs = 0x8080808080808080;
                while (size - from >= 8) {
                    std::uint64_t word;
                    std::memcpy(&word, text + from, 8);
                    // A byte is flagged when its high bit is set, or when it is below 0x20:
                    // subtracting 0x20 borrows into its high bit, and ~word keeps only bytes whose
                    // own high bit was clear. A borrow can wrongly flag a higher byte, but never
                    // the lowest flagged one. For example, "ab\x05..." flags bit 23, and
                    // countr_zero gives 23 / 8 = 2 bytes to skip.
                    const std::uint64_t other =
                        (word & Highs) | ((word - 0x2020202020202020) & ~word & Highs);
                    if (other != 0) {
                        // On to the first byte that is not (the lowest flag is exact).
                        if constexpr (std::endian::native == std::endian::little)
                            from += static_cast<std::size_t>(std::countr_zero(other) / 8);
                        // On a big-endian host from stays at the word's start, and the byte loop
                        // resumes there.
                        break;
                    }
                    from += 8;
                }
                continue;
            }
            // The two-byte UTF-8 of U+0410 to U+044F: letters the code page holds, kept byte for
            // byte.
            if ((lead == 0xD0 || lead == 0xD1) && from + 1 < size) {
                const auto next = static_cast<unsigned char>(text[from + 1]);
                if (lead == 0xD0 ? next >= 0x90 && next <= 0xBF : next >= 0x80 && next <= 0x8F) {
                    from += 2;
                    continue;
                }
            }
            break;
        }
        // A run was found: slide it down to to if something before it shrank, then look for the
        // next run.
        if (from > run) {
            if (to != run)
                std::memmove(text + to, text + run, from - run);
            to += from - run;
            continue;
        }
        const auto byte = static_cast<unsigned char>(text[from]);
        std::size_t length = 1;
        if (byte < 0x80) {
            if (strict && IsForbiddenControl(byte))
                return {to, TNarrowStop::Control, byte};
        } else {
            // The step's Length is how many bytes the character takes, and a '?' Byte marks a
            // character the code page lacks.
            const TCp1251Step step = NextCp1251(view, from);
            length = step.Length;
            if (step.Byte == '?') {
                // Outside the code page, or not UTF-8 at all.
                if (strict && !DecodeUtf8(view, from).Valid)
                    return {to, TNarrowStop::InvalidUtf8, 0};
                text[to++] = '?';
                from += length;
                continue;
            }
        }
        // A control byte or a non-Cyrillic character the code page holds is copied unchanged.
        if (to != from)
            std::memmove(text + to, text + from, length);
        to += length;
        from += length;
    }
    return {to, TNarrowStop::None, 0};
}

} // namespace

std::optional<TByteOrderMark> FindByteOrderMark(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return TByteOrderMark{TTextEncoding::Utf8, 3};
    if (bytes.starts_with("\xFF\xFE"))
        return TByteOrderMark{TTextEncoding::Utf16LE, 2};
    if (bytes.starts_with("\xFE\xFF"))
        return TByteOrderMark{TTextEncoding::Utf16BE, 2};
    return std::nullopt;
}

std::optional<TDeclaredEncoding> FindDeclaredEncoding(std::string_view text) {
    // starts_with has already ensured five bytes, so only the sixth, the required white space,
    // needs a size check.
    if (!text.starts_with("<?xml") || text.size() < 6 || !IsXmlSpace(text[5]))
        return std::nullopt;
    const std::size_t end = text.find("?>");
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::string_view declaration = text.substr(0, end);
    // The declaration starts at offset 0, so keyword is also an offset into text. For example,
    // `<?xml version="1.0" encoding = 'cp1251'?>` gives the Name cp1251.
    const std::size_t keyword = declaration.find("encoding");
    if (keyword == std::string_view::npos)
        return std::nullopt;
    std::size_t at = keyword + 8;
    while (at < declaration.size() && IsXmlSpace(declaration[at]))
        ++at;
    if (at >= declaration.size() || declaration[at] != '=')
        return std::nullopt;
    ++at;
    while (at < declaration.size() && IsXmlSpace(declaration[at]))
        ++at;
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\''))
        return std::nullopt;
    const char quote = declaration[at++];
    const std::size_t close = declaration.find(quote, at);
    if (close == std::string_view::npos)
        return std::nullopt;
    return TDeclaredEncoding{std::string(declaration.substr(at, close - at)), keyword};
}

std::optional<TTextEncoding> TextEncodingNamed(std::string_view name) {
    const std::string lower = Lower(name);
    if (lower == "utf-8" || lower == "utf8")
        return TTextEncoding::Utf8;
    if (lower == "us-ascii" || lower == "ascii")
        return TTextEncoding::Ascii;
    if (lower == "windows-1251" || lower == "cp1251" || lower == "win-1251" || lower == "x-cp1251")
        return TTextEncoding::Windows1251;
    if (lower == "iso-8859-1" || lower == "latin1" || lower == "iso_8859-1" || lower == "l1")
        return TTextEncoding::Latin1;
    return std::nullopt;
}

// Looks back at most three bytes for a lead byte. For example, a text ending E2 82 meets the lead
// E2 at back 2 and needs 3 bytes, so 2 bytes wait; E2 82 AC gives 0. An invalid lead counts as
// length 1, so it gives 0.
std::size_t Utf8OpenTail(const char* text, std::size_t size) {
    for (std::size_t back = 1; back <= std::min<std::size_t>(size, 3); ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: its lead is further back
        const std::size_t length = byte >= 0xF0 && byte <= 0xF4   ? 4
                                   : byte >= 0xE0 && byte <= 0xEF ? 3
                                   : byte >= 0xC2 && byte <= 0xDF ? 2
                                                                  : 1;
        return length > back ? back : 0;
    }
    return 0;
}

std::size_t NarrowUtf8InPlace(char* text, std::size_t size) {
    return Narrow(text, size, false).Size;
}

TNarrowed NarrowUtf8Strict(char* text, std::size_t size) {
    return Narrow(text, size, true);
}

// Reading ------------------------------------------------------------------------

void TProgramTextReader::TPlace::Advance(std::string_view text) {
    if (text.empty())
        return;
    std::size_t from = 0;
    if (afterCR_ && text[0] == '\n')
        from = 1; // the LF of a CR LF, counted at its CR
    afterCR_ = false;
    const char* begin = text.data() + from;
    const char* end = text.data() + text.size();
    Line += static_cast<int>(std::count(begin, end, '\n'));
    for (const char* cr = static_cast<const char*>(std::memchr(begin, '\r', end - begin)); cr;
         cr = static_cast<const char*>(std::memchr(cr + 1, '\r', end - cr - 1))) {
        if (cr + 1 == end) {
            ++Line;
            afterCR_ = true;
        } else if (cr[1] != '\n') {
            ++Line;
        }
    }
    // The column: the characters after the last line break.
    const char* lineStart = end;
    while (lineStart > begin && lineStart[-1] != '\n' && lineStart[-1] != '\r')
        --lineStart;
    // Characters are counted as the bytes that are not UTF-8 continuation bytes. With no break in
    // this text, they add to the previous column.
    const auto characters = static_cast<int>(std::count_if(
        lineStart, end, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    Column = lineStart > begin ? 1 + characters : Column + characters;
}

TProgramTextReader::TProgramTextReader(TReadBytes read, TOptions options)
    : read_(std::move(read)), options_(options) {
    // A zero PieceSize would make every raw read answer 0, which DecodePiece takes for the end.
    options_.PieceSize = std::max<std::size_t>(options_.PieceSize, 1);
}

void TProgramTextReader::Open() {
    // The start: enough for a byte order mark and a declaration.
    head_.assign(4096, '\0');
    std::size_t size = 0;
    // The source may answer fewer bytes than asked, so the loop reads until the buffer is full or
    // the source answers 0.
    for (std::size_t n;
         size < head_.size() && (n = read_(head_.data() + size, head_.size() - size)) > 0;)
        size += n;
    head_.resize(size);

    std::string_view text = head_;
    std::string utf16;
    const std::optional<TByteOrderMark> mark = FindByteOrderMark(text);
    mark_ = mark ? mark->Length : 0;
    if (mark)
        encoding_ = mark->Encoding;
    // Only the units up to the first surrogate are decoded; an ASCII declaration needs no more.
    // Decoding starts at 2, past the mark.
    if (mark && IsUtf16(mark->Encoding)) {
        // Enough of it decoded to read the declaration.
        const bool little = mark->Encoding == TTextEncoding::Utf16LE;
        for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
            const auto a = static_cast<unsigned char>(text[i]);
            const auto b = static_cast<unsigned char>(text[i + 1]);
            const char32_t unit = little ? (b << 8) | a : (a << 8) | b;
            if (unit >= 0xD800 && unit <= 0xDFFF)
                break;
            AppendUtf8(utf16, unit);
        }
        text = utf16;
    } else {
        text.remove_prefix(mark_);
    }
    empty_ = text.empty();
    // The head is reread from its start, with toSkip_ set to mark_ so that DecodePiece drops the
    // mark.
    Reset();

    const std::optional<TDeclaredEncoding> declared = FindDeclaredEncoding(text);
    if (!declared)
        return;
    // The fault is placed at the keyword "encoding"; for UTF-16, At is an offset into the decoded
    // head, which is the text that is measured.
    auto fail = [&](const std::string& message) {
        TPlace place;
        place.Advance(text.substr(0, declared->At));
        throw ETextFault(ETextFault::TKind::Encoding, message, place.Line, place.Column);
    };
    const std::string lower = Lower(declared->Name);
    const std::optional<TTextEncoding> named = TextEncodingNamed(declared->Name);
    // With a mark, encoding_ stays the mark's. A UTF-8 mark with encoding="windows-1251", or even
    // "ascii", raises.
    if (mark) {
        // A byte order mark decides; a declaration that names another encoding
        // would have the text read wrongly.
        const bool utf16 = IsUtf16(mark->Encoding);
        if (utf16 ? !NamesUtf16(lower) : named != TTextEncoding::Utf8)
            fail(Format(TextMarkConflict, {utf16 ? "UTF-16" : "UTF-8", declared->Name}));
        return;
    }
    // Without a mark, a UTF-16 name is not understood either, because TextEncodingNamed knows
    // none.
    if (!named)
        fail(Format(TextUnsupported, {declared->Name}));
    encoding_ = *named;
}

void TProgramTextReader::Restart() {
    // With head_ cleared, every piece comes straight from read_, which the owner must already have
    // put back at its start.
    head_.clear();
    headAt_ = 0;
    Reset();
}

void TProgramTextReader::Reset() {
    carry_.clear();
    decoded_.clear();
    next_ = 0;
    toSkip_ = mark_;
    place_ = {};
    fault_.reset();
    ended_ = false;
}

std::size_t TProgramTextReader::ReadRaw(char* buffer, std::size_t size) {
    if (headAt_ < head_.size()) {
        const std::size_t count = std::min(size, head_.size() - headAt_);
        std::memcpy(buffer, head_.data() + headAt_, count);
        headAt_ += count;
        return count;
    }
    return read_(buffer, size);
}

std::size_t TProgramTextReader::Read(char* buffer, std::size_t size) {
    if (size == 0)
        return 0;
    // A piece can decode to nothing while the text goes on (only the mark, or only carried bytes),
    // so the loop keeps decoding. fault_ is never cleared here, so each later Read raises it
    // again.
    while (next_ == decoded_.size()) {
        if (fault_)
            throw *fault_;
        if (ended_)
            return 0;
        DecodePiece();
    }
    const std::size_t count = std::min(size, decoded_.size() - next_);
    std::memcpy(buffer, decoded_.data() + next_, count);
    next_ += count;
    return count;
}

// The text is decoded (or checked) and narrowed a piece at a time.
void TProgramTextReader::DecodePiece() {
    decoded_.clear();
    next_ = 0;
    raw_.resize(options_.PieceSize);
    const std::size_t count = ReadRaw(raw_.data(), raw_.size());
    // Once the source answers 0, a UTF-8 tail is no longer held back, and an unfinished sequence
    // reaches the check as invalid.
    ended_ = count == 0;
    std::string_view raw(raw_.data(), count);
    // With a small PieceSize the mark can span pieces, so toSkip_ counts down across them.
    const std::size_t skip = std::min(toSkip_, raw.size());
    raw.remove_prefix(skip);
    toSkip_ -= skip;
    const char* fault = nullptr;
    switch (encoding_) {
    case TTextEncoding::Utf8:
    // Ascii goes through the UTF-8 path, so its bytes are only checked as UTF-8.
    case TTextEncoding::Ascii: {
        // A sequence that the piece cuts waits for the next one.
        decoded_.assign(carry_);
        decoded_.append(raw);
        const std::size_t complete =
            decoded_.size() - (ended_ ? 0 : Utf8OpenTail(decoded_.data(), decoded_.size()));
        carry_.assign(decoded_, complete);
        decoded_.resize(complete);
        break;
    }
    case TTextEncoding::Windows1251:
        decoded_ = Cp1251ToUtf8(raw);
        break;
    // Each Latin-1 byte is its own code point.
    case TTextEncoding::Latin1:
        for (char c : raw)
            AppendUtf8(decoded_, static_cast<unsigned char>(c));
        break;
    case TTextEncoding::Utf16LE:
    case TTextEncoding::Utf16BE:
        fault = DecodeUtf16(raw, ended_);
        break;
    }
    ETextFault::TKind kind = ETextFault::TKind::Utf16;
    std::string message = fault ? fault : "";
    // A fault of the bytes comes before one of the decoding at the piece's end.
    TNarrowed checked{decoded_.size(), TNarrowStop::None, 0};
    if (options_.Narrow) {
        checked = NarrowUtf8Strict(decoded_.data(), decoded_.size());
    } else if (const std::size_t bad = FindInvalidUtf8(decoded_); bad != std::string::npos) {
        checked = {bad, TNarrowStop::InvalidUtf8, 0};
    }
    if (checked.Stop == TNarrowStop::InvalidUtf8) {
        kind = ETextFault::TKind::InvalidUtf8;
        message = TextInvalidUtf8;
    } else if (checked.Stop == TNarrowStop::Control) {
        char code[4];
        std::snprintf(code, sizeof code, "%02X", checked.Byte);
        kind = ETextFault::TKind::Control;
        message = Format(TextControl, {std::string(code)});
    }
    // The text is cut at the fault, or at the end of the narrowed text, so only what comes before
    // it is handed out.
    decoded_.resize(checked.Size);
    // place_ now stands at the fault, giving its line and column.
    place_.Advance(decoded_);
    if (!message.empty()) {
        fault_.emplace(kind, message, place_.Line, place_.Column);
        // No further piece is read; Read raises once decoded_ is drained.
        ended_ = true;
    }
}

// Bytes carried from the last piece go first. For example, little-endian 3D D8 at a piece's end
// (the unit D83D) waits; the next piece's 00 DE gives DE00, and 0x10000 + (0x3D << 10) + 0x200 =
// U+1F600.
const char* TProgramTextReader::DecodeUtf16(std::string_view raw, bool last) {
    const std::string bytes = carry_ + std::string(raw);
    carry_.clear();
    const bool big = encoding_ == TTextEncoding::Utf16BE;
    auto unit = [&](std::size_t at) {
        const auto a = static_cast<unsigned char>(bytes[at]);
        const auto b = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<char32_t>(big ? (a << 8) | b : (b << 8) | a);
    };
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 3 >= bytes.size() && !last)
                break; // the pair ends in the next piece
            if (i + 3 < bytes.size()) {
                const char32_t low = unit(i + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    i += 2;
                }
            }
        }
        // An unpaired high surrogate, or a low one on its own, is a fault; the text decoded before
        // it stays in decoded_.
        if (c >= 0xD800 && c <= 0xDFFF)
            return TextInvalidUtf16;
        AppendUtf8(decoded_, c);
    }
    carry_.assign(bytes, i, std::string::npos);
    // In the last piece, an odd byte or a held high surrogate means the text stops inside a
    // character.
    if (last && !carry_.empty())
        return TextUtf16Cut;
    return nullptr;
}

} // namespace kiv
