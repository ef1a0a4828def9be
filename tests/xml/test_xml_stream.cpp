// The streaming reader against the tree: for each text, the same verdict, and
// the same nodes with the same names, texts and attributes as a walk of the
// parsed tree; the plain faults with their lines; reading in small pieces;
// stopping; errors of the reader.

#include "unXmlDocument.h"
#include "unXmlStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using kiv::Ptr;

namespace {

// What a walk tells of one node, as one comparable line.
std::string Describe(TXmlNodeType type, const std::string& name, bool textElement,
                     const std::string& text, const std::string& captured) {
    // The type is printed as its numeric value. Text is shown only for a text element, and
    // captured is the element's "name" attribute, so both walks produce the same strings.
    return std::to_string(static_cast<int>(type)) + " <" + name + "> " +
           (textElement ? "text[" + text + "]" : "-") + " name[" + captured + "]";
}

// The nodes a pre-order walk of the parsed tree meets from its root, text
// nodes left out, entity references not entered.
std::vector<std::string> TreeWalk(const Ptr<IXMLNode>& root) {
    std::vector<std::string> lines;
    // A stack of nodes still to visit, with the next node to visit on top.
    std::vector<Ptr<IXMLNode>> stack = {root};
    while (!stack.empty()) {
        Ptr<IXMLNode> node = stack.back();
        stack.pop_back();
        const TXmlNodeType type = node->NodeType();
        // Text nodes are skipped, because the stream reports an element's text as part of that
        // element.
        if (type == TXmlNodeType::Text)
            continue;
        const bool element = type == TXmlNodeType::Element;
        const bool textElement = element && node->IsTextElement();
        lines.push_back(Describe(type, node->NodeName(), textElement,
                                 textElement ? node->Text() : std::string(),
                                 element ? node->Attribute("name") : std::string()));
        // Only elements are descended into. An entity reference's children are never pushed.
        if (!element)
            continue;
        std::vector<Ptr<IXMLNode>> children;
        for (Ptr<IXMLNode> child = node->FirstChild(); child; child = child->NextSibling())
            children.push_back(child);
        // The children are pushed in reverse, so the first child is popped next and the walk stays
        // in document order. For children a, b, c the stack gets c, b, a.
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return lines;
}

// Hands a text over in pieces of at most `piece` bytes.
TXmlStreamRead Reader(const std::string& text, std::size_t& at, std::size_t piece = 1 << 16) {
    // The position is reset here, so a fresh reader always starts at byte 0. The callable captures
    // text and at by reference, so both must outlive it.
    at = 0;
    return [&text, &at, piece](char* buffer, std::size_t size) {
        // Each call hands over the smallest of the requested size, the piece limit and what is
        // left. Once the text is used up it returns 0.
        const std::size_t count = std::min({size, piece, text.size() - at});
        std::memcpy(buffer, text.data() + at, count);
        at += count;
        return count;
    };
}

std::vector<std::string> StreamWalk(const std::string& text, std::size_t piece = 1 << 16) {
    TXmlStream stream;
    // The stream reports the "name" attribute of each element as Captured. TreeWalk reads the same
    // attribute from the tree.
    stream.Capture = "name";
    std::vector<std::string> lines;
    std::size_t at = 0;
    // Walk returns true when the whole text was read without being stopped.
    EXPECT_TRUE(stream.Walk(Reader(text, at, piece), [&lines](const TXmlStreamNode& node) {
        lines.push_back(Describe(node.Type, std::string(node.Name), node.TextElement,
                                 std::string(node.Text), std::string(node.Captured)));
    }));
    return lines;
}

// The tree's verdict: the root, or none when the text does not parse.
Ptr<IXMLNode> TreeRoot(const std::string& text, Ptr<IXMLDocument>& document) {
    // The document is handed back to the caller, so it is held while the caller uses the returned
    // root.
    document = NewXMLDocument();
    try {
        document->LoadFromXml(text);
    } catch (const kiv::EKivError&) {
        // A null root marks text the tree refuses, and the stream is then expected to refuse it
        // too.
        return {};
    }
    return document->DocumentElement();
}

struct TCase {
    const char* name;
    std::string text;
};

std::string Repeat(const std::string& part, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += part;
    return text;
}

// depth nested <a> elements. Nested(2) is "<a><a></a></a>".
std::string Nested(int depth) {
    return Repeat("<a>", depth) + Repeat("</a>", depth);
}

// Nested entities, each ten references to the one before.
std::string Laughs(int levels, const std::string& use) {
    // e0 is "ha", and each later entity is ten references to the one before. So eN expands to 10^N
    // copies of "ha": e3 is 2000 bytes, and e9 would be 2×10^9 bytes.
    std::string text = "<!DOCTYPE r [\n<!ENTITY e0 \"ha\">\n";
    for (int i = 1; i <= levels; ++i)
        text += "<!ENTITY e" + std::to_string(i) + " \"" +
                Repeat("&e" + std::to_string(i - 1) + ";", 10) + "\">\n";
    return text + "]>\n" + use;
}

} // namespace

// For every text, the stream and the tree must agree on whether it parses, and they must report
// the same nodes in the same order.
TEST(XmlStream, AcceptsAndWalksWhatTheTreeDoes) {
    // An internal DTD gives program a default "name" attribute. Captured must then match whatever
    // the tree's Attribute reports.
    const std::string dtdName = "<!DOCTYPE program [<!ATTLIST program name CDATA \"dflt\">]>";
    const TCase cases[] = {
        {"elements and attributes",
         "<program name=\"P\" class=\"C\">\r\n  <a n=\"1\">x</a>\r\n  <b/><c></c>\r\n</program>"},
        {"mixed content and blanks", "<a> <b>in</b> tail <c> </c>\n</a>"},
        {"character data", "<a><![CDATA[x]]><![CDATA[y]]></a>"},
        {"character data beside text", "<r><a>t<![CDATA[c]]></a><b><![CDATA[c]]>t</b></r>"},
        {"character data beside other nodes",
         "<r><a><![CDATA[c]]><!--k--></a><b><!--k--><![CDATA[c]]></b><c><![CDATA[]]></c></r>"},
        {"comments and instructions, also outside the root",
         "<?before x?><!--b--><a><!--c--><?go now?><?program?></a><!--after--><?after?>"},
        {"references to characters and predefined entities", "<a>1&#13;2&amp;&lt;&#x44F;</a>"},
        {"entities in content",
         "<!DOCTYPE a [<!ENTITY e \"<b>x</b>\"><!ENTITY f \"t\"><!ENTITY g \"\">]>"
         "<a>&e;<c>&f;</c><d>x&f;y</d>&e;<e>&g;</e></a>"},
        {"an entity used first in an attribute",
         "<!DOCTYPE a [<!ENTITY f \"tt\">]><a name=\"x&f;y\"><b name=\"&#38;&amp;\">&f;</b></a>"},
        {"a declared default for the attribute", dtdName + "<program/>"},
        {"a declared default and a given value", dtdName + "<program name=\"given\"/>"},
        {"a default of another element", dtdName + "<a><program/></a>"},
        {"namespaces", "<p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\"><b/><p:c p:name=\"q\" name=\"n\"/>"
                       "<u:d u:name=\"x\"/><e u:name=\"y\" name=\"z\"/></p:a>"},
        {"element content in the DTD",
         "<!DOCTYPE a [<!ELEMENT a (b)*><!ELEMENT b EMPTY>]><a>  <b/>\n</a>"},
        {"blanks only in declared element content",
         "<!DOCTYPE a [<!ELEMENT a (b)*><!ELEMENT b EMPTY>]><a>  </a>"},
        {"a line break in an attribute", "<program name=\"a&#10;b\nc\"/>"},
        {"deep but within the limit", Nested(TXmlStream::MaxDepth)},
        {"nested entities used once", Laughs(3, "<r>&e3;</r>")},
        {"nested entities refused", Laughs(9, "<r>&e9;</r>")},
        {"an entity loop", "<!DOCTYPE a [<!ENTITY a \"&b;&b;\"><!ENTITY b \"&a;\">]><a>&a;</a>"},
        {"too deep", Nested(TXmlStream::MaxDepth + 1)},
        {"far too deep", Nested(TXmlStream::MaxDepth + 2)},
        {"not closed", "<program>\r\n  <a>\r\n"},
        {"two roots", "<a/><b/>"},
        {"empty", ""},
        {"an undeclared entity", "<a>&nope;</a>"},
        {"a bad character", std::string("<a>\x01</a>")},
        {"junk after the root", "<a/>x"},
        {"an undefined prefix", "<u:a/>"},
    };
    // Every case is measured against the tree's verdict, not against a fixed answer.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Ptr<IXMLDocument> document;
        const Ptr<IXMLNode> root = TreeRoot(c.text, document);
        TXmlStream stream;
        std::size_t at = 0;
        if (!root) {
            // Check must throw, not return false, when the tree refused the text.
            EXPECT_THROW(stream.Check(Reader(c.text, at)), EXmlStreamError);
            continue;
        }
        EXPECT_TRUE(stream.Check(Reader(c.text, at)));
        const std::vector<std::string> tree = TreeWalk(root);
        // The walk over whole text must match the tree walk.
        EXPECT_EQ(StreamWalk(c.text), tree);
        // Pieces of one byte cut every sequence and tag.
        EXPECT_EQ(StreamWalk(c.text, 1), tree);
    }
}

