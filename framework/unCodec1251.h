#pragma once

// Windows-1251 codec and the UTF-8 reading it rests on. Text inside the program
// is UTF-8; the narrow Windows-1251 form exists only at the boundaries the
// system names (files written in Windows-1251, values passed through the narrow
// form, byte-wise escaping).
//
// The code page's one undefined byte, 0x98, is mapped to U+0098 in both
// directions, so that every byte value 0..255 survives Cp1251ToUtf8 followed by
// Utf8ToCp1251 unchanged.
//
// UTF-8 is read strictly, as the Unicode standard's Table 3-7 allows it: an
// overlong form, a surrogate, a value above U+10FFFF, a stray continuation byte
// or a truncated sequence is ill-formed. A reader that meets ill-formed bytes
// skips their maximal ill-formed subpart, so one bad sequence is one fault.

#include <cstddef>
#include <string>
#include <string_view>

namespace kiv {

// UTF-8 ------------------------------------------------------------------------

// One character read by DecodeUtf8.
struct TUtf8Char {
    char32_t Code = 0;      // the character; 0 when the bytes are ill-formed
    std::size_t Length = 0; // bytes read: the sequence, or its maximal ill-formed subpart
    bool Valid = false;

    friend bool operator==(const TUtf8Char&, const TUtf8Char&) = default;
};

// Reads the character that starts at text[at]. Ill-formed bytes answer Valid
// false with the length (1 to 3) of the maximal ill-formed subpart; a position
// at or past the end answers Length 0.
TUtf8Char DecodeUtf8(std::string_view text, std::size_t at);

// Offset of the first byte of the first ill-formed sequence; npos when the
// whole text is well-formed.
std::size_t FindInvalidUtf8(std::string_view text);

// Offset of the first character XML 1.0 cannot carry: ill-formed UTF-8 (a lone
// surrogate among it), a control character other than tab, line feed and
// carriage return, U+FFFE or U+FFFF; npos when there is none.
std::size_t FindNonXmlChar(std::string_view text);

// The text with each character FindNonXmlChar finds (each maximal ill-formed
// subpart for bad bytes) replaced by U+FFFD, so that any kept text can be
// written as XML.
std::string XmlCharsOnly(std::string_view text);

// Appends one character as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// At most `count` characters from the start of a UTF-8 text, never cutting one
// in two. Every byte but a continuation byte (10xxxxxx) starts a character, so a
// stray continuation byte stays with what precedes it.
std::string FirstChars(std::string_view text, std::size_t count);

// Windows-1251 ---------------------------------------------------------------

// Every byte becomes one character (0x00..0x7F as themselves).
std::string Cp1251ToUtf8(std::string_view bytes);

// Every character outside the code page becomes '?'. Invalid UTF-8 gives one '?'
// per maximal ill-formed subpart (see above).
std::string Utf8ToCp1251(std::string_view utf8);

// Utf8ToCp1251 appended to `out`, for writers that build a line in a buffer
// they keep. ASCII and the two-byte characters (Cyrillic) go by table.
void AppendCp1251(std::string& out, std::string_view utf8);

// One step of Utf8ToCp1251: the byte for the character (or ill-formed subpart)
// that starts at utf8[at], and the number of bytes it takes. Byte is '?' for a
// character outside the code page and for ill-formed bytes; since '?' is ASCII,
// a step over a non-ASCII byte that answers '?' lost something. A position at
// or past the end answers Length 0.
struct TCp1251Step {
    char Byte = '?';
    std::size_t Length = 0;
};
TCp1251Step NextCp1251(std::string_view utf8, std::size_t at);

// What a text looks like after passing through the narrow form:
// Cp1251ToUtf8(Utf8ToCp1251(utf8)).
std::string NarrowText(std::string_view utf8);

// Whether NarrowText(utf8) == utf8, that is well-formed UTF-8 whose every
// character the code page holds; builds no copy.
bool FitsCp1251(std::string_view utf8);

// Lower-cases Windows-1251 bytes as the Russian locale does: Latin and Cyrillic
// capitals, Ё and the other Cyrillic letters of the code page. Other bytes stay.
std::string AnsiLowerCase1251(std::string_view cp1251);

// ASCII ------------------------------------------------------------------------

// Equal texts when ASCII letters are compared without regard to case.
bool SameAsciiNoCase(std::string_view a, std::string_view b);

} // namespace kiv
