// The markup lexer and the indentation rule that the editor and the language
// server share, on UTF-8 and on UTF-16 text alike.

#include "lnXmlLexer.h"

#include "XmlIndentCases.h"

#include <gtest/gtest.h>

#include <string>

using namespace zem::language;

namespace {

// The UTF-8 input is decoded by lead-byte ranges, six bits are taken from each continuation byte,
// and code points above U+FFFF are split into surrogate pairs; the input must be well-formed
// UTF-8.
std::u16string Utf16(const std::string& text) {
    std::u16string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        char32_t cp = c;
        std::size_t size = 1;
        if (c >= 0xF0) {
            cp = c & 0x07;
            size = 4;
        } else if (c >= 0xE0) {
            cp = c & 0x0F;
            size = 3;
        } else if (c >= 0xC0) {
            cp = c & 0x1F;
            size = 2;
        }
        for (std::size_t i = 1; i < size; ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        // For example, 😀 is U+1F600; subtracting 0x10000 leaves 0xF600, which gives the units D83D
        // and DE00.
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        at += size;
    }
    return out;
}

// Each non-ASCII unit becomes '?', so this is only fit for comparing names that are known to be
// ASCII.
std::string Ascii(std::u16string_view text) {
    std::string out;
    for (char16_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

} // namespace

// Each shared indentation case must give the same indent from the UTF-8 line and from its UTF-16
// form; level 0 and negative levels give no indent.
TEST(XmlIndent, EnterStartsTheNewLineAtTheElementsDepth) {
    for (const zemtest::TIndentCase& c : zemtest::IndentCases) {
        SCOPED_TRACE(c.Line);
        EXPECT_EQ(IndentAfter(std::string_view(c.Line)), c.Indent);
        EXPECT_EQ(IndentAfter(std::u16string_view(Utf16(c.Line))), Utf16(c.Indent));
    }
    EXPECT_EQ(IndentOfLevel(0), "");
    EXPECT_EQ(IndentOfLevel(3), std::string(3 * IndentWidth, ' '));
    EXPECT_EQ(IndentOfLevel(-1), "");
}

// Each row: the text, and what begins at its start (ASCII texts: the same
// offsets in both encodings).
TEST(XmlLexer, ReadsWhatBeginsAtAPlaceAndWhereItEnds) {
    // End is one past the markup; unclosed markup and rows that are not markup expect End 1, just
    // past the first character.
    struct TRow {
        const char* Text;
        TMarkup Kind;
        std::size_t End; // for closed markup
        bool Closed;
    };
    // In the second row, the '>' characters inside quotes do not end the tag, so it ends at 17;
    // "<a/ >" is a start tag because the '/' is not right before '>'.
    const TRow rows[] = {
        {"<a>x", TMarkup::StartTag, 3, true},
        {"<a x=\"1>2\" y='>'>z", TMarkup::StartTag, 17, true},
        {"<a x=\"1\"/>", TMarkup::EmptyTag, 10, true},
        {"<a/ >", TMarkup::StartTag, 5, true}, // a '/' not right before '>'
        {"</a>b", TMarkup::EndTag, 4, true},
        {"<!-- <a> -->x", TMarkup::Comment, 12, true},
        {"<!---->", TMarkup::Comment, 7, true},
        {"<![CDATA[<a>]]>x", TMarkup::CData, 15, true},
        {"<?pi a?>", TMarkup::Instruction, 8, true},
        {"<!DOCTYPE p SYSTEM \"a>b\">", TMarkup::Declaration, 25, true},
        {"&amp;x", TMarkup::Reference, 5, true},
        {"<a x=\"1>", TMarkup::StartTag, 1, false},
        {"<a", TMarkup::StartTag, 1, false},
        {"<!-- a", TMarkup::Comment, 1, false},
        {"<![CDATA[ a ]]", TMarkup::CData, 1, false},
        {"<? a ?", TMarkup::Instruction, 1, false},
        {"</a", TMarkup::EndTag, 1, false},
        {"&amp", TMarkup::Reference, 1, false},
        {"< a>", TMarkup::None, 1, false},
        {"<1>", TMarkup::None, 1, false},
        {"<", TMarkup::None, 1, false},
        {"text", TMarkup::None, 1, false},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Text);
        const std::string text = row.Text;
        const std::u16string wide = Utf16(text);
        // The rows are ASCII, so offsets in the UTF-8 and UTF-16 forms are the same.
        for (const TMarkupSpan span :
             {ReadMarkup(std::string_view(text), 0), ReadMarkup(std::u16string_view(wide), 0)}) {
            EXPECT_EQ(span.Kind, row.Kind);
            EXPECT_EQ(span.End, row.End);
            EXPECT_EQ(span.Closed, row.Closed);
        }
        // From the first characters alone: the same kind, but for an empty
        // tag, which only its end tells.
        const TMarkup first = row.Kind == TMarkup::EmptyTag ? TMarkup::StartTag : row.Kind;
        EXPECT_EQ(MarkupKindAt(std::string_view(text), 0), first);
        EXPECT_EQ(MarkupKindAt(std::u16string_view(wide), 0), first);
    }
    // A place inside a text, and one past its end.
    EXPECT_EQ(ReadMarkup(std::string_view("ab<c/>"), 2).End, 6u);
    EXPECT_EQ(ReadMarkup(std::string_view("ab"), 2).Kind, TMarkup::None);
    EXPECT_EQ(MarkupKindAt(std::string_view("ab"), 5), TMarkup::None);
}

TEST(XmlLexer, NamesATagAndCountsInTheTextsOwnUnits) {
    // The Cyrillic letters and the emoji have different lengths in bytes and in UTF-16 units, so
    // the expected ends are found in each form rather than shared.
    const std::string text = "<имя a=\"я\">😀<b.c-1:d>";
    const std::u16string wide = Utf16(text);
    EXPECT_EQ(TagNameAt(std::string_view(text), 0), "имя");
    EXPECT_EQ(TagNameAt(std::u16string_view(wide), 0), Utf16("имя"));
    // The end of the first tag: bytes in UTF-8, units in UTF-16.
    EXPECT_EQ(ReadMarkup(std::string_view(text), 0).End, text.find('>') + 1);
    EXPECT_EQ(ReadMarkup(std::u16string_view(wide), 0).End, wide.find(u'>') + 1);
    const std::size_t next = wide.find(u"<b");
    // Tag names may contain dots, digits, hyphens and colons after the first character.
    EXPECT_EQ(Ascii(TagNameAt(std::u16string_view(wide), next)), "b.c-1:d");
    EXPECT_EQ(TagNameAt(std::string_view("</end>"), 0), "end");
    // A bare "<", a space after "<", a leading digit, plain text, a comment and empty text all
    // give no name.
    for (const char* none : {"<", "< a", "<1a>", "a", "<!-- a -->", ""})
        EXPECT_TRUE(TagNameAt(std::string_view(none), 0).empty()) << none;
    // Only the spaces and tabs before the first other character are returned.
    EXPECT_EQ(LeadingBlanks(std::string_view(" \t <a>")), " \t ");
}
