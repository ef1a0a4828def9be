/*
 * Keeps a frame's content and builds the code frame and the catalogue of built-in frames. A
 * TAIData holder keeps a text, an XML document and a node, with a kind that selects what GetText
 * answers. TAICode creates one holder on first GetData, then Parse joins Lines into one text,
 * hands it to the holder (which loads it into its document) and points the holder's node at the
 * root element. Clear and DestroyContents detach the holder's Owner before the holder is dropped.
 * The catalogue rows and the schema texts are constant data, joined into text once on first
 * request.
 */
#include "aiCode.h"

#include "unCodec1251.h"
#include "unKivAssert.h"
#include "unXml3.h"

#include <algorithm>
#include <array>
#include <limits>

using kiv::Ptr;
using kiv::Result;
using kiv::SafeCall;
using kiv::Status;

// TAIData --------------------------------------------------------------------------------

TAIData::TAIData(IAIFreim* owner, TZemDataKind kind) : Owner(owner), Kind(kind) {
}

// Answers this object as IAIData for that interface's IID; any other IID is left to the base
// class.
void* TAIData::GetInterface(const kiv::Guid& iid) {
    if (iid == IAIData::IID)
        return static_cast<IAIData*>(this);
    return TInterfacedObject::GetInterface(iid);
}

Status TAIData::Clear() {
    // Text and Document are kept, so a later SetNode on the same document can restore the content.
    return SafeCall([&] {
        Flag = false;
        Kind = zdkNone;
        Node.reset();
    });
}

Result<int> TAIData::GetKindCode() {
    // Kind is only ever set from the table's own indexes.
    ZEM_ASSERT(Kind < ZemDataKindCount);
    // The kind is an index into the code table: zdkXml (3) gives 8, zdkUncnown (4) gives 32768.
    return ZemDataKindCodes[Kind];
}

Result<bool> TAIData::GetFlag() {
    return Flag;
}

Result<Ptr<kiv::IInterface>> TAIData::GetStream() {
    return Ptr<kiv::IInterface>();
}

// Every enumerator has a case; the final return only serves a Kind outside the five named values.
Result<std::string> TAIData::GetText() {
    return SafeCall([&]() -> std::string {
        switch (Kind) {
        case zdkText:
            return Text;
        case zdkXml:
            return Node ? Node->Xml() : std::string();
        case zdkNone:
        case zdkStream:
        case zdkUncnown:
            return {};
        }
        return {};
    });
}

Result<Ptr<IXMLNode>> TAIData::GetNode() {
    return Node;
}

Result<Ptr<IXMLDocument>> TAIData::GetDocument() {
    return Document;
}

Status TAIData::SetFlag(bool value) {
    // After Clear the kind is None, so a flag set before SetNode or SetKindCode is dropped.
    if (Kind != zdkNone)
        Flag = value;
    return Status::Ok();
}

Status TAIData::SetKindCode(int code) {
    // A linear search over the five codes. Code 8 finds index 3 and sets zdkXml; code 16 matches
    // nothing and leaves Kind unchanged. The codes are distinct, so at most one index can match.
    for (int kind = 0; kind < ZemDataKindCount; ++kind) {
        if (ZemDataKindCodes[kind] == code) {
            Kind = static_cast<TZemDataKind>(kind);
            break;
        }
    }
    return Status::Ok();
}

Status TAIData::SetText(const std::string& value) {
    // Copies the caller's text into a temporary so that both overloads share the parsing in the
    // rvalue overload.
    return SetText(std::string(value));
}

Status TAIData::SetText(std::string&& value) {
    return SafeCall([&] {
        // The text is stored even when there is no document; in that case nothing is parsed.
        Text = std::move(value);
        if (!Document)
            return;
        // The program text passes through the narrow form; a text that comes
        // out the same is spared the copies.
        try {
            // Cleared before each attempt, so a good parse leaves it empty and a stale message
            // never survives.
            ParseError.clear();
            // Deactivated before loading, so a load that throws leaves the document inactive;
            // Parse reads that state to detect the failure.
            Document->SetActive(false);
            if (kiv::FitsCp1251(Text))
                Document->LoadFromXml(Text);
            else
                Document->LoadFromXml(kiv::NarrowText(Text));
        } catch (const std::exception& e) {
            // The parse error is kept, not rethrown, so SetText itself completes; callers must
            // check ParseError or the document's Active state.
            ParseError = e.what();
        } catch (...) {
            ParseError = "Unknown XML error";
        }
    });
}

