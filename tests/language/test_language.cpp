// The declared table against the schema text the frames page shows, and the
// text places the service counts in.

#include "aiCode.h"
#include "lnLanguage.h"
#include "lnService.h"
#include "lnTextIndex.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace zem::language;

namespace {

// The same shape is filled once from the schema text and once from the declared table, so the two
// can be compared map by map: attribute name to type and required flag, child name to required
// flag, and the content type.
struct TSchemaElement {
    std::map<std::string, std::pair<std::string, bool>> Attributes; // type, required
    std::map<std::string, bool> Children;                           // required
    std::string ContentType;
};

// Scans the element's attributes from FirstAttribute for AttributeCount entries and returns the
// first value whose name matches, or an empty string, so a missing attribute and an empty one look
// alike.
std::string ValueOf(const TAnalysis& schema, int element, std::string_view name) {
    const TElementNode& node = schema.Elements()[element];
    for (int a = node.FirstAttribute; a < node.FirstAttribute + node.AttributeCount; ++a)
        if (schema.Attributes()[a].Name == name)
            return std::string(schema.Attributes()[a].Value);
    return {};
}

} // namespace

TEST(LanguageTable, MatchesTheCodeSchemaText) {
    const auto schema = TAnalysis::FromText(std::string(CodeSchemaText()));
    std::map<std::string, TSchemaElement> declared;
    const auto& elements = schema->Elements();
    ASSERT_FALSE(elements.empty());
    // Every node must be an xs:element or an xs:attribute inside one; anything else stops the
    // test.
    for (int e = 0; e < static_cast<int>(elements.size()); ++e) {
        const TElementNode& node = elements[e];
        const int parent = node.Parent;
        if (node.Name == "xs:element") {
            const std::string name = ValueOf(*schema, e, "name");
            TSchemaElement& element = declared[name];
            // Only an element that has a type attribute gets a content type.
            if (const std::string type = ValueOf(*schema, e, "type"); !type.empty())
                element.ContentType = type;
            // A nested element is also recorded as a child of its parent's name, required only
            // when its required attribute is exactly "True"; a top-level element is recorded with
            // no parent.
            if (parent >= 0)
                declared[ValueOf(*schema, parent, "name")].Children[name] =
                    ValueOf(*schema, e, "required") == "True";
        } else {
            ASSERT_EQ(node.Name, "xs:attribute");
            ASSERT_GE(parent, 0);
            const std::string type = ValueOf(*schema, e, "type");
            declared[ValueOf(*schema, parent, "name")].Attributes[ValueOf(*schema, e, "name")] = {
                type.empty() ? "String" : type, ValueOf(*schema, e, "required") == "True"};
        }
    }
    // The schema text declares exactly 20 elements.
    ASSERT_EQ(declared.size(), 20u);

    std::map<std::string, TSchemaElement> table;
    for (const TElementDecl& decl : DeclaredElements()) {
        // Only entries that come from the schema are compared; attributes and children of other
        // origins are skipped as well.
        if (decl.Origin != TOrigin::Schema)
            continue;
        TSchemaElement& element = table[std::string(decl.Name)];
        element.ContentType = decl.ContentType;
        for (const TAttributeDecl& attribute : decl.Attributes)
            if (attribute.Origin == TOrigin::Schema)
                element.Attributes[std::string(attribute.Name)] = {
                    std::string(ValueTypeName(attribute.Type)), attribute.Required};
        for (const TChildDecl& child : decl.Children)
            if (child.Origin == TOrigin::Schema)
                element.Children[std::string(child.Name)] = child.Required;
    }
    for (const auto& [name, element] : declared) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(table.contains(name));
        EXPECT_EQ(table[name].Attributes, element.Attributes);
        EXPECT_EQ(table[name].Children, element.Children);
        EXPECT_EQ(table[name].ContentType, element.ContentType);
    }
    // Equal sizes mean the table has no schema element that the schema text lacks.
    EXPECT_EQ(table.size(), declared.size());
}

TEST(LanguageTable, EveryChildAndRootIsDeclared) {
    for (const TElementDecl& decl : DeclaredElements()) {
        // Looking up a declared name must find that same entry, so no two entries share a name.
        EXPECT_EQ(FindElement(decl.Name), &decl);
        for (const TChildDecl& child : decl.Children)
            EXPECT_NE(FindElement(child.Name), nullptr) << decl.Name << " > " << child.Name;
    }
    for (const TChildDecl& root : RootElements())
        EXPECT_NE(FindElement(root.Name), nullptr) << root.Name;
}

