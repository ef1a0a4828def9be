// The program's own XML tree: the forgiving reader with its quirks, the writer,
// attributes, child lists, the interface and deep or degenerate input.

#include "unXml.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

using kiv::Ptr;

namespace {

// name[attr=value;...]'text'(children...)
std::string Dump(const TKivXmlNode1& node) {
    // Builds the compact form recursively: the name, then attributes in stored order joined by ';'
    // inside brackets, then the text in single quotes (written even when empty), then children
    // joined by ',' inside parentheses. Brackets and parentheses appear only when their list is
    // non-empty, so a bare leaf named b dumps as b''.
    std::string out = node.Name();
    if (!node.Attributes().empty()) {
        out += '[';
        for (std::size_t i = 0; i < node.Attributes().size(); ++i) {
            if (i)
                out += ';';
            out += node.Attributes()[i].Name + "=" + node.Attributes()[i].Value;
        }
        out += ']';
    }
    out += "'" + node.Text() + "'";
    const auto& children = node.Children();
    if (children->Count() > 0) {
        out += '(';
        for (int i = 0; i < children->Count(); ++i) {
            if (i)
                out += ',';
            // Recurses once per tree level; the deep-input test checks its trees through ToXml and
            // Get instead of Dump.
            out += Dump(*children->Get(i));
        }
        out += ')';
    }
    return out;
}

using Line = std::tuple<TMessageCategory, TMessageType, std::string>;

// An owner that records the messages of its nodes.
std::shared_ptr<TKivXmlOwner> RecordingOwner(std::vector<Line>& lines) {
    auto owner = std::make_shared<TKivXmlOwner>();
    // The handler holds the vector by reference, so the vector must outlive every node reporting
    // through this owner. Only category, type and the unformatted format string are kept; the
    // arguments are dropped, so expected messages compare against the raw format.
    owner->OnMessage = [&lines](TMessageCategory c, TMessageType t, const std::string& format,
                                const kiv::FormatArgs&) {
        lines.emplace_back(c, t, format);
        return 1;
    };
    return owner;
}

// The two texts differ in one word. The table shows which path reports: a missing '>' at the top
// level gives the first, and one inside an element's content gives the second.
const std::string NoClosingRoot = "Не найден закрывающий символ \">\"";
const std::string NoClosingContent = "Не найдена закрывающая символ \">\"";

} // namespace

TEST(XmlTree, ParseFollowsTheScannerRules) {
    struct Row {
        const char* name;
        std::string input;
        bool result;
        std::string tree;
        std::string message;
    };
    // Rows record the reader's own behaviour, not standard XML. For example, '<a>t</b></a>' gives
    // a't'(/b''(/a'')): a closing tag with another name is read as a child element named '/b', and
    // the real '</a>' then becomes its child '/a'.
    const Row rows[] = {
        {"plain text is unescaped", "x &lt;y&gt; &amp;lt; &&lt;lt;", true, "'x <y> &amp;lt; &<lt;'",
         ""},
        {"element with text", "<do>x</do>", true, "do'x'", ""},
        {"blank in the closing tag makes the rest a child", "<do>x</ do>", true, "do'x'(/'')", ""},
        {"closing tag of another name opens a child", "<a>t</b></a>", true, "a't'(/b''(/a''))", ""},
        {"only the text before the latest tag stays", "<a>one<b>two</b>three</a>", true,
         "a'three'(b'two')", ""},
        {"self-closing child, then another", "<a><b/><c>z</c></a>", true, "a''(b'',c'z')", ""},
        {"quoted attribute, then another", "<a x=\"1 2\" y=\"3\">t</a>", true, "a[x=1 2;y=3]'t'",
         ""},
        {"unquoted value that ends the tag is empty", "<a x=1>t</a>", true, "a[x=]'t'", ""},
        {"leading blank stays in the first attribute name", "<a  x=1 y=\"2\">t</a>", true,
         "a[ x=1;y=2]'t'", ""},
        {"missing closing quote", "<a x=\"1 y=2>t</a>", true, "a[x=;1 y=]'t'", ""},
        {"attribute values are not unescaped", "<a x=\"&lt;\">t</a>", true, "a[x=&lt;]'t'", ""},
        {"content is trimmed at both ends", "<a>\r\n  text  \r\n</a>  \r\n", true, "a'text  \r\n'",
         ""},
        {"content text is not unescaped", "<a>&lt;b&gt;</a>", true, "a'&lt;b&gt;'", ""},
        {"unclosed elements take the rest", "<a><b>x<c>y", true, "a'y'(b'xy'(c'y'))", ""},
        {"declaration and comments are tags", "<?xml version=\"1.0\"?><a>t</a><!-- c -->", true,
         "?xml[version=1.0]''(a't',!--'')", ""},
        {"self-closing root reads what follows", "<a/>tail", true, "a'tail'", ""},
        {"nothing after the root tag", "<a x=\"1\"/>", false, "a[x=1]''", ""},
        {"no closing > after the root's <", "ab<c d", false, "'ab'", NoClosingRoot},
        {"no closing > inside content", "<a>t<b", false, "a't'", NoClosingContent},
        {"failure deeper down leaves the tree read so far", "<a><b>1</b><c>2<d", true,
         "a'd'(b'1',c'2')", NoClosingContent},
    };
    for (const Row& row : rows) {
        // Names the failing row in gtest's output, since every row runs inside the same test.
        SCOPED_TRACE(row.name);
        std::vector<Line> lines;
        // A fresh node for each row, because Parse adds to whatever the node already holds.
        const auto node = kiv::Make<TKivXmlNode1>(RecordingOwner(lines));
        EXPECT_EQ(node->Parse(row.input), row.result);
        EXPECT_EQ(Dump(*node), row.tree);
        // A row with no expected message requires that nothing was reported. The last row shows a
        // failure deeper down still returning true at the top while reporting exactly once.
        if (row.message.empty()) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], Line(mcGeneral, mtError, row.message));
    }
}