Status TAIData::SetNode(const Ptr<IXMLNode>& node) {
    return SafeCall([&] {
        Node = node;
        // Setting a node always makes the kind Xml, which restores the kind that Clear reset to
        // None.
        Kind = zdkXml;
    });
}

Status TAIData::SetDocument(const Ptr<IXMLDocument>& document) {
    // Only stores the document; text set earlier is not parsed into it.
    return SafeCall([&] { Document = document; });
}

int TAIData::SpareOne() {
    return 0;
}

int TAIData::SpareTwo() {
    return 0;
}

int TAIData::SpareThree(int, int) {
    return 0;
}

// TAICode --------------------------------------------------------------------------------

namespace {

// The holder no longer belongs to the frame: it must not point back at it.
void ForgetOwner(const Ptr<IAIData>& data, IAIFreim* owner) {
    // Holders of other classes, and holders whose Owner is some other frame, are left untouched.
    if (auto* holder = dynamic_cast<TAIData*>(data.get()); holder && holder->Owner == owner)
        holder->Owner = nullptr;
}

} // namespace

Status TAICode::CreateContents() {
    return SafeCall([&] {
        // The base part is created first, then the lines start empty.
        TAIFreim::CreateContents().Check();
        Lines.clear();
    });
}

Status TAICode::DestroyContents() {
    return SafeCall([&] {
        Lines.clear();
        // Releases the lines' storage, not just their contents.
        Lines.shrink_to_fit();
        // The holder is detached before this frame drops its reference; if someone else still
        // holds it, it would otherwise keep a pointer to a destroyed frame.
        ForgetOwner(Data, this);
        Data.reset();
        TAIFreim::DestroyContents().Check();
    });
}

Result<Ptr<IAIData>> TAICode::GetData() {
    // value_or({}) treats a failed base answer the same as no holder, so a new one is built.
    Ptr<IAIData> data = TAIFreim::GetData().value_or({});
    if (data)
        return data;
    try {
        // The holder points back at this frame without counting it, and starts with kind Xml.
        auto holder = kiv::Make<TAIData>(static_cast<IAIFreim*>(this), zdkXml);
        TKivXmlDocument opener("", RootName, TMessageSink());
        opener.Open();
        Ptr<IXMLDocument> document = opener.Document;
        // The document must be set before SetNode, since the node is taken from that document's
        // root element.
        holder->SetDocument(document).Check();
        holder->SetNode(document->DocumentElement()).Check();
        Data = holder;
        return Data;
    } catch (...) {
        // No holder could be made: the frame answers none, which its callers handle.
        kiv::NoteSwallowed("TAICode::GetData");
        return Ptr<IAIData>();
    }
}

Result<bool> TAICode::Clear() {
    return SafeCall([&] {
        // Detached before the base Clear drops the holder, for the same reason as in
        // DestroyContents.
        ForgetOwner(Data, this);
        // The frame's answer is the base part's answer; clearing Lines does not change it.
        const bool answer = TAIFreim::Clear().get();
        Lines.clear();
        return answer;
    });
}

