/*
 * Converts text between UTF-8 and Windows-1251, checks UTF-8 for ill-formed sequences, replaces
 * characters that XML cannot carry, shortens text by characters, lowercases code-page text and
 * compares ASCII without case. UpperTable gives the code point of each upper byte. A table sorted
 * by code point, checked and built at compile time, turns encoding into a binary search, and a
 * second table precomputes the byte for every two-byte sequence. Every encoding path copies ASCII
 * runs whole and then takes one non-ASCII step, in which an unencodable character or an ill-formed
 * sequence becomes a single '?'.
 */
#include "unCodec1251.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace kiv {

namespace {

// Unicode code points of the bytes 0x80..0xFF.
constexpr std::array<char16_t, 128> UpperTable = {
    // 0x80
    u'\u0402',
    u'\u0403',
    u'\u201A',
    u'\u0453',
    u'\u201E',
    u'\u2026',
    u'\u2020',
    u'\u2021',
    u'\u20AC',
    u'\u2030',
    u'\u0409',
    u'\u2039',
    u'\u040A',
    u'\u040C',
    u'\u040B',
    u'\u040F',
    // 0x90 (0x98 is undefined in the code page: kept as U+0098)
    u'\u0452',
    u'\u2018',
    u'\u2019',
    u'\u201C',
    u'\u201D',
    u'\u2022',
    u'\u2013',
    u'\u2014',
    u'\u0098',
    u'\u2122',
    u'\u0459',
    u'\u203A',
    u'\u045A',
    u'\u045C',
    u'\u045B',
    u'\u045F',
    // 0xA0
    u'\u00A0',
    u'\u040E',
    u'\u045E',
    u'\u0408',
    u'\u00A4',
    u'\u0490',
    u'\u00A6',
    u'\u00A7',
    u'\u0401',
    u'\u00A9',
    u'\u0404',
    u'\u00AB',
    u'\u00AC',
    u'\u00AD',
    u'\u00AE',
    u'\u0407',
    // 0xB0
    u'\u00B0',
    u'\u00B1',
    u'\u0406',
    u'\u0456',
    u'\u0491',
    u'\u00B5',
    u'\u00B6',
    u'\u00B7',
    u'\u0451',
    u'\u2116',
    u'\u0454',
    u'\u00BB',
    u'\u0458',
    u'\u0405',
    u'\u0455',
    u'\u0457',
    // 0xC0
    u'\u0410',
    u'\u0411',
    u'\u0412',
    u'\u0413',
    u'\u0414',
    u'\u0415',
    u'\u0416',
    u'\u0417',
    u'\u0418',
    u'\u0419',
    u'\u041A',
    u'\u041B',
    u'\u041C',
    u'\u041D',
    u'\u041E',
    u'\u041F',
    // 0xD0
    u'\u0420',
    u'\u0421',
    u'\u0422',
    u'\u0423',
    u'\u0424',
    u'\u0425',
    u'\u0426',
    u'\u0427',
    u'\u0428',
    u'\u0429',
    u'\u042A',
    u'\u042B',
    u'\u042C',
    u'\u042D',
    u'\u042E',
    u'\u042F',
    // 0xE0
    u'\u0430',
    u'\u0431',
    u'\u0432',
    u'\u0433',
    u'\u0434',
    u'\u0435',
    u'\u0436',
    u'\u0437',
    u'\u0438',
    u'\u0439',
    u'\u043A',
    u'\u043B',
    u'\u043C',
    u'\u043D',
    u'\u043E',
    u'\u043F',
    // 0xF0
    u'\u0440',
    u'\u0441',
    u'\u0442',
    u'\u0443',
    u'\u0444',
    u'\u0445',
    u'\u0446',
    u'\u0447',
    u'\u0448',
    u'\u0449',
    u'\u044A',
    u'\u044B',
    u'\u044C',
    u'\u044D',
    u'\u044E',
    u'\u044F',
};

// One code point paired with the code-page byte that encodes it.
struct ReverseEntry {
    char16_t code;
    std::uint8_t byte;
};

// The upper table sorted by code point, built at compile time, for binary search.
constexpr std::array<ReverseEntry, 128> MakeReverseTable() {
    std::array<ReverseEntry, 128> table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = {UpperTable[i], static_cast<std::uint8_t>(0x80 + i)};
    // std::sort is constexpr since C++20, so the table is already sorted when the program starts.
    std::sort(table.begin(), table.end(),
              [](const ReverseEntry& a, const ReverseEntry& b) { return a.code < b.code; });
    return table;
}

constexpr std::array<ReverseEntry, 128> ReverseTable = MakeReverseTable();

// Strictly rising codes mean that no code point appears twice, so EncodeChar's search always finds
// a single byte; a duplicate in UpperTable stops the build at the static_assert.
constexpr bool ReverseTableIsStrict() {
    for (std::size_t i = 1; i < ReverseTable.size(); ++i)
        if (!(ReverseTable[i - 1].code < ReverseTable[i].code))
            return false;
    return true;
}
static_assert(ReverseTableIsStrict(), "the Windows-1251 table maps two bytes to one character");

// ASCII maps to itself. Any other code point is searched for in the reverse table, and a miss,
// such as a code point between 0x80 and 0xFFFF that the code page lacks, gives '?'.
constexpr char EncodeChar(char32_t c) {
    if (c < 0x80)
        return static_cast<char>(c);
    // This must come before the narrowing to char16_t, because the narrowing would make U+10410
    // look like U+0410 and encode it as C0.
    if (c > 0xFFFF)
        return '?';
    const char16_t key = static_cast<char16_t>(c);
    auto it = std::lower_bound(ReverseTable.begin(), ReverseTable.end(), key,
                               [](const ReverseEntry& e, char16_t k) { return e.code < k; });
    if (it != ReverseTable.end() && it->code == key)
        return static_cast<char>(it->byte);
    return '?';
}

constexpr bool IsContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// The byte of every two-byte sequence (lead C2..DF, one continuation byte), so
// that Cyrillic, the usual non-ASCII text, converts by one lookup.
constexpr std::size_t TwoByteCount = (0xDF - 0xC2 + 1) * 64;
// Entry i stands for lead 0xC2 + i/64 and continuation low bits i%64. For D0 90, the index is
// 14*64 + 16 = 912, and the code point is (0x10 << 6) | 0x10 = U+0410, which is byte C0, as the
// assertion below checks.
constexpr std::array<char, TwoByteCount> MakeTwoByteTable() {
    std::array<char, TwoByteCount> table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        const char32_t lead = static_cast<char32_t>(0xC2 + i / 64);
        table[i] = EncodeChar(((lead & 0x1F) << 6) | static_cast<char32_t>(i % 64));
    }
    return table;
}

