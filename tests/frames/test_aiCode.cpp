/*
 * Tests the code frame TAICode, its data holder TAIData, and the built-in catalogue of base frames
 * and schema texts. Two helpers feed the frame: one splits CR LF text into lines, the other builds
 * a frame with no source and fills its Lines directly. Parse turns those lines into an XML tree.
 * The tree is reached through GetData and then the holder's GetNode, and frame-root classes are
 * reported through OnMessage. Holder tests go through the IAIData interface, where kinds travel as
 * integer codes, and check the result against the typed Kind field. Catalogue tests check chosen
 * rows and compare whole tables and texts with golden files.
 */
#include "aiCode.h"

#include "FramesTestSupport.h"
#include "Golden.h"
#include "MessageRecorder.h"
#include "unCodec1251.h"
#include "unKivAssert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

using kiv::Make;
using kiv::Ptr;
using zemtest::TMessageRecorder;

namespace {

// Splits only at CR LF pairs, never at a lone LF. Each search starts at start, just past the
// previous break. The result always has at least one element: "" gives {""} and "a\r\nb\r\n" gives
// {"a", "b", ""}.
std::vector<std::string> SplitCrLf(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string_view::npos;
         at = text.find("\r\n", start)) {
        lines.emplace_back(text.substr(start, at - start));
        start = at + 2;
    }
    // Whatever follows the last break becomes the final line, even when it is empty.
    lines.emplace_back(text.substr(start));
    return lines;
}

// The frame gets an empty source and id 0, so no store is needed. Lines is assigned directly
// because Parse works only from it.
Ptr<TAICode> CodeWith(std::vector<std::string> lines) {
    auto code = Make<TAICode>(Ptr<IAISource>(), 0);
    code->Lines = std::move(lines);
    return code;
}

} // namespace

// A holder made as zdkXml reports code 8, and Clear turns it into code 1 with empty text. Each
// case then sets a code through the interface and reads the typed Kind straight from the object.
TEST(CodeDataHolder, KindsCrossTheInterfaceAsCodes) {
    auto data = Make<TAIData>(nullptr, zdkXml);
    // This is the same object seen through its interface, so interface results and concrete fields
    // can be compared.
    Ptr<IAIData> holder(data.get());
    EXPECT_EQ(holder->GetKindCode().get(), 8);
    holder->Clear().Check();
    EXPECT_EQ(holder->GetKindCode().get(), 1);
    EXPECT_EQ(holder->GetText().get(), "");

    struct Case {
        int code;
        TZemDataKind kind;
    };
    // Codes 3 and 16 are no kind codes and leave the kind alone.
    const Case cases[] = {{4, zdkText},   {3, zdkText}, {32768, zdkUncnown}, {16, zdkUncnown},
                          {2, zdkStream}, {8, zdkXml},  {1, zdkNone}};
    // All cases share one holder and run in order, so a code that is not a kind code is checked
    // against the kind left by the case before it. Code 3 follows 4 and keeps zdkText. Code 16
    // follows 32768 and keeps zdkUncnown.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        holder->SetKindCode(c.code).Check();
        EXPECT_EQ(data->Kind, c.kind);
    }
}

TEST(CodeDataHolder, KindOutsideTheTableStopsAStrictBuild) {
    // A non-strict build would only log and return, so the test checks only the aborting
    // behaviour.
    if (!kiv::StrictChecks)
        GTEST_SKIP() << "a release build only logs the broken index";
    auto data = Make<TAIData>(nullptr, zdkXml);
    // One past the last kind, so GetKindCode indexes outside its table.
    data->Kind = static_cast<TZemDataKind>(ZemDataKindCount);
    EXPECT_DEATH((void)data->GetKindCode(), "assertion failed: Kind < ZemDataKindCount");
}

// Under kind None, SetFlag has no effect, and text set with SetText is stored but GetText returns
// empty. Setting code 4 makes the same text visible, and then the flag sticks.
TEST(CodeDataHolder, FlagNeedsContentAndTextDependsOnKind) {
    auto data = Make<TAIData>(nullptr, zdkNone);
    Ptr<IAIData> holder(data.get());
    holder->SetFlag(true).Check();
    EXPECT_FALSE(holder->GetFlag().get());
    holder->SetText("plain").Check();
    EXPECT_EQ(holder->GetText().get(), ""); // kind None shows nothing
    holder->SetKindCode(4).Check();
    EXPECT_EQ(holder->GetText().get(), "plain");
    holder->SetFlag(true).Check();
    EXPECT_TRUE(holder->GetFlag().get());
    holder->Clear().Check();
    EXPECT_FALSE(holder->GetFlag().get());
    EXPECT_EQ(data->Text, "plain"); // Clear keeps the text
    EXPECT_FALSE(holder->GetStream().get());
}