// "я" is two bytes in UTF-8, one UTF-16 unit; "😀" is four bytes, two units.
TEST(TextIndex, CountsEachSidesUnits) {
    // Lines are "ab", "яz😀x", "q", "" and "end": CR LF, lone CR and LF each end one line. Before
    // "x" the UTF-16 column is 4 (я, z and two units for 😀) and the character column is 3. The
    // document position counts CR LF as one: a, b, CR LF, я, z and 😀 give 1+1+1+1+1+2 = 7.
    const std::string text = "ab\r\nяz😀x\rq\n\nend";
    const TTextIndex index(text);
    ASSERT_EQ(index.LineCount(), 5);
    EXPECT_EQ(index.Line(1), "яz😀x");
    EXPECT_EQ(index.Line(2), "q");
    struct TCase {
        std::string_view Before; // the text before the place
        TLineColumn Utf16;
        TLineColumn Char;
        int Document;
    };
    const TCase cases[] = {
        {"", {0, 0}, {0, 0}, 0},
        {"ab", {0, 2}, {0, 2}, 2},
        {"ab\r\n", {1, 0}, {1, 0}, 3},
        {"ab\r\nя", {1, 1}, {1, 1}, 4},
        {"ab\r\nяz😀", {1, 4}, {1, 3}, 7},
        {"ab\r\nяz😀x\r", {2, 0}, {2, 0}, 9},
        {"ab\r\nяz😀x\rq\n\n", {4, 0}, {4, 0}, 12},
        {"ab\r\nяz😀x\rq\n\nend", {4, 3}, {4, 3}, 15},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Before));
        ASSERT_TRUE(text.starts_with(c.Before));
        const std::size_t offset = c.Before.size();
        EXPECT_EQ(index.Utf16At(offset), c.Utf16);
        EXPECT_EQ(index.CharAt(offset), c.Char);
        EXPECT_EQ(index.DocumentPositionAt(offset), c.Document);
        EXPECT_EQ(index.OffsetOfUtf16(c.Utf16), offset);
        EXPECT_EQ(index.OffsetOfChar(c.Char), offset);
        EXPECT_EQ(index.OffsetOfDocumentPosition(c.Document), offset);
    }
    // Past a line's end or the text's end, and inside a surrogate pair.
    EXPECT_EQ(index.OffsetOfUtf16({0, 99}), 2u);
    // A line past the last one maps to the end of the text.
    EXPECT_EQ(index.OffsetOfChar({9, 0}), text.size());
    // UTF-16 column 3 falls between the two units of 😀 (я 0, z 1, 😀 2 and 3), so it maps back to
    // the pair's start, 7 bytes in.
    EXPECT_EQ(index.OffsetOfUtf16({1, 3}), std::string("ab\r\nяz").size());
}

// Long lines cross many checkpoints, some inside a character: every place
// must count as a naive walk from the line's start does.
TEST(TextIndex, LongLinesCountAsANaiveWalk) {
    struct TRow {
        const char* Name;
        std::string Text;
    };
    std::string mixed;
    for (int i = 0; i < 700; ++i)
        mixed += i % 7 == 0 ? "😀" : i % 5 == 0 ? "€" : i % 3 == 0 ? "я" : "a";
    // One extra byte moves every character by a byte against the index's fixed places.
    std::string shifted = "x" + mixed;
    const TRow rows[] = {
        {"one long mixed line", mixed},
        {"shifted by a byte", shifted},
        {"surrogate pairs only",
         [] {
             std::string text;
             for (int i = 0; i < 300; ++i)
                 text += "😀";
             return text;
         }()},
        {"lines of each break", mixed + "\r\n" + shifted + "\r" + mixed + "\n\n" + shifted},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        const TTextIndex index(row.Text);
        int line = 0;
        TLineColumn utf16;
        TLineColumn chars{0, 0};
        // The walk counts from the byte before each place: a lone CR or LF, or the LF of a CR LF,
        // starts the next line. A byte that is not a 10xxxxxx continuation starts a character,
        // taking two UTF-16 units when it is 0xF0 or above.
        for (std::size_t at = 0; at <= row.Text.size(); ++at) {
            if (at > 0) {
                const unsigned char byte = static_cast<unsigned char>(row.Text[at - 1]);
                const bool crlf = byte == '\r' && at < row.Text.size() && row.Text[at] == '\n';
                if ((byte == '\n' || byte == '\r') && !crlf) {
                    ++line;
                    utf16 = chars = {line, 0};
                } else if (byte != '\n' && byte != '\r' && (byte & 0xC0) != 0x80) {
                    utf16.Column += byte >= 0xF0 ? 2 : 1;
                    ++chars.Column;
                }
            }
            // A place inside a character counts the whole character.
            if (at < row.Text.size() && (static_cast<unsigned char>(row.Text[at]) & 0xC0) == 0x80)
                continue;
            ASSERT_EQ(index.Utf16At(at), utf16) << at;
            ASSERT_EQ(index.CharAt(at), chars) << at;
            // Between CR and LF the line and column equal those of the place before the CR, so
            // mapping them back gives that earlier offset and is not checked.
            const bool insideCrLf =
                at > 0 && row.Text[at - 1] == '\r' && at < row.Text.size() && row.Text[at] == '\n';
            if (!insideCrLf) {
                ASSERT_EQ(index.OffsetOfUtf16(utf16), at) << at;
            }
        }
    }
}