TEST(XmlTree, ParseAddsToWhatTheNodeHolds) {
    const auto node = kiv::Make<TKivXmlNode1>();
    ASSERT_TRUE(node->Parse("<a x=\"1\"><b/>t</a>"));
    ASSERT_TRUE(node->Parse("<c y=\"2\"><d/></c>"));
    // After the second parse, the name is replaced by c and the attributes are merged (x=1 kept,
    // y=2 added). The children are appended (b, then d), and the text becomes the second
    // document's empty text instead of 't'.
    EXPECT_EQ(Dump(*node), "c[x=1;y=2]''(b'',d'')");
    // Without an owner the messages go nowhere.
    EXPECT_FALSE(node->Parse("<e"));
    EXPECT_EQ(node->Message(mcGeneral, mtError, "x"), 0);
}

TEST(XmlTree, ToXmlWritesTheTree) {
    const auto root = kiv::Make<TKivXmlNode1>();
    ASSERT_TRUE(root->SetName("a").ok());
    root->SetAttribute("x", "1");
    root->SetAttribute("q", "say \"hi\" & <go>");
    // A node with neither text nor children is written self-closed with a blank before '/>'.
    // Attribute values go out exactly as stored, including quotes, '&' and '<'.
    EXPECT_EQ(root->ToXml(), "<a x=\"1\" q=\"say \"hi\" & <go>\" />");

    ASSERT_TRUE(root->SetText("1 < 2 & 3 > 2").ok());
    // Text goes through the same escaping as Escape: '<' and '>' become entities, while '&' stays
    // as it is.
    EXPECT_EQ(root->ToXml(), "<a x=\"1\" q=\"say \"hi\" & <go>\">1 &lt; 2 & 3 &gt; 2</a>");

    // With children the own text is not written; a nameless leaf writes nothing.
    root->AddChild("b");
    root->AddChild("");
    // AddChild returns the new node, and parsing plain text into it only sets its text.
    root->AddChild("c")->Parse("text");
    // The parent's own text is dropped because it has children, and the nameless child contributes
    // nothing.
    EXPECT_EQ(root->ToXml(), "<a x=\"1\" q=\"say \"hi\" & <go>\"><b /><c>text</c></a>");
    EXPECT_EQ(kiv::Make<TKivXmlNode1>()->ToXml(), "");

    // What the writer wrote reads back to the same tree.
    const auto copy = kiv::Make<TKivXmlNode1>();
    EXPECT_TRUE(copy->Parse("<r><s k=\"v\">one</s><t /></r>"));
    // Round-trips only because no attribute value holds a quote; the writer does not escape
    // quotes.
    EXPECT_EQ(copy->ToXml(), "<r><s k=\"v\">one</s><t /></r>");
}

