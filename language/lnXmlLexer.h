#pragma once

// The markup of a Zem program's text as the editor and the language server
// meet it while the text is being typed: what starts at a '<' or a '&', and
// where it ends, without parsing the whole text (which may not be
// well-formed). With it, the one indentation rule of both sides:
//
//   A line is indented IndentWidth spaces for each element it lies in. Enter
//   starts the new line at the line's own indentation, one level deeper when
//   the line leaves a start tag open (also one whose '>' comes on a later
//   line); formatting puts each line that starts with a tag at its depth.
//
// Every function takes the text in UTF-8 (the server's) or in UTF-16 (the
// editor's document) and answers offsets in the same units. Any text is
// read: what does not end where it should is answered as unclosed.

#include <cstddef>
#include <string>
#include <string_view>

namespace zem::language {

// One level of indentation, in spaces.
inline constexpr int IndentWidth = 2;

enum class TMarkup {
    None,        // not markup: text, or a '<' or '&' that starts nothing
    Comment,     // <!-- ... -->
    CData,       // <![CDATA[ ... ]]>
    Instruction, // <? ... ?>
    Declaration, // <! ... > (a document type)
    StartTag,    // <name ...>
    EmptyTag,    // <name .../>
    EndTag,      // </name>
    Reference,   // &name; or &#...;
};

struct TMarkupSpan {
    TMarkup Kind = TMarkup::None;
    std::size_t End = 0; // just after it; at + 1 for None or when unclosed
    bool Closed = false; // its end is in the text (None: false)
};

// The kind of markup the text at `at` begins, from its first characters only.
TMarkup MarkupKindAt(std::string_view text, std::size_t at);
TMarkup MarkupKindAt(std::u16string_view text, std::size_t at);

// The markup that begins at `at` and where it ends. A tag (start, empty, end
// or declaration) ends at the first '>' outside an attribute's quotes.
TMarkupSpan ReadMarkup(std::string_view text, std::size_t at);
TMarkupSpan ReadMarkup(std::u16string_view text, std::size_t at);

// The characters of XML names, as far as a typist's text needs them: any
// character beyond ASCII counts (a byte of UTF-8 beyond ASCII too).
bool IsNameStart(char32_t c);
bool IsNameChar(char32_t c);

// The name of the tag whose '<' (or "</") is at `at`; empty when none follows.
std::string_view TagNameAt(std::string_view text, std::size_t at);
std::u16string_view TagNameAt(std::u16string_view text, std::size_t at);

// Whether the line leaves an element open: a start tag not ended on it by its
// end tag, or one whose '>' is not on it. Comments, CDATA sections,
// instructions and declarations open nothing.
bool OpensElement(std::string_view line);
bool OpensElement(std::u16string_view line);

// The spaces and tabs the line starts with.
std::string_view LeadingBlanks(std::string_view line);
std::u16string_view LeadingBlanks(std::u16string_view line);

// The indentation of the line Enter starts after `line` (the text before the
// cursor): its own, and one level more when it opens an element.
std::string IndentAfter(std::string_view line);
std::u16string IndentAfter(std::u16string_view line);

// The indentation of a line at that depth.
std::string IndentOfLevel(int level);

} // namespace zem::language
