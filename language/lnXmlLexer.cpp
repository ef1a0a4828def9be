/*
 * Finds the kind and extent of XML markup from any position without parsing the whole text, and
 * from that derives the indentation Enter adds. Each helper is a template over the character type;
 * the public functions instantiate it for UTF-8 and UTF-16, so offsets stay in that text's units.
 * KindAt decides the kind from the first characters and Read finds where it ends. Opens walks one
 * line with Read to tell whether the line leaves an element open.
 */
#include "lnXmlLexer.h"

#include <cstring>

namespace zem::language {

namespace {

// Whether the text holds the ASCII word at `at`.
template <class Char>
bool HasAt(std::basic_string_view<Char> text, std::size_t at, const char* word) {
    const std::size_t size = std::strlen(word);
    // Testing `at` first keeps text.size() - at from wrapping around when `at` lies past the end.
    if (at > text.size() || text.size() - at < size)
        return false;
    for (std::size_t i = 0; i < size; ++i)
        if (text[at + i] != static_cast<Char>(word[i]))
            return false;
    return true;
}

// Just after the first ASCII word from `from` on; npos when there is none.
template <class Char>
std::size_t After(std::basic_string_view<Char> text, std::size_t from, const char* word) {
    for (std::size_t at = from; at < text.size(); ++at)
        if (HasAt(text, at, word))
            return at + std::strlen(word);
    return std::basic_string_view<Char>::npos;
}

// Just after the first '>' outside an attribute's quotes; npos when there is none.
template <class Char> std::size_t TagEnd(std::basic_string_view<Char> text, std::size_t from) {
    Char quote = 0;
    // A quote opens a quoted part that only the same quote ends, so a '>' inside quotes does not
    // end the tag: in <a b="x>y">, the tag ends after the last '>'.
    for (std::size_t at = from; at < text.size(); ++at) {
        const Char c = text[at];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (c == Char('"') || c == Char('\'')) {
            quote = c;
        } else if (c == Char('>')) {
            return at + 1;
        }
    }
    return std::basic_string_view<Char>::npos;
}

template <class Char> TMarkup KindAt(std::basic_string_view<Char> text, std::size_t at) {
    if (at >= text.size())
        return TMarkup::None;
    if (text[at] == Char('&'))
        return TMarkup::Reference;
    if (text[at] != Char('<'))
        return TMarkup::None;
    // Comments and CDATA are tested before the shorter "<!" they share, which would otherwise make
    // them declarations.
    if (HasAt(text, at, "<!--"))
        return TMarkup::Comment;
    if (HasAt(text, at, "<![CDATA["))
        return TMarkup::CData;
    if (HasAt(text, at, "<?"))
        return TMarkup::Instruction;
    if (HasAt(text, at, "<!"))
        return TMarkup::Declaration;
    if (HasAt(text, at, "</"))
        return TMarkup::EndTag;
    // A '<' followed by a space, a digit or the end of the text starts nothing, so "a < b" is
    // None.
    if (at + 1 < text.size() && IsNameStart(static_cast<char32_t>(text[at + 1])))
        return TMarkup::StartTag;
    return TMarkup::None;
}

template <class Char> TMarkupSpan Read(std::basic_string_view<Char> text, std::size_t at) {
    TMarkupSpan span;
    span.Kind = KindAt(text, at);
    std::size_t end = std::basic_string_view<Char>::npos;
    switch (span.Kind) {
    case TMarkup::None:
        break;
    case TMarkup::Comment:
        // Each search begins past the opening, so the opening's own characters cannot close it:
        // "<!-->" stays unclosed, and "<?>" is not ended by the "?>" overlapping its "<?".
        end = After(text, at + 4, "-->");
        break;
    case TMarkup::CData:
        end = After(text, at + 9, "]]>");
        break;
    case TMarkup::Instruction:
        end = After(text, at + 2, "?>");
        break;
    case TMarkup::Reference:
        // The ';' is looked for anywhere further on, even past spaces or line breaks.
        end = After(text, at + 1, ";");
        break;
    case TMarkup::Declaration:
    case TMarkup::EndTag:
        end = TagEnd(text, at + 2);
        break;
    case TMarkup::StartTag:
    case TMarkup::EmptyTag:
        end = TagEnd(text, at + 1);
        // end is at least at + 2 here, so end - 2 is the character before the '>', and a '/' there
        // makes <a/> an EmptyTag.
        if (end != std::basic_string_view<Char>::npos && text[end - 2] == Char('/'))
            span.Kind = TMarkup::EmptyTag;
        break;
    }
    span.Closed = end != std::basic_string_view<Char>::npos;
    // An unclosed span ends one past its start, so a caller stepping by End moves on by one
    // character.
    span.End = span.Closed ? end : at + 1;
    return span;
}

template <class Char>
std::basic_string_view<Char> NameAt(std::basic_string_view<Char> text, std::size_t at) {
    if (at >= text.size() || text[at] != Char('<'))
        return {};
    std::size_t begin = at + 1;
    if (begin < text.size() && text[begin] == Char('/'))
        ++begin;
    // '!' and '?' are not name starts, so comments, declarations and instructions have no name.
    if (begin >= text.size() || !IsNameStart(static_cast<char32_t>(text[begin])))
        return {};
    std::size_t end = begin + 1;
    while (end < text.size() && IsNameChar(static_cast<char32_t>(text[end])))
        ++end;
    return text.substr(begin, end - begin);
}

template <class Char> bool Opens(std::basic_string_view<Char> line) {
    int open = 0;
    for (std::size_t at = 0; at < line.size();) {
        if (line[at] != Char('<')) {
            ++at;
            continue;
        }
        const TMarkupSpan span = Read(line, at);
        switch (span.Kind) {
        case TMarkup::None:
        case TMarkup::Reference:
            ++at;
            continue;
        case TMarkup::StartTag:
            // A start tag whose '>' is not on the line opens an element whatever came before it on
            // the line.
            if (!span.Closed)
                return true; // its attributes go on below
            ++open;
            break;
        case TMarkup::EndTag:
            // An end tag with nothing open on this line closes an element from an earlier line and
            // is ignored, so the count never goes negative; tag names are not matched.
            if (open > 0)
                --open;
            break;
        case TMarkup::EmptyTag:
        case TMarkup::Comment:
        case TMarkup::CData:
        case TMarkup::Instruction:
        case TMarkup::Declaration:
            break;
        }
        // Unclosed markup takes up the rest of the line, so only the tags before it count.
        if (!span.Closed)
            break; // the rest of the line is inside it
        at = span.End;
    }
    // "<a><b>x</b>" counts 2 - 1 = 1 and opens an element; "<a/>" and "</a>" leave 0 and do not.
    return open > 0;
}

template <class Char> std::basic_string_view<Char> Blanks(std::basic_string_view<Char> line) {
    std::size_t size = 0;
    while (size < line.size() && (line[size] == Char(' ') || line[size] == Char('\t')))
        ++size;
    return line.substr(0, size);
}

template <class Char> std::basic_string<Char> IndentOf(std::basic_string_view<Char> line) {
    std::basic_string<Char> indent(Blanks(line));
    // The line's own spaces and tabs are kept as they are, and IndentWidth spaces are added when
    // the line opens an element: "  <a>" gives four spaces.
    if (Opens(line))
        indent.append(static_cast<std::size_t>(IndentWidth), Char(' '));
    return indent;
}

} // namespace

bool IsNameStart(char32_t c) {
    // Whether char is signed or not, a UTF-8 byte from 0x80 up converts to a value above 0x7F, and
    // so does every UTF-16 unit beyond ASCII, surrogates included.
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U'_' || c == U':' ||
           c > 0x7F;
}

bool IsNameChar(char32_t c) {
    // Digits, '-' and '.' may follow a name's first character but cannot start a name.
    return IsNameStart(c) || (c >= U'0' && c <= U'9') || c == U'-' || c == U'.';
}

TMarkup MarkupKindAt(std::string_view text, std::size_t at) {
    return KindAt(text, at);
}

TMarkup MarkupKindAt(std::u16string_view text, std::size_t at) {
    return KindAt(text, at);
}

TMarkupSpan ReadMarkup(std::string_view text, std::size_t at) {
    return Read(text, at);
}

TMarkupSpan ReadMarkup(std::u16string_view text, std::size_t at) {
    return Read(text, at);
}

std::string_view TagNameAt(std::string_view text, std::size_t at) {
    return NameAt(text, at);
}

std::u16string_view TagNameAt(std::u16string_view text, std::size_t at) {
    return NameAt(text, at);
}

bool OpensElement(std::string_view line) {
    return Opens(line);
}

bool OpensElement(std::u16string_view line) {
    return Opens(line);
}

std::string_view LeadingBlanks(std::string_view line) {
    return Blanks(line);
}

std::u16string_view LeadingBlanks(std::u16string_view line) {
    return Blanks(line);
}

std::string IndentAfter(std::string_view line) {
    return IndentOf(line);
}

std::u16string IndentAfter(std::u16string_view line) {
    return IndentOf(line);
}

std::string IndentOfLevel(int level) {
    // A negative level gives no indentation; level 3 gives six spaces.
    return std::string(static_cast<std::size_t>(level > 0 ? level : 0) * IndentWidth, ' ');
}

} // namespace zem::language
