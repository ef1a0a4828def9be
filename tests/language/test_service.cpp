// The service on small programs, each read twice: as UTF-8 with LF and as
// Windows-1251 with CR LF. Places are compared as (line, UTF-16 column), which
// both forms must agree on.

#include "lnLanguage.h"
#include "lnService.h"
#include "unCodec1251.h"
#include "unFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

using namespace zem::language;

namespace {

// Selects how Bytes encodes a program; each TEST_P in TService runs once per value, so every
// expectation must hold for both byte layouts.
enum class TForm { Utf8Lf, Cp1251CrLf };

// The bytes of a program written here in UTF-8 with LF, in the given form,
// with a declaration that names its encoding (the same line count either way).
std::string Bytes(std::string_view program, TForm form) {
    // The UTF-8 form only gains the declaration and its LF, which is one extra line; PlaceOf makes
    // up for that line by adding 1.
    if (form == TForm::Utf8Lf)
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + std::string(program);
    // CR is put before each LF, so "a\nb" becomes "a\r\nb"; lines stay the same and only byte
    // offsets move.
    std::string crlf;
    for (char c : program) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    // The whole text, declaration included, is recoded from UTF-8 to Windows-1251, so the Cyrillic
    // names take one byte each here and two in the UTF-8 form; offsets differ while (line, UTF-16
    // column) places must not.
    return kiv::Utf8ToCp1251("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n" + crlf);
}

// The place of the `nth` `marker` in the program, plus `shift` characters, as
// (line, UTF-16 column) counted after the declaration line.
TLineColumn PlaceOf(std::string_view program, std::string_view marker, int shift = 0, int nth = 0) {
    // Each further search starts one past the last match, so with nth = 1 the marker "Первый"
    // finds its second occurrence; a search that runs out stops at npos.
    std::size_t at = program.find(marker);
    for (int i = 0; i < nth && at != std::string_view::npos; ++i)
        at = program.find(marker, at + 1);
    // A marker that is not found fails the test and names the marker, but it does not stop the
    // test.
    EXPECT_NE(at, std::string_view::npos) << marker;
    // Indexing only the text before the marker makes the end of that prefix the marker's own line
    // and UTF-16 column, whatever encoding the analysed bytes use.
    const std::string before(program.substr(0, at));
    const TTextIndex index(before);
    TLineColumn place = index.Utf16At(before.size());
    // The analysed text has the declaration line in front of the program, so every program line
    // moves down by one.
    place.Line += 1;
    // The shift is added to the column only, in UTF-16 units; for example, PlaceOf(program,
    // "</method>", 9) is just past that nine-character end tag.
    place.Column += shift;
    return place;
}

// The analysis works on offsets into its own text, and the tests work on places; Offset and Place
// convert between the two through the analysis's index, so one expected place serves both forms.
class TService : public ::testing::TestWithParam<TForm> {
protected:
    // The bytes passed in are in the current test's form, and their declaration names that form's
    // encoding.
    std::shared_ptr<const TAnalysis> Analyse(std::string_view program) {
        return TAnalysis::FromBytes(Bytes(program, GetParam()));
    }
    // The result is what Complete, Hover, Definition, References and Rename take as their
    // position.
    static std::size_t Offset(const TAnalysis& analysis, TLineColumn place) {
        return analysis.Index().OffsetOfUtf16(place);
    }
    // This is the inverse of Offset; it turns ranges that the analysis reports back into places
    // that can be compared with PlaceOf.
    static TLineColumn Place(const TAnalysis& analysis, std::size_t offset) {
        return analysis.Index().Utf16At(offset);
    }
};

// Each diagnostic becomes "code (message) ", trailing space included, so an empty result means no
// diagnostics of any kind, and a non-empty one is readable in failure output.
std::string Codes(const TAnalysis& analysis) {
    std::string codes;
    for (const TDiagnostic& d : analysis.Diagnostics())
        codes += std::string(d.Code) + " (" + d.Message + ") ";
    return codes;
}

// The file is read in binary so its bytes, CR LF included, reach FromBytes unchanged; a file that
// cannot be read gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

} // namespace