TEST(XmlTree, Attributes) {
    const auto node = kiv::Make<TKivXmlNode1>();
    node->SetAttribute("Name", "1");
    node->SetAttribute("other", "2");
    node->SetAttribute("Name", "3");
    node->SetAttribute("NAME", "4");
    node->SetAttribute("", "ignored");
    node->SetAttribute("имя", "5");
    EXPECT_EQ(node->Attributes(),
              (TAttributes{{"Name", "3"}, {"other", "2"}, {"NAME", "4"}, {"имя", "5"}}));
    // With false the match ignores case and the first match in stored order wins, so 'name' finds
    // Name=3 before NAME=4.
    EXPECT_EQ(node->GetAttribute("name", false), "3");
    EXPECT_EQ(node->GetAttribute("NAME", true), "4");
    // With true the match is exact, and 'name' matches neither Name nor NAME.
    EXPECT_EQ(node->GetAttribute("name", true), "");
    // Case folding also covers Cyrillic letters.
    EXPECT_EQ(node->GetAttribute("ИМЯ", false), "5");
    EXPECT_EQ(node->GetAttribute("missing", false), "");

    // Many attributes keep their first position when set again.
    for (int i = 0; i < 100; ++i)
        node->SetAttribute("a" + std::to_string(i), std::to_string(i));
    node->SetAttribute("a7", "seven");
    node->SetAttribute("Name", "again");
    // Four earlier attributes plus 100 new ones give 104. Setting a7 and Name again replaces their
    // values in place and adds no entries.
    EXPECT_EQ(node->Attributes().size(), 104u);
    // a7 sits after the four earlier attributes and a0 to a6, so its index is 4 + 7 = 11.
    EXPECT_EQ(node->Attributes()[11], (TAttribute{"a7", "seven"}));
    EXPECT_EQ(node->Attributes()[0], (TAttribute{"Name", "again"}));
}

TEST(XmlTree, TrimText) {
    using namespace kiv;
    // Ends-only trimming; all additionally collapses each run of blanks to one.
    const unsigned ends = tfLeadingBlanks | tfTrailingBlanks;
    const unsigned all = ends | tfBlankRuns;
    // The rows pin which characters count. Only the space is a blank; a tab or a lone '\n' is
    // kept. A leading "\r\n" is dropped even with flags 0, but "\n\r" in that order stays whole.
    const std::tuple<std::string, unsigned, std::string> rows[] = {
        {"", all, ""},
        {"  a  b  ", ends, "a  b"},
        {" a  b ", all, "a b"},
        {"\r\n\r\n x \r\n", ends, "x"},
        {" \r\n \r\n ", all, ""},
        {"\r\n a", 0, " a"},
        {"\r\n", 0, ""},
        {"\ta\n", all, "\ta\n"},
        {"\n\r a", ends, "\n\r a"},
        {"a  ", tfLeadingBlanks, "a  "},
    };
    // On failure the message shows the input in quotes and the flag value.
    for (const auto& [text, flags, expected] : rows)
        EXPECT_EQ(TrimText(text, flags), expected) << '"' << text << '"' << flags;
}

TEST(XmlTree, EscapeAndUnescape) {
    // Only '<' and '>' are escaped; '&', '"' and '\'' pass through unchanged.
    EXPECT_EQ(kiv::Escape("a<b>&\"'"), "a&lt;b&gt;&\"'");
    // Unescape decodes only complete '&lt;' and '&gt;' in one left-to-right pass. '&amp;' stays,
    // '&gt' without ';' stays, and a '<' it produces is not read again, so '&&lt;lt;' gives
    // '&<lt;'.
    EXPECT_EQ(kiv::Unescape("&lt;&gt;&amp;lt;&&lt;lt;&gt"), "<>&amp;lt;&<lt;&gt");
    // "&" is not escaped, so the two are not inverse for a text holding "&lt;".
    EXPECT_EQ(kiv::Unescape(kiv::Escape("<&lt;>")), "<<>");
}