constexpr std::array<char, TwoByteCount> TwoByteTable = MakeTwoByteTable();
static_assert(TwoByteTable[(0xD0 - 0xC2) * 64 + 0x10] == '\xC0', "U+0410 is byte C0");

// NextCp1251 for a position inside the text whose byte is not ASCII.
inline TCp1251Step NonAsciiStep(std::string_view utf8, std::size_t at) {
    // The caller guarantees that at is inside the text and that the byte there is not ASCII.
    const auto lead = static_cast<unsigned char>(utf8[at]);
    // The fast path needs a lead byte in C2..DF, a following byte and a continuation byte.
    // Anything else, including a lead at the end of the text, goes through the full decoder.
    if (lead >= 0xC2 && lead <= 0xDF && at + 1 < utf8.size()) {
        const auto next = static_cast<unsigned char>(utf8[at + 1]);
        if (IsContinuation(next))
            return {TwoByteTable[static_cast<std::size_t>(lead - 0xC2) * 64 + (next & 0x3F)], 2};
    }
    const TUtf8Char c = DecodeUtf8(utf8, at);
    // For an ill-formed sequence, Length is the length of its maximal ill-formed subpart, so the
    // caller moves past the bad bytes and emits one '?' for them.
    return {c.Valid ? EncodeChar(c.Code) : '?', c.Length};
}

// Length of the run of ASCII bytes that starts at text[at].
inline std::size_t AsciiRun(std::string_view text, std::size_t at) {
    // Answers 0 when at is at the end or text[at] is not ASCII.
    std::size_t end = at;
    while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80)
        ++end;
    return end - at;
}

} // namespace

// UTF-8 ------------------------------------------------------------------------