// The name generator makes each failing test name show the form it ran in.
INSTANTIATE_TEST_SUITE_P(Forms, TService, ::testing::Values(TForm::Utf8Lf, TForm::Cp1251CrLf),
                         [](const auto& info) {
                             return info.param == TForm::Utf8Lf ? "Utf8Lf" : "Cp1251CrLf";
                         });

// The sample programs from the source tree must raise no diagnostic at all and must yield more
// than five elements; an empty read fails first, so a missing sample is not taken as clean.
TEST(ServiceSamples, RaiseNothing) {
    for (const char* name : {"Example1.xml", "Reason.xml"}) {
        const std::string bytes = ReadFile(std::string(ZEM_SOURCE_DIR) + "/examples/" + name);
        ASSERT_FALSE(bytes.empty()) << name;
        const auto analysis = TAnalysis::FromBytes(bytes);
        EXPECT_EQ(Codes(*analysis), "") << name;
        EXPECT_GT(analysis->Elements().size(), 5u);
    }
}

// Each code with a program that raises it (at the marked place) and one that
// does not; the clean programs raise nothing at all.
TEST_P(TService, EachDiagnosticCode) {
    // Code is the expected diagnostic code, Raises is a program that must raise it, and Clean is a
    // program that must raise nothing.
    struct TCase {
        std::string_view Code;
        std::string_view Raises;
        std::string_view Marker; // where the diagnostic starts, in Raises
        std::string_view Clean;
    };
    // Some codes appear more than once to cover different places; for example, an undeclared
    // element is tested as an unknown child of a class, as a method directly under program, and as
    // a method at the root.
    const TCase cases[] = {
        {TAnalysis::CodeUndeclaredElement,
         "<program>\n  <class name=\"Кот\">\n    <мяу/>\n  </class>\n</program>\n", "мяу",
         "<program>\n  <class name=\"Кот\">\n    <method name=\"Мяу\"/>\n  </class>\n</program>\n"},
        {TAnalysis::CodeUndeclaredElement, "<program>\n  <method name=\"Вне\"/>\n</program>\n",
         "method", "<program>\n  <class name=\"К\"><method name=\"Вне\"/></class>\n</program>\n"},
        {TAnalysis::CodeUndeclaredElement, "<method name=\"Корень\"/>\n", "method",
         "<class name=\"Корень\"/>\n"},
        {TAnalysis::CodeUndeclaredAttribute,
         "<program>\n  <class name=\"Кот\" цвет=\"рыжий\"/>\n</program>\n", "цвет",
         // Namespace declarations and xml: attributes belong to XML itself.
         "<program xmlns=\"urn:zem\" xmlns:p=\"urn:p\">\n"
         "  <class name=\"Кот\" description=\"рыжий\" xml:lang=\"ru\" xml:space=\"preserve\"/>\n"
         "</program>\n"},
        {TAnalysis::CodeMissingChild,
         "<program><class name=\"К\"><method name=\"М\">\n  <if><else/></if>\n"
         "</method></class></program>\n",
         "if>",
         "<program><class name=\"К\"><method name=\"М\">\n  <if><then/><else/></if>\n"
         "</method></class></program>\n"},
        {TAnalysis::CodeMissingAttribute,
         "<program><class name=\"К\"><method name=\"М\">\n  <switch><case/></switch>\n"
         "</method></class></program>\n",
         "case",
         "<program><class name=\"К\"><method name=\"М\">\n  <switch><case value=\"да\"/></switch>\n"
         "</method></class></program>\n"},
        {TAnalysis::CodeNotInteger, "<program>\n  <class name=\"Кот\" id=\"семь\"/>\n</program>\n",
         "семь", "<program>\n  <class name=\"Кот\" id=\"-7\" pid=\"+12\"/>\n</program>\n"},
        {TAnalysis::CodeUndefinedMethod,
         "<program><class name=\"К\">\n  <method name=\"Main\"><call method=\"Нет\"/></method>\n"
         "</class></program>\n",
         "Нет",
         "<program><class name=\"К\">\n  <method name=\"Main\"><call method=\"Позже\"/>"
         "<call method=\"Zem.System.Write\"/></method>\n  <method name=\"Позже\"/>\n"
         "</class></program>\n"},
        {TAnalysis::CodeXmlError, "<program>\n  <class name=\"Кот\">\n  </clas>\n</program>\n",
         "</clas>", "<program>\n  <class name=\"Кот\">\n  </class>\n</program>\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Code) + ": " + std::string(c.Raises));
        const auto raises = Analyse(c.Raises);
        // Only the first diagnostic with the case's code is checked; the Raises program may also
        // raise others.
        const auto found = std::find_if(raises->Diagnostics().begin(), raises->Diagnostics().end(),
                                        [&](const TDiagnostic& d) { return d.Code == c.Code; });
        ASSERT_NE(found, raises->Diagnostics().end()) << Codes(*raises);
        const TLineColumn expected = PlaceOf(c.Raises, c.Marker);
        // XML errors come from the parser, so only their line is compared and they must be errors;
        // the declared checks must start exactly at the marker and are warnings.
        if (c.Code == TAnalysis::CodeXmlError) {
            // The parser names the line; its column is its own.
            EXPECT_EQ(Place(*raises, found->Range.Begin).Line, expected.Line);
            EXPECT_EQ(found->Severity, TSeverity::Error);
        } else {
            EXPECT_EQ(Place(*raises, found->Range.Begin), expected);
            EXPECT_EQ(found->Severity, TSeverity::Warning);
        }
        EXPECT_FALSE(found->Message.empty());
        // The Clean program is checked for every code, not just this case's, through the empty
        // Codes string.
        const auto clean = Analyse(c.Clean);
        EXPECT_EQ(Codes(*clean), "");
    }
}

TEST_P(TService, WellFormednessGoesOnPastTheFirstError) {
    const std::string_view program = "<program>\n  <class name=\"a\" name=\"b\"/>\n"
                                     "  <class name=\"c\" id=\"1\" id=\"2\"/>\n</program>\n";
    const auto analysis = Analyse(program);
    std::set<int> lines;
    for (const TDiagnostic& d : analysis->Diagnostics())
        if (d.Code == TAnalysis::CodeXmlError)
            lines.insert(Place(*analysis, d.Range.Begin).Line);
    EXPECT_EQ(lines, (std::set<int>{2, 3})) << Codes(*analysis);
    // The declared checks still see the elements after the faults.
    EXPECT_EQ(analysis->Elements().size(), 3u);
}

// The parser's errors are kept up to the cap; past it one line at the text's
// end says that more were left out.
TEST(ServiceText, WellFormednessErrorsStopAtTheCapWithASummary) {
    // The summary message is formatted with the cap of 200, and it is told apart from ordinary
    // parser errors by exact text.
    const std::string summary = kiv::Format(TAnalysis::TextTooManyXmlErrors, {200});
    // The fault counts fall just under, at, just over and far over the cap.
    for (const int faults : {199, 200, 201, 300}) {
        SCOPED_TRACE(faults);
        std::string text = "<program>\n";
        for (int i = 0; i < faults; ++i)
            text += "<class name=\"a\" name=\"b\"/>\n"; // one error each
        text += "</program>\n";
        // FromText takes text rather than bytes, so no declaration is added here.
        const auto analysis = TAnalysis::FromText(text);
        int errors = 0;
        int summaries = 0;
        for (const TDiagnostic& d : analysis->Diagnostics()) {
            if (d.Code != TAnalysis::CodeXmlError)
                continue;
            // Any XML error whose message is not the summary counts as one kept error.
            if (d.Message != summary) {
                ++errors;
                continue;
            }
            ++summaries;
            // The summary's range begins at the very end of the text.
            EXPECT_EQ(d.Range.Begin, text.size());
        }
        // For example, 300 faults must give 200 kept errors and one summary, and 200 faults must
        // give 200 errors and no summary.
        EXPECT_EQ(errors, std::min(faults, 200));
        EXPECT_EQ(summaries, faults > 200 ? 1 : 0);
    }
}

// An unknown element, an unknown attribute and a call to an undefined method all sit inside a
// comment element, and none of them may be reported.
TEST(ServiceText, ContentOfACommentIsNotChecked) {
    const auto analysis = TAnalysis::FromText(
        "<program><comment><нечто x=\"1\"><call method=\"Нет\"/></нечто></comment></program>");
    EXPECT_EQ(Codes(*analysis), "");
}

// The class tag's name value has no closing quote; the tag must end at the next "<", so method
// becomes element 2 with class (element 1) as its parent, and "</class>" still closes the class.
TEST(ServiceText, ABrokenTagEndsAtTheNextOne) {
    const auto analysis = TAnalysis::FromText(
        "<program>\n<class name=\"К\n<method name=\"М\"/>\n</class>\n</program>");
    ASSERT_EQ(analysis->Elements().size(), 3u);
    EXPECT_EQ(analysis->Elements()[2].Name, "method");
    EXPECT_EQ(analysis->Elements()[2].Parent, 1);
    EXPECT_TRUE(analysis->Elements()[1].Closed);
}

// The outline must skip the class inside the comment, keep elements that are not declarations
// (such as if and then) out of the tree, and give each symbol a full range and a name range.
TEST_P(TService, Outline) {
    const std::string_view program =
        "<program name=\"Прог\">\n  <class name=\"Кот\">\n    <property name=\"Имя\"/>\n"
        "    <method name=\"Мяу\"><if><then/></if></method>\n  </class>\n"
        "  <object name=\"Барсик\" class=\"Кот\">\n    <method name=\"Спать\"/>\n  </object>\n"
        "  <comment><class name=\"Старый\"/></comment>\n</program>\n";
    const auto analysis = Analyse(program);
    const auto outline = analysis->Outline();
    // There is a single root, the program element, named from its name attribute.
    ASSERT_EQ(outline.size(), 1u);
    const TSymbol& root = outline[0];
    EXPECT_EQ(root.Kind, "program");
    EXPECT_EQ(root.Name, "Прог");
    ASSERT_EQ(root.Children.size(), 2u);
    EXPECT_EQ(root.Children[0].Name, "Кот");
    EXPECT_EQ(root.Children[1].Kind, "object");
    // The class has two children, property Имя and method Мяу, in text order.
    ASSERT_EQ(root.Children[0].Children.size(), 2u);
    const TSymbol& method = root.Children[0].Children[1];
    EXPECT_EQ(method.Kind, "method");
    EXPECT_EQ(method.Name, "Мяу");
    EXPECT_TRUE(method.Children.empty());
    // The selection range starts at the name's value, and the full range runs from "<method" to
    // just past "</method>".
    EXPECT_EQ(Place(*analysis, method.SelectionRange.Begin), PlaceOf(program, "Мяу"));
    EXPECT_EQ(Place(*analysis, method.Range.Begin), PlaceOf(program, "<method"));
    EXPECT_EQ(Place(*analysis, method.Range.End), PlaceOf(program, "</method>", 9));
    ASSERT_EQ(root.Children[1].Children.size(), 1u);
    EXPECT_EQ(root.Children[1].Children[0].Name, "Спать");
}

namespace {

// The labels are filtered by kind and then sorted, so comparisons ignore the order in which
// completions are offered.
std::vector<std::string> Labels(const std::vector<TCompletion>& completions, TCompletionKind kind) {
    std::vector<std::string> labels;
    for (const TCompletion& c : completions)
        if (c.Kind == kind)
            labels.push_back(c.Label);
    std::sort(labels.begin(), labels.end());
    return labels;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// A way from the root to each declared element, through allowed children.
std::map<std::string_view, std::vector<std::string_view>> PathsToElements() {
    std::map<std::string_view, std::vector<std::string_view>> paths;
    std::vector<std::string_view> queue;
    for (const TChildDecl& root : RootElements()) {
        paths[root.Name] = {root.Name};
        queue.push_back(root.Name);
    }
    // An index is used because push_back can invalidate iterators while the loop runs; each name
    // is queued once, so the loop ends.
    for (std::size_t i = 0; i < queue.size(); ++i)
        for (const TChildDecl& child : FindElement(queue[i])->Children)
            if (!paths.contains(child.Name)) {
                // The child's path is a copy of its parent's path with the child's name appended.
                paths[child.Name] = paths[queue[i]];
                paths[child.Name].push_back(child.Name);
                queue.push_back(child.Name);
            }
    return paths;
}

} // namespace

// In every declared element: its children in its content and after "<", its
// attributes inside its start tag.
TEST_P(TService, CompletionInEachDeclaredContext) {
    // For each declared element a program is built by opening its path, with the element's own
    // start tag written as "<name >" so there is a place inside it; then comes a line with a bare
    // "<" in its content, and then the end tags in reverse order.
    const auto paths = PathsToElements();
    for (const TElementDecl& decl : DeclaredElements()) {
        SCOPED_TRACE(std::string(decl.Name));
        ASSERT_TRUE(paths.contains(decl.Name));
        std::string program;
        for (std::string_view name : paths.at(decl.Name))
            program += "<" + std::string(name) + (name == decl.Name ? " >\n" : ">\n");
        program += "  <\n";
        const auto& path = paths.at(decl.Name);
        for (auto name = path.rbegin(); name != path.rend(); ++name)
            program += "</" + std::string(*name) + ">\n";
        const auto analysis = Analyse(program);
        std::vector<std::string> children;
        for (const TChildDecl& child : decl.Children)
            children.emplace_back(child.Name);
        // An opaque element offers no children, whatever it declares.
        if (decl.Opaque)
            children.clear();
        // A shift of 3 is just after the "<" of "  <", and a shift of 2 is just before it, in
        // plain content; both places must offer the same children.
        const std::size_t afterLt = Offset(*analysis, PlaceOf(program, "  <", 3));
        EXPECT_EQ(Labels(analysis->Complete(afterLt), TCompletionKind::Element), Sorted(children));
        const std::size_t inContent = Offset(*analysis, PlaceOf(program, "  <", 2));
        EXPECT_EQ(Labels(analysis->Complete(inContent), TCompletionKind::Element),
                  Sorted(children));

        const std::string tag = "<" + std::string(decl.Name) + " >";
        // A shift of the name's length plus 2 lands after the space in "<name >"; the shift counts
        // UTF-16 units while size() counts bytes, so this relies on element names being ASCII.
        const std::size_t inTag =
            Offset(*analysis, PlaceOf(program, tag, static_cast<int>(decl.Name.size()) + 2));
        // No attribute is written in the tag, so every declared attribute is expected.
        std::vector<std::string> attributes;
        for (const TAttributeDecl& attribute : decl.Attributes)
            attributes.emplace_back(attribute.Name);
        EXPECT_EQ(Labels(analysis->Complete(inTag), TCompletionKind::Attribute),
                  Sorted(attributes));
    }
}

TEST_P(TService, CompletionOfAttributesValuesNamesAndClosingTags) {
    // The program mixes finished and unfinished parts: empty attribute values, a partly typed
    // method name, an unclosed if and a second class to complete against.
    const std::string_view program = "<program name=\"П\" class=\"\">\n"
                                     "  <class name=\"Кот\" id=\"1\"  pid=\"2\">\n"
                                     "    <method name=\"Мяу\">\n"
                                     "      <ul onlyone=\"\"><li/></ul>\n"
                                     "      <call method=\"М\"/>\n"
                                     "      <if>\n"
                                     "    </method>\n"
                                     "    <method name=\"Спать\"/>\n"
                                     "  </class>\n"
                                     "  <object class=\"\" name=\"Барсик\"/>\n"
                                     "  <class name=\"Пёс\"/>\n"
                                     "</program>\n";
    const auto analysis = Analyse(program);
    auto at = [&](std::string_view marker, int shift) {
        return analysis->Complete(Offset(*analysis, PlaceOf(program, marker, shift)));
    };
    using S = std::vector<std::string>;
    // Attributes not yet given, whether before or after the place.
    EXPECT_EQ(Labels(at("id=\"1\"  ", 7), TCompletionKind::Attribute),
              Sorted({"description", "pclass"}));
    // A shift of 8 passes the quotes and the six letters of "Барсик"; the object already has class
    // and name.
    const auto described = at("\"Барсик\"", 8);
    EXPECT_EQ(Labels(described, TCompletionKind::Attribute), Sorted({"id", "description", "pid"}));
    // The caret goes between an attribute's quotes, and after anything else.
    ASSERT_FALSE(described.empty());
    // For example, the id completion must put the caret right after id=" in its inserted text.
    for (const TCompletion& attribute : described)
        EXPECT_EQ(attribute.InsertText.substr(0, attribute.Caret), attribute.Label + "=\"");
    // An attribute with two possible values offers "false" and "true" between its quotes.
    EXPECT_EQ(Labels(at("onlyone=\"", 9), TCompletionKind::Value), (S{"false", "true"}));
    // A shift of 9 is past the typed "М"; the class's methods are offered, and the replaced range
    // begins at "М", so the typed prefix is replaced.
    const auto methods = at("method=\"М", 9);
    EXPECT_EQ(Labels(methods, TCompletionKind::Method), (S{"Мяу", "Спать"}));
    ASSERT_FALSE(methods.empty());
    EXPECT_EQ(Place(*analysis, methods[0].Replace.Begin), PlaceOf(program, "М\"/>"));
    // This is the empty class value on the program line; the classes declared anywhere in the
    // program are offered.
    EXPECT_EQ(Labels(at("class=\"\">", 7), TCompletionKind::Class), (S{"Кот", "Пёс"}));
    EXPECT_EQ(Labels(at("object class=\"", 14), TCompletionKind::Class), (S{"Кот", "Пёс"}));
    // The unclosed "if" is offered its end tag in its content; "</" offers the owner's.
    EXPECT_EQ(Labels(at("<if>\n", 5), TCompletionKind::ClosingTag), (S{"</if>"}));
    // The innermost open element is closed first, even where the end tag names another.
    EXPECT_EQ(Labels(at("</method>\n    <method", 2), TCompletionKind::ClosingTag), (S{"</if>"}));
    // After "</cl" a single closing tag is offered; its inserted text replaces from the typed
    // "class", and it has no caret (npos).
    const auto closing = at("</class>", 4);
    ASSERT_EQ(closing.size(), 1u);
    EXPECT_EQ(closing[0].Label, "</class>");
    EXPECT_EQ(closing[0].InsertText, "class>");
    EXPECT_EQ(closing[0].Caret, std::string::npos);
    EXPECT_EQ(Place(*analysis, closing[0].Replace.Begin), PlaceOf(program, "class>"));
    // Nothing inside a comment.
    const auto commented = TAnalysis::FromText("<program><!-- <cl --></program>");
    // Inside an XML comment nothing is offered, even after a typed "<cl".
    EXPECT_TRUE(commented->Complete(std::string_view("<program><!-- <cl").size()).empty());
}

TEST_P(TService, DefinitionReferencesAndRename) {
    const std::string_view program =
        "<program name=\"П\" class=\"Главный\">\n"
        "  <class name=\"Главный\" pclass=\"База\">\n"
        "    <method name=\"Первый\"/>\n"
        "    <method name=\"База\"/>\n"
        "    <method name=\"Main\">\n"
        "      <call method=\"Первый\"/>\n"
        "      <call method=\"Второй\"/>\n"
        "      <call method=\"Zem.System.Write\"/>\n"
        "    </method>\n"
        "    <method name=\"Второй\"><call method=\"Первый\"/></method>\n"
        "  </class>\n"
        "  <object name=\"О\" class=\"Главный\">\n"
        "    <method name=\"Третий\"><if><then><call method=\"Первый\"/></then></if></method>\n"
        "  </object>\n"
        "  <class name=\"База\"/>\n"
        "</program>\n";
    const auto analysis = Analyse(program);
    ASSERT_EQ(Codes(*analysis), "");
    // A shift of 1 puts the position one character inside the nth occurrence of the name.
    auto offset = [&](std::string_view marker, int nth = 0) {
        return Offset(*analysis, PlaceOf(program, marker, 1, nth));
    };
    auto places = [&](const std::vector<TRange>& ranges) {
        std::vector<TLineColumn> found;
        for (const TRange& range : ranges)
            found.push_back(Place(*analysis, range.Begin));
        return found;
    };
    struct TCase {
        std::string_view Marker;
        int Nth;
        std::string_view Definition; // "" for none
        std::string_view Defines;    // the element that defines it
        std::vector<std::pair<std::string_view, int>> Uses;
    };
    // The nth numbers count occurrences in the program: "Первый" 0 is its definition and 1 to 3
    // are calls; "Главный" 1 is the class's name; "База" 1 is a method's name, which is not a use
    // of the class База; the Zem.System call has no definition.
    const std::vector<TCase> cases = {
        // Calls before and after the definition, and inside a nested object.
        {"Первый", 1, "Первый", "method", {{"Первый", 1}, {"Первый", 2}, {"Первый", 3}}},
        {"Первый", 0, "Первый", "method", {{"Первый", 1}, {"Первый", 2}, {"Первый", 3}}},
        {"Второй", 0, "Второй", "method", {{"Второй", 0}}},
        {"Главный", 0, "Главный", "class", {{"Главный", 0}, {"Главный", 2}}},
        {"База", 0, "База", "class", {{"База", 0}}},
        {"Zem.System", 0, "", "", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Marker) + " #" + std::to_string(c.Nth));
        const std::size_t at = offset(c.Marker, c.Nth);
        const auto definition = analysis->Definition(at);
        // A name without a definition has no references, and renaming it fails with
        // TextRenameFamily.
        if (c.Definition.empty()) {
            EXPECT_FALSE(definition.has_value());
            EXPECT_TRUE(analysis->References(at, true).empty());
            EXPECT_EQ(analysis->Rename(at, "Новый").Error, TAnalysis::TextRenameFamily);
            continue;
        }
        ASSERT_TRUE(definition.has_value());
        // Definitions are the name attributes of "method" and "class".
        const TLineColumn defined = Place(*analysis, definition->Begin);
        const std::string line(analysis->Index().Line(defined.Line));
        EXPECT_TRUE(line.find("<" + std::string(c.Defines) + " name=\"" +
                              std::string(c.Definition) + "\"") != std::string::npos)
            << line;
        std::vector<TLineColumn> uses;
        for (const auto& [marker, nth] : c.Uses)
            uses.push_back(PlaceOf(program, marker, 0, nth));
        // Both lists are sorted by line and then column, which is the order in which References
        // must return ranges.
        std::sort(uses.begin(), uses.end(), [](TLineColumn a, TLineColumn b) {
            return std::tie(a.Line, a.Column) < std::tie(b.Line, b.Column);
        });
        std::vector<TLineColumn> expected = uses;
        expected.push_back(defined);
        std::sort(expected.begin(), expected.end(), [](TLineColumn a, TLineColumn b) {
            return std::tie(a.Line, a.Column) < std::tie(b.Line, b.Column);
        });
        // Without the declaration flag only the uses come back; with it, the definition is merged
        // in at its place in the text.
        EXPECT_EQ(places(analysis->References(at, false)), uses);
        EXPECT_EQ(places(analysis->References(at, true)), expected);

        // Renamed everywhere, the program still resolves every name.
        const TRenameResult renamed = analysis->Rename(at, "Имя2");
        ASSERT_EQ(renamed.Error, "");
        // Rename must edit every place that References found, definition included, and nothing
        // else.
        ASSERT_EQ(renamed.Edits.size(), expected.size());
        std::string text = analysis->Text();
        // The edits are applied from the last to the first, so each earlier edit's offsets still
        // point into unchanged text, given edits in text order; the new name's length differs from
        // the old.
        for (auto edit = renamed.Edits.rbegin(); edit != renamed.Edits.rend(); ++edit)
            text.replace(edit->Range.Begin, edit->Range.End - edit->Range.Begin, edit->NewText);
        // The renamed text must analyse cleanly, so every reference followed the definition.
        const auto after = TAnalysis::FromText(text);
        EXPECT_EQ(Codes(*after), "");
        EXPECT_EQ(after->References(at, true).size(), expected.size());
        // Only this name's places changed: a method of the same name as a class stays.
        auto count = [&](const std::string& in) {
            std::size_t found = 0;
            const std::string quoted = "\"" + std::string(c.Definition) + "\"";
            for (auto at = in.find(quoted); at != std::string::npos; at = in.find(quoted, at + 1))
                ++found;
            return found;
        };
        EXPECT_EQ(count(text) + expected.size(), count(analysis->Text()));
    }
    const std::size_t first = offset("Первый", 1);
    // A new name with a dot, a quote, or no characters at all is rejected with an error.
    EXPECT_FALSE(analysis->Rename(first, "a.b").Error.empty());
    EXPECT_FALSE(analysis->Rename(first, "a\"b").Error.empty());
    EXPECT_FALSE(analysis->Rename(first, "").Error.empty());
    // The "<" of an object tag names nothing that can be renamed, so the error is
    // TextRenameNothing.
    EXPECT_EQ(analysis->Rename(Offset(*analysis, PlaceOf(program, "<object")), "x").Error,
              TAnalysis::TextRenameNothing);
}

TEST_P(TService, Hover) {
    // The class carries an id attribute, and the case carries a value, so both attribute hovers
    // have something to show.
    const std::string_view program =
        "<program>\n  <class name=\"Кот\" id=\"1\">\n    <method name=\"М\"><switch>"
        "<case value=\"1\"/></switch></method>\n  </class>\n</program>\n";
    const auto analysis = Analyse(program);
    auto hover = [&](std::string_view marker, int shift, int nth = 0) {
        return analysis->Hover(Offset(*analysis, PlaceOf(program, marker, shift, nth)));
    };
    // Two characters into the start tag's name "class", the hover shows the element's description,
    // its attributes with their types and its allowed children, and its range begins at the name.
    const auto element = hover("class", 2);
    ASSERT_TRUE(element.has_value());
    EXPECT_NE(element->Text.find(FindElement("class")->Description), std::string::npos);
    EXPECT_NE(element->Text.find("pid: Integer"), std::string::npos);
    EXPECT_NE(element->Text.find("property, method, interface"), std::string::npos);
    EXPECT_EQ(Place(*analysis, element->Range.Begin), PlaceOf(program, "class"));
    // The end tag's name too.
    const auto closing = hover("class", 1, 1);
    ASSERT_TRUE(closing.has_value());
    EXPECT_EQ(closing->Text, element->Text);
    // The hover on case's value attribute shows its type and marks it as required.
    const auto value = hover("value", 1);
    ASSERT_TRUE(value.has_value());
    EXPECT_NE(value->Text.find("String"), std::string::npos);
    EXPECT_NE(value->Text.find(TAnalysis::TextHoverRequired), std::string::npos);
    const auto id = hover("id=", 0);
    ASSERT_TRUE(id.has_value());
    EXPECT_NE(id->Text.find("Integer"), std::string::npos);
    // A hover on an attribute's value is answered for the attribute that owns it.
    EXPECT_FALSE(hover("Кот", 0, 0)->Text.empty()); // the value belongs to "name"
    // The newline after "<program>" is plain content, so there is no hover.
    EXPECT_FALSE(hover("\n  <class", 0).has_value());
}

// Markup must list the declaration, comments and CDATA as raw text ranges in order; the "<b>"
// inside the comment and the "<x/>" inside the CDATA are not tags, and the unclosed comment runs
// to the end of the text.
TEST(TServiceMarkup, CommentsCdataAndInstructionsInTextOrder) {
    const std::string text = "<?xml version=\"1.0\"?>\n<program name=\"P\"><!-- a <b> -->\n"
                             "<param><![CDATA[<x/>]]></param><!-- open";
    const auto analysis = TAnalysis::FromText(text);
    std::vector<std::string> markup;
    for (const TRange& range : analysis->Markup())
        markup.push_back(text.substr(range.Begin, range.End - range.Begin));
    EXPECT_EQ(markup, (std::vector<std::string>{"<?xml version=\"1.0\"?>", "<!-- a <b> -->",
                                                "<![CDATA[<x/>]]>", "<!-- open"}));
}