// Texts close to MaxTextBytes must get the same verdict from the stream and from the tree. The
// cases cover both sides of the limit, a text split by a comment, and a CDATA section.
TEST(XmlStream, TextNodesAtTheParsersLimit) {
    const std::size_t limit = TXmlStream::MaxTextBytes;
    // Each half of the split text is limit/2+10 bytes, so one half is under the limit and both
    // together are over it.
    const TCase cases[] = {
        {"at the limit", "<a><b>" + std::string(limit, 'x') + "</b></a>"},
        {"one byte over", "<a><b>" + std::string(limit + 1, 'x') + "</b></a>"},
        {"two texts split by a comment", "<a>" + std::string(limit / 2 + 10, 'x') + "<!---->" +
                                             std::string(limit / 2 + 10, 'y') + "</a>"},
        {"a long character data section", "<a><![CDATA[" + std::string(limit + 1, 'x') + "]]></a>"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        Ptr<IXMLDocument> document;
        const bool tree = static_cast<bool>(TreeRoot(c.text, document));
        // The tree is released before the stream runs, and only its verdict is kept.
        document.reset();
        TXmlStream stream;
        std::size_t at = 0;
        // Any difference is reported with the side that made it, whether the stream accepted or
        // refused.
        try {
            EXPECT_TRUE(stream.Check(Reader(c.text, at)));
            EXPECT_TRUE(tree) << "accepted what the tree refuses";
        } catch (const EXmlStreamError& e) {
            EXPECT_FALSE(tree) << "refused what the tree accepts: " << e.what();
        }
    }
}

// Each fault the stream itself finds has a kind, a message, and the line and column where it was
// found.
TEST(XmlStream, PlainFaultsNameTheirLine) {
    struct TFaultCase {
        const char* name;
        std::string text;
        TXmlStreamFault fault;
        std::string message;
        int line;
        int column;
    };
    std::string deep = "<r>\n\n";
    deep += Nested(TXmlStream::MaxDepth + 5);
    const TFaultCase cases[] = {
        // At the start tag of the 257th open element.
        {"nesting", deep, TXmlStreamFault::Depth, "nesting deeper than 256 levels at line 3", 3,
         769},
        {"a text node", "<a>\n<b>" + std::string(TXmlStream::MaxTextBytes + 1, 'x') + "</b></a>",
         TXmlStreamFault::TextSize, "a text node larger than 10 MB at line 2", 2, 10000005},
        // The parser refuses inside the entity's text; the place is the reference's.
        {"entity expansion", Laughs(9, "\n\n<r>\n&e9;</r>"), TXmlStreamFault::Entities,
         "entity expansion refused at line 16", 16, 5},
        {"a syntax error", "<program>\n  a < b\n</program>", TXmlStreamFault::Syntax,
         "StartTag: invalid element name (line 2, column 6)", 2, 6},
        {"a text that ends early", "<a>", TXmlStreamFault::Syntax,
         "Premature end of data in tag a line 1 (line 1, column 4)", 1, 4},
    };
    for (const TFaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        TXmlStream stream;
        std::size_t at = 0;
        try {
            stream.Check(Reader(c.text, at));
            ADD_FAILURE() << "accepted";
        } catch (const EXmlStreamError& e) {
            // The kind of fault, the full message and the place are all compared.
            EXPECT_EQ(e.Fault, c.fault);
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.Line, c.line);
            EXPECT_EQ(e.Column, c.column);
        }
    }
}