// The XML lines hold Cyrillic text while the declaration names Windows-1251. After Parse the
// holder has kind code 8, and its node is the root element with its attribute and child text
// intact.
TEST(CodeFrame, ParseMakesTheRootTheHoldersNode) {
    auto code = CodeWith({"<?xml version=\"1.0\" encoding=\"Windows-1251\"?>",
                          "<program name=\"Пример\">", "  <a>я</a>", "</program>"});
    code->Parse();
    Ptr<IAIData> data = code->GetData().get();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->GetKindCode().get(), 8);
    Ptr<IXMLNode> node = data->GetNode().get();
    ASSERT_TRUE(node);
    EXPECT_EQ(node->NodeName(), "program");
    // The text was parsed from its characters, not as the declaration says.
    EXPECT_EQ(node->Attribute("name"), "Пример");
    EXPECT_EQ(node->FindElement("a")->Text(), "я");
    const std::string markup = data->GetText().get();
    // rfind with start 0 matches only a prefix, so the rebuilt markup must begin at the root tag,
    // without the declaration line.
    EXPECT_EQ(markup.rfind("<program name=\"Пример\">", 0), 0u) << markup;
    EXPECT_NE(markup.find("<a>я</a>"), std::string::npos);
}

TEST(CodeFrame, ParsesTheSampleProgramFile) {
    // The file is opened in binary mode so its CR LF breaks reach SplitCrLf unchanged.
    // ZEM_SOURCE_DIR joins with the literal into one path.
    std::ifstream in(ZEM_SOURCE_DIR "/examples/Example1.xml", std::ios::binary);
    ASSERT_TRUE(in);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // The file is Windows-1251; the code tab holds its characters.
    auto code = CodeWith(SplitCrLf(kiv::Cp1251ToUtf8(bytes.str())));
    code->Parse();
    Ptr<IXMLNode> node = code->GetData().get()->GetNode().get();
    EXPECT_EQ(node->NodeName(), "program");
    EXPECT_EQ(node->Attribute("name"), "ExampleProgram");
    EXPECT_NE(node->FindElement("comment")->Text().find("Пример кода на языке Zem"),
              std::string::npos);
}

// Only class elements directly inside data of a frame root are reported. Each report is one mtInfo
// message in mcGeneral with the name already in the format and no args. A and B are reported; the
// other element X is skipped, and C is skipped because it sits outside data.
TEST(CodeFrame, ReportsClassesInsideDataOfAFrameRoot) {
    auto code = CodeWith({"<frame>", "  <data>", "    <class name=\"A\"/>",
                          "    <other name=\"X\"/>", "    <class name=\"B\"></class>", "  </data>",
                          "  <class name=\"C\"/>", "</frame>"});
    TMessageRecorder recorder;
    code->OnMessage = recorder.Callback();
    code->Parse();
    ASSERT_EQ(recorder.Messages.size(), 2u);
    EXPECT_EQ(recorder.Messages[0].format, "--- Class \"A\" ---");
    EXPECT_EQ(recorder.Messages[0].category, mcGeneral);
    EXPECT_EQ(recorder.Messages[0].type, mtInfo);
    EXPECT_TRUE(recorder.Messages[0].args.empty());
    EXPECT_EQ(recorder.Messages[1].format, "--- Class \"B\" ---");

    // A "program" root reports nothing.
    recorder.Messages.clear();
    // The same frame is reparsed with a program root; the recorder was cleared just before, so any
    // report would show.
    code->Lines = {"<program><data><class name=\"A\"/></data></program>"};
    code->Parse();
    EXPECT_TRUE(recorder.Messages.empty());
}

// A second Parse keeps the holder and replaces its tree. Clear empties Lines and drops Data, so
// the next Parse makes a new holder. The dropped holder's Owner is reset, so it no longer points
// at the frame.
TEST(CodeFrame, ParseAgainWorksOnTheCurrentLinesOnly) {
    auto code = CodeWith({"<first/>"});
    code->Parse();
    Ptr<IAIData> first = code->GetData().get();
    code->Lines = {"<second/>"};
    code->Parse();
    EXPECT_EQ(code->GetData().get(), first); // same holder, new tree
    EXPECT_EQ(first->GetNode().get()->NodeName(), "second");

    EXPECT_TRUE(code->Clear().get());
    EXPECT_TRUE(code->Lines.empty());
    EXPECT_FALSE(code->Data);
    code->Lines = {"<third>", "</third>"};
    code->Parse();
    Ptr<IAIData> third = code->GetData().get();
    EXPECT_NE(third, first);
    EXPECT_EQ(third->GetNode().get()->NodeName(), "third");
    // The dropped holder no longer points at the frame.
    EXPECT_EQ(dynamic_cast<TAIData*>(first.get())->Owner, nullptr);
}

