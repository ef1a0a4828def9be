#pragma once

// Windows-1251 codec. Text inside the program is UTF-8; the narrow Windows-1251
// form exists only at the boundaries the system names (files written in
// Windows-1251, values passed through the narrow form, byte-wise escaping).
//
// The code page's one undefined byte, 0x98, is mapped to U+0098 in both
// directions, so that every byte value 0..255 survives Cp1251ToUtf8 followed by
// Utf8ToCp1251 unchanged.

#include <string>
#include <string_view>

namespace kiv {

// Every byte becomes one character (0x00..0x7F as themselves).
std::string Cp1251ToUtf8(std::string_view bytes);

// Every character outside the code page becomes '?'. Invalid UTF-8 gives one '?'
// per bad sequence (a maximal ill-formed subpart, as the Unicode standard counts
// them: a stray continuation byte, a truncated sequence, an overlong form, a
// surrogate or a value above U+10FFFF).
std::string Utf8ToCp1251(std::string_view utf8);

// What a text looks like after passing through the narrow form:
// Cp1251ToUtf8(Utf8ToCp1251(utf8)).
std::string NarrowText(std::string_view utf8);

// Appends one character as UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// Equal texts when ASCII letters are compared without regard to case.
bool SameAsciiNoCase(std::string_view a, std::string_view b);

} // namespace kiv