TEST(XmlTree, ChildLists) {
    std::vector<Line> lines;
    const auto owner = RecordingOwner(lines);
    const auto root = kiv::Make<TKivXmlNode1>(owner);
    const auto& list = root->Children();
    const auto a = root->AddChild("a");
    const auto b = list->AddNew("b");
    // A child made through the list gets the owner of the list's parent, just as AddChild's does.
    EXPECT_EQ(b->Owner(), owner);
    // Indexes equal to Count or negative give null instead of throwing.
    EXPECT_EQ(list->Get(2), nullptr);
    EXPECT_EQ(list->Get(-1), nullptr);
    EXPECT_EQ(root->FindOrAddChild("a"), a);
    // An empty name neither finds nor adds a child. The Count of 3 after adding stray confirms the
    // list holds only a, b and stray.
    EXPECT_EQ(root->FindOrAddChild(""), nullptr);
    EXPECT_EQ(root->FindChild(""), nullptr);
    // Parent is a raw pointer to the node holding the list, not a shared reference.
    EXPECT_EQ(list->Parent(), root.get());

    // A node added from elsewhere takes the list's owner.
    const auto stray = kiv::Make<TKivXmlNode1>();
    list->Add(stray);
    EXPECT_EQ(stray->Owner(), owner);
    EXPECT_EQ(list->Count(), 3);

    // Removal moves the later entries down and leaves the node alive.
    EXPECT_TRUE(list->Remove(a.get()));
    EXPECT_FALSE(list->Remove(a.get()));
    EXPECT_EQ(list->Get(0), b);
    EXPECT_EQ(list->Get(1), stray);
    // The detached node keeps working and keeps its own subtree, because the test still holds a
    // reference to it.
    a->AddChild("still");
    EXPECT_EQ(a->ToXml(), "<a><still /></a>");

    // A node cannot hold itself or an ancestor.
    EXPECT_THROW(list->Add(root), kiv::EKivError);
    EXPECT_THROW(b->Children()->Add(root), kiv::EKivError);
    EXPECT_THROW(list->Add(Ptr<TKivXmlNode1>()), kiv::EKivError);

    root->SetAttribute("x", "1");
    // Clear empties both the child list and the attributes.
    root->Clear();
    EXPECT_EQ(list->Count(), 0);
    EXPECT_TRUE(root->Attributes().empty());
    // A child still referenced outlives the list it was cleared from.
    EXPECT_EQ(b->Name(), "b");
}

TEST(XmlTree, NodeInterface) {
    const auto root = kiv::Make<TKivXmlNode1>();
    // Supports gives the node's IKivXmlNode1 view, or a null pointer when the node does not
    // provide it.
    const Ptr<IKivXmlNode1> node = kiv::Supports<IKivXmlNode1>(root);
    ASSERT_TRUE(node);
    ASSERT_TRUE(node->ParseXml("<cmd Mode=\"fast\"><n>0x1F</n><b>300</b><t>true</t></cmd>").ok());
    EXPECT_EQ(node->GetName().get(), "cmd");
    EXPECT_EQ(node->GetAttributeCount().get(), 1);
    // The attribute lookup by name ignores case.
    EXPECT_EQ(node->GetAttributeText("MODE").get(), "fast");
    EXPECT_EQ(node->GetAttributeName(0).get(), "Mode");
    // An index past the last attribute gives an empty value rather than a failure.
    EXPECT_EQ(node->GetAttributeValue(1).get(), "");

    std::int32_t number = 0;
    std::uint8_t byte = 0;
    bool flag = true;
    std::int64_t wide = 0;
    EXPECT_TRUE(node->ChildAsInteger("n", number).get());
    // The '0x' prefix is read as hexadecimal: 0x1F is 31.
    EXPECT_EQ(number, 31);
    EXPECT_TRUE(node->ChildAsByte("b", byte).get());
    // Only the low 8 bits are kept: 300 & 0xFF is 44.
    EXPECT_EQ(byte, 300 & 0xFF);
    // Only "True" exactly is true, and the read always succeeds.
    EXPECT_TRUE(node->ChildAsBool("t", flag).get());
    EXPECT_FALSE(flag);
    EXPECT_FALSE(node->ChildAsInteger("missing", number).get());
    // Text that is not a number gives false and leaves the output variable at its previous 31.
    EXPECT_FALSE(node->ChildAsInteger("t", number).get());
    EXPECT_EQ(number, 31);

    // Set-child writes: low 32 bits for the 64-bit form that goes through the
    // 32-bit setter, the full value for the other.
    ASSERT_TRUE(node->SetChildInt64("id", (std::int64_t{1} << 32) + 7).ok());
    ASSERT_TRUE(node->SetChildLargeInt("big", std::int64_t{1} << 40).ok());
    ASSERT_TRUE(node->SetChildBool("flag", true).ok());
    ASSERT_TRUE(node->SetChildDouble("d", 0.25).ok());
    // (1 << 32) + 7 keeps only its low 32 bits, so the child's text is 7.
    EXPECT_EQ(root->FindChild("id")->Text(), "7");
    EXPECT_TRUE(node->ChildAsLargeInt("big", wide).get());
    EXPECT_EQ(wide, std::int64_t{1} << 40);
    EXPECT_TRUE(node->ChildAsBool("flag", flag).get());
    EXPECT_TRUE(flag);
    double d = 0;
    EXPECT_TRUE(node->ChildAsDouble("d", d).get());
    EXPECT_EQ(d, 0.25);

    // An empty name sets nothing: a failure, except for the text form.
    const int before = root->Children()->Count();
    EXPECT_TRUE(node->SetChildBool("", true).failed());
    EXPECT_TRUE(node->SetChildXml("", "<x/>").failed());
    EXPECT_TRUE(node->SetChildString("", "x").ok());
    EXPECT_EQ(root->Children()->Count(), before);

    // The parse names the child after the markup's element.
    EXPECT_TRUE(node->SetChildXml("sub", "<in>v</in>").get());
    EXPECT_FALSE(root->FindChild("sub"));
    EXPECT_EQ(Dump(*root->FindChild("in")), "in'v'");

    // Own text conversions.
    ASSERT_TRUE(node->SetTextBool(true).ok());
    // SetTextBool writes the capitalised form, the only form that reads back as true.
    EXPECT_EQ(node->GetText().get(), "True");
    EXPECT_TRUE(node->TextAsBool(flag).get());
    EXPECT_TRUE(flag);
    // A leading blank and a sign are accepted.
    ASSERT_TRUE(node->SetText(" -12").ok());
    EXPECT_TRUE(node->TextAsInteger(number).get());
    EXPECT_EQ(number, -12);
    ASSERT_TRUE(node->SetTextString("4294967296").ok());
    // 4294967296 is 2^32, one past the 32-bit range, so the 32-bit read fails while the 64-bit
    // read takes it.
    EXPECT_FALSE(node->TextAsInteger(number).get());
    EXPECT_TRUE(node->TextAsInt64(wide).get());
    EXPECT_EQ(wide, 4294967296LL);

    // The child list through its interface.
    const Ptr<IKivXmlCollection> children = node->GetChildren().get();
    const int count = children->GetCount().get();
    // An index equal to the count gives a null item.
    EXPECT_FALSE(children->GetItem(count).get());
    const Ptr<IKivXmlNode1> first = children->GetItem(0).get();
    EXPECT_EQ(first->GetName().get(), "n");
    EXPECT_TRUE(children->RemoveNode(first).get());
    EXPECT_FALSE(children->RemoveNode(first).get());
    EXPECT_EQ(children->GetCount().get(), count - 1);
    // The removed child still writes its own subtree.
    EXPECT_EQ(first->GetXml().get(), "<n>0x1F</n>");
}