TUtf8Char DecodeUtf8(std::string_view text, std::size_t at) {
    const std::size_t n = text.size();
    // At or past the end, the answer is a value-initialised TUtf8Char.
    if (at >= n)
        return {};
    const auto b0 = static_cast<unsigned char>(text[at]);
    if (b0 < 0x80)
        return {b0, 1, true};
    // Length and the allowed range of the second byte (Unicode Table 3-7).
    std::size_t len = 0;
    // Only the second byte has a narrowed range. Later bytes just have to be continuation bytes.
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t c = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        // For D0 90, c starts as 0x10 and the loop makes (0x10 << 6) | 0x10 = 0x410, with length
        // 2.
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        c = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0; // no overlong forms
        else if (b0 == 0xED)
            hi = 0x9F; // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        c = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90; // no overlong forms
        else if (b0 == 0xF4)
            hi = 0x8F; // nothing above U+10FFFF
    } else {
        // A stray continuation byte, C0/C1 (always overlong) or F5..FF.
        return {0, 1, false};
    }
    // On failure Length is k, the number of bytes accepted so far, which is at least 1. For E2 82
    // followed by 'A', the answer is {0, 2, false}, and 'A' is then read as its own character.
    for (std::size_t k = 1; k < len; ++k) {
        // The bytes accepted so far are the maximal ill-formed subpart.
        if (at + k >= n)
            return {0, k, false};
        const auto b = static_cast<unsigned char>(text[at + k]);
        const bool inRange = k == 1 ? (b >= lo && b <= hi) : IsContinuation(b);
        if (!inRange)
            return {0, k, false};
        c = (c << 6) | (b & 0x3F);
    }
    return {c, len, true};
}

// Skips ASCII runs without decoding them and answers the offset of the first ill-formed sequence,
// or npos. A sequence cut off by the end of the text counts as ill-formed.
std::size_t FindInvalidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        i += AsciiRun(text, i);
        if (i >= text.size())
            break;
        const TUtf8Char c = DecodeUtf8(text, i);
        if (!c.Valid)
            return i;
        i += c.Length;
    }
    return std::string_view::npos;
}

namespace {

// XML 1.0's Char production, less the surrogates UTF-8 cannot hold anyway.
bool IsXmlChar(char32_t c) {
    // Below 0x20 only tab, LF and CR pass. From 0x20 up, everything passes except U+FFFE and
    // U+FFFF; surrogates never reach here because DecodeUtf8 rejects them.
    return c >= 0x20 ? c != 0xFFFE && c != 0xFFFF : c == '\t' || c == '\n' || c == '\r';
}

// The length of the character at text[at] when XML can carry it, else 0 with
// `skip` set to the bytes to replace.
std::size_t XmlCharAt(std::string_view text, std::size_t at, std::size_t& skip) {
    const TUtf8Char c = DecodeUtf8(text, at);
    skip = c.Length;
    return c.Valid && IsXmlChar(c.Code) ? c.Length : 0;
}

} // namespace

// Answers the offset of the first ill-formed sequence or disallowed character, or npos when there
// is none.
std::size_t FindNonXmlChar(std::string_view text) {
    std::size_t skip = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = XmlCharAt(text, i, skip);
        if (length == 0)
            return i;
        i += length;
    }
    return std::string_view::npos;
}

// The clean prefix is copied in one piece. After it, each ill-formed subpart or disallowed
// character becomes one U+FFFD, so "a\x01b" becomes "a", EF BF BD, "b".
std::string XmlCharsOnly(std::string_view text) {
    std::size_t bad = FindNonXmlChar(text);
    if (bad == std::string_view::npos)
        return std::string(text);
    std::string out(text.substr(0, bad));
    std::size_t skip = 0;
    for (std::size_t i = bad; i < text.size();) {
        const std::size_t length = XmlCharAt(text, i, skip);
        if (length != 0) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        AppendUtf8(out, 0xFFFD);
        i += skip;
    }
    return out;
}