// Stopped is asked during the walk. Once it returns true, Walk returns false and stops reading.
TEST(XmlStream, StoppingEndsTheWalk) {
    const std::string text = "<r>" + Repeat("<a/>", 1000) + "</r>";
    TXmlStream stream;
    int visits = 0;
    // The predicate reads the visit count, so it turns true after the tenth node.
    stream.Stopped = [&visits] { return visits >= 10; };
    std::size_t at = 0;
    EXPECT_FALSE(stream.Walk(Reader(text, at, 64), [&visits](const TXmlStreamNode&) { ++visits; }));
    // No further node is visited after the stop.
    EXPECT_EQ(visits, 10);
    // With 64-byte pieces, stopping early leaves most of the roughly 4000-byte text unread.
    EXPECT_LT(at, text.size()); // not read to the end

    // Asked before the reading too: a check that is stopped reads nothing.
    stream.Stopped = [] { return true; };
    // Reader resets at to 0 when it is made. So if at is still 0 afterwards, the reader was never
    // called.
    EXPECT_FALSE(stream.Check(Reader(text, at)));
    EXPECT_EQ(at, 0u);
}

// Exceptions thrown by the reader or by the visitor come out of Check or Walk unchanged, unless
// the stream found a fault in the text first.
TEST(XmlStream, ErrorsOfTheReaderAndTheVisitorReachTheCaller) {
    const std::string text = "<r>" + Repeat("<a>x</a>", 1000) + "</r>";
    TXmlStream stream;
    std::size_t at = 0;
    // 100-byte pieces of a text about 8000 bytes long, so the fifth call comes well before the
    // end.
    TXmlStreamRead read = Reader(text, at, 100);
    int calls = 0;
    auto failing = [&read, &calls](char* buffer, std::size_t size) -> std::size_t {
        if (++calls == 5)
            throw std::runtime_error("the disk went away");
        return read(buffer, size);
    };
    try {
        // The reader's std::runtime_error must come out with its own message, not wrapped in
        // EXmlStreamError.
        stream.Check(failing);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "the disk went away");
    }

    // A fault of the text before the reader's error wins: it came first.
    const std::string broken = "<r></x>" + std::string(1000, ' ');
    TXmlStreamRead brokenRead = Reader(broken, at, 1000);
    auto failLater = [&](char* buffer, std::size_t size) -> std::size_t {
        if (at >= 1000)
            throw std::runtime_error("late");
        return brokenRead(buffer, size);
    };
    // The parser sees the fault in the bytes it already has, so the text error is raised before
    // the reader's error.
    EXPECT_THROW(stream.Check(failLater), EXmlStreamError);

    int visits = 0;
    // The visitor throws on its third node.
    EXPECT_THROW(stream.Walk(Reader(text, at),
                             [&visits](const TXmlStreamNode&) {
                                 if (++visits == 3)
                                     throw std::bad_alloc();
                             }),
                 std::bad_alloc);
    // After the throw the walk goes no further, so the count stays at 3.
    EXPECT_EQ(visits, 3);
}