TEST(CodeFrame, BadTextFailsWithTheParsersPosition) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        const char* position; // expected in the message, "" for any
    };
    const Case cases[] = {
        {"no lines", {}, ""},
        {"unclosed tag", {"<program>", "  <a>"}, "line"},
        {"stray <", {"<program>", "  a < b", "</program>"}, "(line 2"},
        {"mismatched end", {"<a>", "</b>"}, "(line 2"},
        {"text only", {"hello"}, "(line 1"},
        {"binary", {std::string("\x01\x02\xff\xfe\0<", 6)}, "line"},
        {"two roots", {"<a/>", "<b/>"}, "(line 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh frame per case, so no tree from an earlier case remains.
        auto code = CodeWith(c.lines);
        try {
            code->Parse();
            // Reached only when Parse returns normally. Any exception other than EKivError escapes
            // and fails the test.
            ADD_FAILURE() << "parsed";
        } catch (const kiv::EKivError& e) {
            EXPECT_NE(std::string(e.what()).find(c.position), std::string::npos) << e.what();
        }
    }
}

// Builds 100000 nested elements on one line, 700000 bytes, within the reserved 800000. Parse must
// refuse this with a message naming the depth rather than fail some other way.
TEST(CodeFrame, DeepNestingIsRefusedWithAClearError) {
    const int depth = 100000;
    std::string text;
    text.reserve(depth * 8);
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    auto code = CodeWith({text});
    try {
        code->Parse();
        ADD_FAILURE() << "parsed";
    } catch (const kiv::EKivError& e) {
        EXPECT_NE(std::string(e.what()).find("depth"), std::string::npos) << e.what();
    }
}

// Characters with no Windows-1251 form each become one question mark: the CJK character in the
// attribute and the emoji in the text. The euro sign and the Cyrillic letter survive.
TEST(CodeFrame, OutsideTheCodePageBecomesAQuestionMark) {
    auto code = CodeWith({"<a t=\"漢\">€ я 😀</a>"});
    code->Parse();
    Ptr<IXMLNode> node = code->GetData().get()->GetNode().get();
    EXPECT_EQ(node->Text(), "€ я ?");
    EXPECT_EQ(node->Attribute("t"), "?");
}

// There must be 61 rows, sorted by strictly rising ID with no duplicates (the set size checks
// this). IDs 0 and 1 have type 0 and every later row type 1, Reserved4 is always 3, and no text is
// empty.
TEST(CodeCatalogue, BaseFramesFollowTheirRules) {
    const auto& rows = BaseFreims();
    ASSERT_EQ(rows.size(), 61u);
    std::set<std::int64_t> ids;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TFreimRecord& row = rows[i];
        SCOPED_TRACE(row.ID);
        if (i > 0) {
            EXPECT_LT(rows[i - 1].ID, row.ID);
        }
        ids.insert(row.ID);
        EXPECT_EQ(row.Type, row.ID <= 1 ? 0 : 1);
        EXPECT_EQ(row.Reserved4, 3);
        EXPECT_FALSE(row.Text.empty());
    }
    EXPECT_EQ(ids.size(), 61u);

    struct Spot {
        std::int64_t id;
        std::string_view text;
        std::size_t elements;
    };
    const Spot spots[] = {
        {0, "Локальные константы", 5},
        {1, "Базовый фрейм описания типов", 0},
        {2, "Базовый фрейм описания записей (record)", 0},
        {11, "BoolFuzzy", 0},
        {128, "AITypeTask", 1},
        {144, "AITypeAction", 1},
        {255, "AITypeSource", 0},
        {263, "AITypeKBNetCasheFileMemory", 0},
        {277, "AITypeModuleMain", 0},
    };
    for (const Spot& spot : spots) {
        // Rows are looked up by ID rather than by position. ASSERT_NE ends the test before end()
        // would be dereferenced.
        auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const TFreimRecord& r) { return r.ID == spot.id; });
        ASSERT_NE(row, rows.end()) << spot.id;
        EXPECT_EQ(row->Text, spot.text);
        EXPECT_EQ(row->Elements.size(), spot.elements);
    }
    // Indexes 3 and 4 exist because the ID 0 row has five elements.
    EXPECT_EQ(LocalConstantElements()[3].Name, "Elements");
    EXPECT_EQ(LocalConstantElements()[3].Description, "Элементы данных");
    EXPECT_EQ(LocalConstantElements()[4].Value, 1);
    EXPECT_EQ(TaskElements()[0].Description, "Название ф-задания");
    EXPECT_EQ(ActionElements()[0].Name, "ActionType");
    EXPECT_EQ(ActionElements()[0].ValueNote, "Всегда равно 1");
    EXPECT_EQ(ActionElements()[0].Value, 0);
}