// Does not check its input: the caller must pass a Unicode scalar value no higher than U+10FFFF.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Counts characters by their non-continuation bytes and cuts just before the byte that would start
// character count+1. For "Жa" (D0 96 61) with count 1, the result is D0 96. A count of 0 gives an
// empty string, and a shorter text comes back whole. A stray lead byte counts as one character.
std::string FirstChars(std::string_view text, std::size_t count) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsContinuation(static_cast<unsigned char>(text[i])))
            continue;
        if (chars == count)
            return std::string(text.substr(0, i));
        ++chars;
    }
    return std::string(text);
}

// Windows-1251 ---------------------------------------------------------------

std::string Cp1251ToUtf8(std::string_view bytes) {
    std::string out;
    // Each upper byte becomes two or three UTF-8 bytes, because the table holds only code points
    // at or below U+FFFF. The reserve covers the two-byte Cyrillic case.
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80)
            out += ch;
        else
            AppendUtf8(out, UpperTable[b - 0x80]);
    }
    return out;
}

std::string Utf8ToCp1251(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    AppendCp1251(out, utf8);
    return out;
}

// Each non-ASCII character or ill-formed sequence adds exactly one byte, which is '?' when the
// character cannot be encoded or the bytes are ill-formed.
void AppendCp1251(std::string& out, std::string_view utf8) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::size_t run = AsciiRun(utf8, i);
        out.append(utf8.data() + i, run);
        i += run;
        if (i >= utf8.size())
            break;
        const TCp1251Step step = NonAsciiStep(utf8, i);
        out += step.Byte;
        i += step.Length;
    }
}

// Past the end the answer is a value-initialised step. An ASCII byte is answered here without the
// lookup.
TCp1251Step NextCp1251(std::string_view utf8, std::size_t at) {
    if (at >= utf8.size())
        return {};
    const auto lead = static_cast<unsigned char>(utf8[at]);
    if (lead < 0x80)
        return {static_cast<char>(lead), 1};
    return NonAsciiStep(utf8, at);
}

std::string NarrowText(std::string_view utf8) {
    // Every character the code page holds comes back as it was.
    if (FitsCp1251(utf8))
        return std::string(utf8);
    // Any character the code page lacks, and any ill-formed sequence, comes back as '?'.
    return Cp1251ToUtf8(Utf8ToCp1251(utf8));
}

// True for empty or all-ASCII text. Ill-formed UTF-8 also answers false, because its step byte is
// '?'.
bool FitsCp1251(std::string_view utf8) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        i += AsciiRun(utf8, i);
        if (i >= utf8.size())
            break;
        // Not ASCII, so '?' means a character lost.
        const TCp1251Step step = NonAsciiStep(utf8, i);
        if (step.Byte == '?')
            return false;
        i += step.Length;
    }
    return true;
}

// Takes code-page bytes, not UTF-8. A..Z and C0..DF move up by 0x20, so C0 becomes E0. The listed
// capitals take their paired small letter, and every other byte is kept.
std::string AnsiLowerCase1251(std::string_view cp1251) {
    // The capitals of the code page outside its two main alphabets, with their
    // small letters: Ђ Ѓ Љ Њ Ќ Ћ Џ Ў Ј Ґ Ё Є Ї І Ѕ.
    static constexpr std::array<std::pair<unsigned char, unsigned char>, 15> others = {{
        {0x80, 0x90},
        {0x81, 0x83},
        {0x8A, 0x9A},
        {0x8C, 0x9C},
        {0x8D, 0x9D},
        {0x8E, 0x9E},
        {0x8F, 0x9F},
        {0xA1, 0xA2},
        {0xA3, 0xBC},
        {0xA5, 0xB4},
        {0xA8, 0xB8},
        {0xAA, 0xBA},
        {0xAF, 0xBF},
        {0xB2, 0xB3},
        {0xBD, 0xBE},
    }};
    std::string out(cp1251);
    for (char& ch : out) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDF)) {
            ch = static_cast<char>(b + 0x20); // Latin and the main Cyrillic alphabet
            continue;
        }
        // A linear scan of the 15 pairs, run only for bytes outside the two shifted ranges.
        for (const auto& [upper, lower] : others)
            if (b == upper)
                ch = static_cast<char>(lower);
    }
    return out;
}

// ASCII ------------------------------------------------------------------------

bool SameAsciiNoCase(std::string_view a, std::string_view b) {
    // Texts of different lengths differ without a scan. Only A..Z are folded, so non-ASCII bytes
    // must match exactly.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace kiv