// Each node reports where it starts, with the line and column of its first character. CR LF and a
// lone CR each count as one line break.
TEST(XmlStream, NodesKnowWhereTheyStart) {
    struct TPlaced {
        const char* name;
        std::string text;
        std::vector<std::string> places; // "<name> line:column" in the order of the walk
    };
    const std::string Entity = "<!DOCTYPE r [<!ENTITY e \"E\">]>\n";
    const std::string longText(100000, 'x');
    const std::string longComment = "<!--" + std::string(70000, 'x') + "-->";
    // Columns count characters, not bytes. In "<r>Привет, мир " the 15 characters come before a,
    // so a is at column 16. Each character reference counts its full width: 3+5+5+4 puts a at 18.
    const TPlaced cases[] = {
        {"nesting",
         "<r>\n  <a>\n    <b/>\n  </a><c>t</c>\n</r>",
         {"r 1:1", "a 2:3", "b 3:5", "c 4:7"}},
        {"comments, character data, instructions",
         Entity + "<r><!--c--><![CDATA[d]]>\n <?pi x?>&e;</r>",
         {"r 2:1", "#comment 2:4", "#cdata-section 2:12", "pi 3:2", "e 3:10"}},
        // An element with only character data is visited at its end, its section after it.
        {"delayed visits",
         "<r>\n<a><![CDATA[x]]></a><b>text</b></r>",
         {"r 1:1", "a 2:1", "#cdata-section 2:4", "b 2:21"}},
        {"a start tag over lines",
         "<r\n  a=\"1\"\n><b\nc=\"&amp;&lt;\"\n/><d/></r>",
         {"r 1:1", "b 3:2", "d 5:3"}},
        {"CR LF", "<r>\r\n<a/>\r\n\r\n <b/></r>", {"r 1:1", "a 2:1", "b 4:2"}},
        {"a lone CR", "<r>\r<a/>\r\r <b/></r>", {"r 1:1", "a 2:1", "b 4:2"}},
        {"Cyrillic before the element",
         "<r>Привет, мир <a б=\"ж\"/>ё<b/></r>",
         {"r 1:1", "a 1:16", "b 1:27"}},
        {"a tab", "<r>\n\t<a/>\t<b/></r>", {"r 1:1", "a 2:2", "b 2:7"}},
        {"after a long text", "<r>\n" + longText + "ж<a/></r>", {"r 1:1", "a 2:100002"}},
        {"after a long comment",
         "<r>\nж" + longComment + "<a/></r>",
         {"r 1:1", "#comment 2:2", "a 2:70009"}},
        {"a declaration, a DTD and a byte order mark",
         "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY e \"<x/>\">\n]>\n<r>&e;</r>",
         {"r 5:1", "e 5:4"}},
        {"character references are no nodes",
         Entity + "<r>&#60;&amp;&lt;<a/>&#x263A;&e;</r>",
         {"r 2:1", "a 2:18", "e 2:30"}},
    };
    for (const TPlaced& c : cases) {
        SCOPED_TRACE(c.name);
        // Read whole and in small pieces.
        for (std::size_t piece : {std::size_t(1) << 16, std::size_t(7)}) {
            // A new stream is made for each piece size, so no position carries over from the
            // earlier read.
            TXmlStream stream;
            std::vector<std::string> places;
            std::size_t at = 0;
            // Name, Line and Column of each visited node are gathered in visiting order.
            EXPECT_TRUE(stream.Walk(Reader(c.text, at, piece), [&](const TXmlStreamNode& node) {
                places.push_back(std::string(node.Name) + " " + std::to_string(node.Line) + ":" +
                                 std::to_string(node.Column));
            }));
            // Positions must not change with piece size. The 7-byte pieces cut tags, references
            // and multi-byte characters apart.
            EXPECT_EQ(places, c.places) << "read in pieces of " << piece;
        }
    }
}