TEST(CodeCatalogue, RowsAndElementsMatchTheirGoldenCopies) {
    // "ID<tab>Type<tab>Text" per row; "Row<tab>Name<tab>Description<tab>Note<tab>Value"
    // per element, in the order of the rows.
    std::vector<std::string> rows;
    std::vector<std::string> elements;
    // Rows and elements are written in catalogue order, so a change in order, text or value shows
    // up as a line difference against the golden file.
    for (const TFreimRecord& row : BaseFreims()) {
        rows.push_back(std::to_string(row.ID) + "\t" + std::to_string(row.Type) + "\t" +
                       std::string(row.Text));
        for (const TElement& element : row.Elements)
            elements.push_back(std::to_string(row.ID) + "\t" + std::string(element.Name) + "\t" +
                               std::string(element.Description) + "\t" +
                               std::string(element.ValueNote) + "\t" +
                               std::to_string(element.Value));
    }
    EXPECT_EQ(rows, zemtest::ReadGoldenLines("base_frames.txt"));
    EXPECT_EQ(elements, zemtest::ReadGoldenLines("base_frame_elements.txt"));
}

TEST(CodeCatalogue, TextsMatchTheirGoldenCopies) {
    struct Case {
        const char* golden;
        std::string_view text;
    };
    const Case cases[] = {
        {"task_class.txt", TaskClassText()},
        {"frame_schema.txt", FreimSchemaText()},
        {"code_schema.txt", CodeSchemaText()},
    };
    // Golden files are read as lines, so joining them with CR LF and no break after the last line
    // rebuilds the expected text exactly.
    for (const Case& c : cases)
        EXPECT_EQ(c.text, zemtest::JoinLines(zemtest::ReadGoldenLines(c.golden), "\r\n"))
            << c.golden;
}

TEST(CodeCatalogue, TextsHaveTheirLinesAndNoTrailingBreak) {
    struct Case {
        const char* name;
        std::string_view text;
        std::size_t lines;
        std::string_view first;
        std::string_view last;
    };
    const Case cases[] = {
        {"task class", TaskClassText(), 3, "<class name=\"Task\">", "</class>"},
        {"frame schema", FreimSchemaText(), 14, "<?xml version=\"1.0\"?>", "</xs:schema>"},
        {"code schema", CodeSchemaText(), 82, "<xs:element name=\"class\">", "</xs:element>"},
    };
    // A trailing CR LF would make SplitCrLf return an empty last line, so checks on the count and
    // the last line prove there is none. Only the first LF is compared. With no LF at all, npos +
    // 1 wraps to 0 and the check fails, so each text needs at least one break.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = SplitCrLf(c.text);
        ASSERT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines.front(), c.first);
        EXPECT_EQ(lines.back(), c.last);
        EXPECT_EQ(c.text.find('\n'), c.text.find("\r\n") + 1); // only CR LF breaks
    }
    EXPECT_NE(TaskClassText().find("desctiption=\"Текст задания\""), std::string_view::npos);
    const auto schema = SplitCrLf(FreimSchemaText());
    EXPECT_EQ(schema[1], "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"");
    EXPECT_EQ(schema[6], "\t       <xs:element name=\"ID\" type=\"xs:integer\"/>");
    // The frame schema is itself well-formed XML.
    Ptr<IXMLDocument> document;
    // Parses the schema text into a new document and checks its root element name.
    EXPECT_EQ(ParseRoot(document, std::string(FreimSchemaText()))->NodeName(), "xs:schema");
    const auto code = SplitCrLf(CodeSchemaText());
    // Indexes are zero-based lines of the split code schema.
    EXPECT_EQ(code[40], "        <xs:attribute name=\"value\" required=\"True\" />");
    EXPECT_EQ(code[71], "<xs:element name=\"comment\" />");
}
