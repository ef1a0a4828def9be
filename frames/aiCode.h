#pragma once

// Frames that carry content. TAIData keeps a frame's content as text or as an
// XML tree; TAICode is the code frame, whose lines are a program of the Zem
// language that Parse turns into a tree held by its data holder.
//
// Beside them: the catalogue of the built-in frames (the identifiers that Type
// fields refer to), the class text of the task type, and the two schema texts
// shown to the user. Nothing validates against the schemas.

#include "aiBase.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Content kinds of a data holder. Across the interface a kind travels as its code.
enum TZemDataKind : std::uint8_t {
    zdkNone = 0,
    zdkStream = 1,
    zdkText = 2,
    zdkXml = 3,
    zdkUncnown = 4,
};

inline constexpr int ZemDataKindCount = 5;
inline constexpr std::array<std::string_view, ZemDataKindCount> ZemDataKindNames = {
    "None", "Stream", "Text", "Xml", "Uncnown"};
inline constexpr std::array<std::string_view, ZemDataKindCount> ZemDataKindCaptions = {
    "Нет данных", "Поток байтов", "Текст", "XML формат", "Не изветсно"};
// Kind 4 has the code 32768, not 16.
inline constexpr std::array<int, ZemDataKindCount> ZemDataKindCodes = {1, 2, 4, 8, 32768};

// The data holder. Usual use: the code frame creates it with kind Xml and an
// in-memory document, SetText parses a program into that document, SetNode
// points it at the root element.
class TAIData : public kiv::TInterfacedObject, public virtual IAIData {
public:
    // Flag false, kind None, node released; the text and the document stay.
    kiv::Status Clear() override;
    kiv::Result<int> GetKindCode() override;
    kiv::Result<bool> GetFlag() override;
    // Always empty.
    kiv::Result<kiv::Ptr<kiv::IInterface>> GetStream() override;
    // The text for kind Text, the markup of the node for kind Xml, else empty.
    kiv::Result<std::string> GetText() override;
    kiv::Result<kiv::Ptr<IXMLNode>> GetNode() override;
    kiv::Result<kiv::Ptr<IXMLDocument>> GetDocument() override;
    // Ignored while the holder has no content (kind None).
    kiv::Status SetFlag(bool value) override;
    // A value that is no kind code changes nothing.
    kiv::Status SetKindCode(int code) override;
    // Keeps the text and, with a document, parses it there from its characters
    // (whatever its declaration names) after it has passed through the narrow
    // form. A text that does not parse leaves the document inactive; the
    // parser's message is kept in ParseError and nothing is raised.
    kiv::Status SetText(const std::string& value) override;
    // The same, taking the text over instead of copying it.
    kiv::Status SetText(std::string&& value);
    kiv::Status SetNode(const kiv::Ptr<IXMLNode>& node) override;
    kiv::Status SetDocument(const kiv::Ptr<IXMLDocument>& document) override;

    virtual int SpareOne();
    virtual int SpareTwo();
    virtual int SpareThree(int first, int second);

    // The frame whose data this is. Not counted: the frame holds the holder,
    // and a count both ways would keep both alive for ever.
    IAIFreim* Owner = nullptr;
    bool Flag = false;
    std::string Text;
    TZemDataKind Kind = zdkNone;
    kiv::Ptr<IXMLNode> Node;
    kiv::Ptr<IXMLDocument> Document;
    // The message of the last failed parse in SetText, "" after a good one.
    std::string ParseError;

protected:
    TAIData(IAIFreim* owner, TZemDataKind kind);
    void* GetInterface(const kiv::Guid& iid) override;

    template <class T, class... A> friend kiv::Ptr<T> kiv::Make(A&&... args);
};

// The code frame. Usual use: fill Lines, Parse, then walk GetData's node.
class TAICode : public TAIFreim {
public:
    static constexpr const char* RootName = "frame";

    kiv::Status CreateContents() override;
    kiv::Status DestroyContents() override;
    // Creates the data holder on first use: kind Xml over an in-memory document
    // with the root "frame". Answers empty when that fails.
    kiv::Result<kiv::Ptr<IAIData>> GetData() override;
    // Clears the frame part (dropping the holder) and the lines.
    kiv::Result<bool> Clear() override;

    // Joins the lines (each followed by CR LF) and parses them into the
    // holder's document; the holder's node becomes the root element. Raises
    // EKivError with the parser's message (line and column) when the text is
    // not well-formed. For a root "frame", reports "--- Class "name" ---" for
    // every "class" inside a "data" child, to OnMessage.
    void Parse();

    std::vector<std::string> Lines; // the program text, one entry per line

protected:
    using TAIFreim::TAIFreim;
    template <class T, class... A> friend kiv::Ptr<T> kiv::Make(A&&... args);
};

// The catalogue of built-in frames -----------------------------------------------------

// A data element of a built-in frame.
struct TElement {
    std::string_view Name;
    std::int32_t Reserved1 = 0;
    std::string_view Description;
    std::string_view Reserved2;
    std::string_view ValueNote;
    std::int32_t Value = 0;
    std::int32_t Reserved3 = 0;
};

// A built-in frame: its identifier, the frame that describes its type, its
// elements (if any) and its text (a name or a description).
struct TFreimRecord {
    std::int64_t ID = 0;
    std::int64_t Type = 0;
    std::uint64_t Reserved8 = 0;
    std::int32_t Reserved4 = 3;
    std::span<const TElement> Elements;
    std::string_view ReservedW;
    std::string_view ReservedN;
    std::array<std::uint8_t, 12> Reserved12 = {};
    std::string_view Text;
};

inline constexpr int BaseFreimCount = 61;

const std::array<TFreimRecord, BaseFreimCount>& BaseFreims();
// The element lists of the rows 0, 128 and 144.
std::span<const TElement> LocalConstantElements();
std::span<const TElement> TaskElements();
std::span<const TElement> ActionElements();

// The class text of the task type in the Zem language (three lines, CR LF).
std::string_view TaskClassText();
// The frame schema: 14 lines separated by CR LF, no line break after the last.
std::string_view FreimSchemaText();
// The code schema: 82 lines separated by CR LF, no line break after the last.
std::string_view CodeSchemaText();