void TAICode::Parse() {
    // Resets the old holder to kind None with no node before the new text goes in; its text and
    // document stay.
    if (Data)
        Data->Clear().Check();

    // Each line counts its length plus 2 for CR LF. For the lines "ab" and "c" that is 4 + 3 = 7
    // bytes, which the reserve below allocates in one step.
    std::size_t size = 0;
    for (const std::string& line : Lines)
        size += line.size() + 2;
    // The parser counts its input in an int.
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw kiv::EKivError("The program text is too large to parse");
    std::string text;
    text.reserve(size);
    for (const std::string& line : Lines) {
        text += line;
        text += "\r\n";
    }

    // May create the holder here if Clear or DestroyContents dropped it.
    Ptr<IAIData> data = GetData().get();
    if (!data)
        throw kiv::EKivError("The code frame has no data holder");
    // Our own holder takes the text over; another one gets a copy.
    if (auto* holder = dynamic_cast<TAIData*>(data.get()))
        holder->SetText(std::move(text)).Check();
    else
        data->SetText(text).Check();
    // Releases whatever buffer the string still holds after the move or copy.
    text = std::string();

    Ptr<IXMLDocument> document = data->GetDocument().get();
    if (!document)
        throw kiv::EKivError("The code frame has no XML document");
    // An inactive document with a recorded ParseError means SetText's load threw; that message is
    // raised here.
    if (!document->Active()) {
        auto* holder = dynamic_cast<TAIData*>(data.get());
        if (holder && !holder->ParseError.empty())
            throw kiv::EKivError(holder->ParseError);
    }
    // Points the holder at the new root, which also sets its kind back to Xml after the Clear
    // above.
    data->SetNode(document->DocumentElement()).Check();

    // The class lines go to OnMessage alone: without a receiver there is
    // nothing to look for (and a wide tree is not scanned for nothing).
    if (!OnMessage)
        return;
    Ptr<IXMLNode> node = data->GetNode().get();
    if (!node || node->NodeName() != RootName)
        return;
    // Only the direct "data" children of the root and their direct "class" children are scanned;
    // classes nested deeper are not reported.
    for (Ptr<IXMLNode> child = node->FirstChild(); child; child = child->NextSibling()) {
        if (child->NodeName() != "data")
            continue;
        for (Ptr<IXMLNode> element = child->FirstChild(); element;
             element = element->NextSibling()) {
            if (element->NodeName() != "class")
                continue;
            // One message per class element; a class without a name attribute is reported with
            // whatever Attribute answers for a missing one.
            MessageW(mcGeneral, mtInfo, "--- Class \"" + element->Attribute("name") + "\" ---");
        }
    }
}

// The catalogue of built-in frames -------------------------------------------------------

namespace {

// Element lists hold only names, descriptions and notes; the numeric fields are zero, and Value is
// 1 only where a row sets it.
constexpr std::array<TElement, 5> LocalConstantList = {{
    {"Name", 0, "Название ф-типа", "", "", 1, 0},
    {"Title", 0, "Отображаемое имя", "", "", 1, 0},
    {"Description", 0, "Описание ф-типа", "", "", 1, 0},
    {"Elements", 0, "Элементы данных", "", "", 1, 0},
    {"Prototypes", 0, "Прототипы", "", "", 1, 0},
}};

constexpr std::array<TElement, 1> TaskList = {{
    {"Name", 0, "Название ф-задания", "", "", 1, 0},
}};

constexpr std::array<TElement, 1> ActionList = {{
    {"ActionType", 0, "Тип записи действия", "", "Всегда равно 1", 0, 0},
}};

// Rows 0 and 1 get type 0 and every other row gets type 1; for example Row(8, "Bit") has Type 1
// and Row(1, ...) has Type 0. Fields not set here keep their defaults, such as Reserved4 = 3.
constexpr TFreimRecord Row(std::int64_t id, std::string_view text,
                           std::span<const TElement> elements = {}) {
    TFreimRecord record;
    record.ID = id;
    record.Type = id <= 1 ? 0 : 1;
    record.Elements = elements;
    record.Text = text;
    return record;
}

// Exactly 61 rows fill the array. Too many would not compile, but too few would compile and leave
// default-valued records at the end. IDs ascend with gaps (no 7, 12 to 15 and so on), so a row's
// position is not its ID.
constexpr std::array<TFreimRecord, BaseFreimCount> BaseFreimTable = {{
    Row(0, "Локальные константы", LocalConstantList),
    Row(1, "Базовый фрейм описания типов"),
    Row(2, "Базовый фрейм описания записей (record)"),
    Row(3, "Базовый фрейм описания объектов"),
    Row(4, "Базовый фрейм описания массивов"),
    Row(5, "Базовый фрейм описания property"),
    Row(6, "Базовый фрейм описания method"),
    Row(8, "Bit"),
    Row(9, "BitFuzzy"),
    Row(10, "Bool"),
    Row(11, "BoolFuzzy"),
    Row(16, "AITypeUInt"),
    Row(17, "AITypeUInt08"),
    Row(18, "AITypeUInt16"),
    Row(19, "AITypeUInt32"),
    Row(20, "AITypeUInt64"),
    Row(24, "AITypeInt"),
    Row(25, "AITypeInt08"),
    Row(26, "AITypeInt16"),
    Row(27, "AITypeInt32"),
    Row(28, "AITypeInt64"),
    Row(32, "AITypeFloat"),
    Row(33, "AITypeFloat32"),
    Row(34, "AITypeFloat64"),
    Row(48, "AITypeDateTime"),
    Row(49, "AITypeDateTime32"),
    Row(50, "AITypeDateTime64"),
    Row(64, "AITypeChar"),
    Row(65, "AITypeChar08"),
    Row(66, "AITypeChar16"),
    Row(80, "AITypeString"),
    Row(81, "AITypeWord"),
    Row(82, "AITypeWordsComb"),
    Row(83, "AITypeSemanticUnit"),
    Row(84, "AITypeSugPart"),
    Row(85, "AITypeSuggestion"),
    Row(96, "AITypeGraph"),
    Row(97, "AITypeGraph2D"),
    Row(98, "AITypeGraph3D"),
    Row(112, "AITypeRule"),
    Row(113, "AITypeRuleFuzzy"),
    Row(114, "AITypeRules"),
    Row(128, "AITypeTask", TaskList),
    Row(129, "AITypeTasks"),
    Row(144, "AITypeAction", ActionList),
    Row(145, "AITypeActions"),
    Row(255, "AITypeSource"),
    Row(256, "AITypeKB"),
    Row(257, "AITypeKBMemory"),
    Row(258, "AITypeKBFile"),
    Row(259, "AITypeKBFileCashe"),
    Row(260, "AITypeKBNet"),
    Row(261, "AITypeKBNetCasheMemory"),
    Row(262, "AITypeKBNetCasheFile"),
    Row(263, "AITypeKBNetCasheFileMemory"),
    Row(272, "AITypeZem"),
    Row(273, "AITypeWorld"),
    Row(274, "AITypeAgent"),
    Row(275, "AITypeModule"),
    Row(276, "AITypeAgentMain"),
    Row(277, "AITypeModuleMain"),
}};

// Joins lines with CR LF, no line break after the last.
std::string JoinLines(std::span<const std::string_view> lines) {
    // For the lines "a", "b" and "c" the result is "a", CR LF, "b", CR LF, "c"; an empty list
    // gives "".
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += "\r\n";
        text += lines[i];
    }
    return text;
}