TEST(XmlTree, DeepInputNeitherExhaustsTheStackNorMultipliesMemory) {
    // Deep enough that recursing once per level through parse or write would be expected to
    // overflow a typical thread stack.
    constexpr int Depth = 100000;
    std::string open, close;
    for (int i = 0; i < Depth; ++i) {
        open += "<a>";
        close += "</a>";
    }
    {
        const auto root = kiv::Make<TKivXmlNode1>();
        EXPECT_TRUE(root->Parse(open + "x" + close));
        EXPECT_EQ(root->ToXml(), open + "x" + close);
    }
    {
        // Every element left open gets the tail as its text; a copy per element
        // would need Depth times the tail.
        const std::string tail(Depth, 't');
        const auto root = kiv::Make<TKivXmlNode1>();
        EXPECT_TRUE(root->Parse(open + tail));
        EXPECT_EQ(root->Text(), tail);
        Ptr<TKivXmlNode1> deepest = root;
        // The root is the first of the Depth elements, so Depth − 1 steps down reach the innermost
        // one.
        for (int i = 1; i < Depth; ++i)
            deepest = deepest->Children()->Get(0);
        EXPECT_EQ(deepest->Text(), tail);
        EXPECT_EQ(deepest->Children()->Count(), 0);
        // Only the innermost element writes the tail, because an element with children does not
        // write its own text. The output is therefore exactly the opening tags, one tail and the
        // closing tags.
        EXPECT_EQ(root->ToXml().size(), open.size() + tail.size() + close.size());
    }
    {
        // A "<" without ">" at every level: each level reports once.
        std::vector<Line> lines;
        const auto root = kiv::Make<TKivXmlNode1>(RecordingOwner(lines));
        // The Depth stray '<' characters each open a failing level below the Depth elements,
        // giving false at the top and one message per level.
        EXPECT_FALSE(root->Parse(open + std::string(Depth, '<')));
        EXPECT_EQ(lines.size(), static_cast<std::size_t>(Depth));
    }
    {
        // One tag holding very many attributes.
        std::string tag = "<a";
        for (int i = 0; i < Depth; ++i)
            tag += " k" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
        const auto root = kiv::Make<TKivXmlNode1>();
        EXPECT_TRUE(root->Parse(tag + ">x</a>"));
        EXPECT_EQ(root->Attributes().size(), static_cast<std::size_t>(Depth));
        // The exact-case lookup still finds the last of 100000 attributes, k99999.
        EXPECT_EQ(root->GetAttribute("k99999", true), "99999");
    }
}