constexpr std::string_view TaskClassLines[] = {
    "<class name=\"Task\">",
    "  <property name=\"TaskText\" type=\"String\" desctiption=\"Текст задания\" />",
    "</class>",
};

constexpr std::string_view FreimSchemaLines[] = {
    "<?xml version=\"1.0\"?>",
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"",
    "elementFormDefault=\"qualified\">",
    "  <xs:element name=\"frame\">",
    "    <xs:complexType>",
    "      <xs:sequence>",
    "\t       <xs:element name=\"ID\" type=\"xs:integer\"/>",
    "\t       <xs:element name=\"DateCreate\" type=\"xs:date\"/>",
    "\t       <xs:element name=\"DateModify\" type=\"xs:date\"/>",
    "\t       <xs:element name=\"Data\" type=\"xs:string\"/>",
    "      </xs:sequence>",
    "    </xs:complexType>",
    "  </xs:element>",
    "</xs:schema>",
};

constexpr std::string_view CodeSchemaLines[] = {
    "<xs:element name=\"class\">",
    "  <xs:attribute name=\"name\" type=\"String\" required=\"False\" />",
    "  <xs:attribute name=\"id\" type=\"Integer\" required=\"False\" />",
    "  <xs:attribute name=\"description\" type=\"String\" />",
    "  <xs:attribute name=\"pclass\" type=\"String\" />",
    "  <xs:attribute name=\"pid\" type=\"Integer\" />",
    "  <xs:element name=\"property\" type=\"String\">",
    "    <xs:attribute name=\"name\" type=\"String\" />",
    "    <xs:attribute name=\"id\" type=\"Integer\" />",
    "    <xs:attribute name=\"description\" type=\"String\" />",
    "  </xs:element>",
    "  <xs:element name=\"method\">",
    "    <xs:attribute name=\"name\" type=\"String\" />",
    "    <xs:attribute name=\"id\" type=\"Integer\" />",
    "    <xs:attribute name=\"description\" type=\"String\" />",
    "  </xs:element>",
    "  <xs:element name=\"interface\" />",
    "</xs:element>",
    "<xs:element name=\"object\">",
    "  <xs:attribute name=\"name\" type=\"String\" required=\"False\" />",
    "  <xs:attribute name=\"id\" type=\"Integer\" required=\"False\" />",
    "  <xs:attribute name=\"description\" type=\"String\" />",
    "  <xs:attribute name=\"class\" type=\"String\" />",
    "  <xs:attribute name=\"pid\" type=\"Integer\" />",
    "  <xs:element name=\"property\" type=\"String\">",
    "    <xs:attribute name=\"name\" type=\"String\" />",
    "    <xs:attribute name=\"id\" type=\"Integer\" />",
    "    <xs:attribute name=\"description\" type=\"String\" />",
    "  </xs:element>",
    "  <xs:element name=\"method\">",
    "    <xs:attribute name=\"name\" type=\"String\" />",
    "    <xs:attribute name=\"id\" type=\"Integer\" />",
    "    <xs:attribute name=\"description\" type=\"String\" />",
    "    <xs:element name=\"if\">",
    "      <xs:element name=\"then\" required=\"True\" />",
    "      <xs:element name=\"else\" required=\"False\" />",
    "      <xs:element name=\"elseif\" required=\"False\" />",
    "    </xs:element>",
    "    <xs:element name=\"switch\">",
    "      <xs:element name=\"case\">",
    "        <xs:attribute name=\"value\" required=\"True\" />",
    "      </xs:element>",
    "    </xs:element>",
    "    <xs:element name=\"try\">",
    "      <xs:element name=\"except\" />",
    "      <xs:element name=\"finally\" />",
    "    </xs:element>",
    "    <xs:element name=\"ol\">",
    "      <xs:element name=\"li\" />",
    "    </xs:element>",
    "    <xs:element name=\"ul\">",
    "      <xs:element name=\"li\" />",
    "    </xs:element>",
    "  </xs:element>",
    "  <xs:element name=\"interface\" />",
    "</xs:element>",
    "<xs:element name=\"interface\">",
    "  <xs:attribute name=\"name\" type=\"String\" />",
    "  <xs:attribute name=\"id\" type=\"Integer\" />",
    "  <xs:attribute name=\"description\" type=\"String\" />",
    "  <xs:element name=\"property\" type=\"String\">",
    "    <xs:attribute name=\"name\" type=\"String\" />",
    "    <xs:attribute name=\"id\" type=\"Integer\" />",
    "    <xs:attribute name=\"description\" type=\"String\" />",
    "  </xs:element>",
    "  <xs:element name=\"method\">",
    "    <xs:attribute name=\"name\" type=\"String\" />",
    "    <xs:attribute name=\"id\" type=\"Integer\" />",
    "    <xs:attribute name=\"description\" type=\"String\" />",
    "  </xs:element>",
    "</xs:element>",
    "<xs:element name=\"comment\" />",
    "<xs:element name=\"enum\">",
    "  <xs:attribute name=\"name\" type=\"String\" />",
    "  <xs:attribute name=\"id\" type=\"Integer\" />",
    "  <xs:attribute name=\"description\" type=\"String\" />",
    "  <xs:element name=\"const\">",
    "    <xs:attribute name=\"name\" type=\"String\" />",
    "    <xs:attribute name=\"id\" type=\"Integer\" />",
    "    <xs:attribute name=\"description\" type=\"String\" />",
    "  </xs:element>",
    "</xs:element>",
};

// These counts hold the line totals that the header promises for FreimSchemaText and
// CodeSchemaText.
static_assert(std::size(FreimSchemaLines) == 14);
static_assert(std::size(CodeSchemaLines) == 82);

} // namespace

// Returns the constant table itself; its element spans point at the constant lists in this file,
// so they stay valid for the life of the program.
const std::array<TFreimRecord, BaseFreimCount>& BaseFreims() {
    return BaseFreimTable;
}

std::span<const TElement> LocalConstantElements() {
    return LocalConstantList;
}

std::span<const TElement> TaskElements() {
    return TaskList;
}

std::span<const TElement> ActionElements() {
    return ActionList;
}

std::string_view TaskClassText() {
    // Built once on the first call; the returned view refers to the static string, so it stays
    // valid after the call.
    static const std::string text = JoinLines(TaskClassLines);
    return text;
}

std::string_view FreimSchemaText() {
    static const std::string text = JoinLines(FreimSchemaLines);
    return text;
}

std::string_view CodeSchemaText() {
    static const std::string text = JoinLines(CodeSchemaLines);
    return text;
}
