#pragma once

// Configuration documents and typed values.
//
// TKivXmlDocument opens a configuration document: Open loads the file, or, when
// the file is missing or unreadable, builds a fresh document (declaration with
// version "1.0" and encoding "Windows-1251", one root element) and writes it to
// the file at once, reporting each step to its message sink. The caller keeps
// Document and drops the opener.
//
// TKivXmlNode's static operations are the one way to read and write a value:
// a value is the text of a named child element of a section element. Reads
// answer whether the variable now holds a value from the document (the variable
// is left alone otherwise); writes answer whether the element now holds the
// value. A null section makes every operation answer false (or null).

#include "unDateTime.h"
#include "unFormat.h"
#include "unKivEnums.h"
#include "unKivObject.h"
#include "unKivTypes.h"
#include "unXmlDom.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kiv {

// Text forms of configuration values. Every parser uses the whole text and
// answers false (value untouched) for anything else.

// Optional leading blanks, an optional sign, then decimal digits or hexadecimal
// digits after "$", "x", "X", "0x" or "0X". Decimal values must lie in the
// 32-bit range; hexadecimal ones may use all 32 bits ("$FFFFFFFF" is -1).
bool TextToInt32(std::string_view text, std::int32_t& value);
// The same rule over 64 bits.
bool TextToInt64(std::string_view text, std::int64_t& value);
// Optional leading blanks, an optional sign, digits with "." as the decimal
// point and an optional exponent. Values outside the type's range fail.
bool TextToDouble(std::string_view text, double& value);
bool TextToSingle(std::string_view text, float& value);
// "True"/"False" in any letter case, or a number (zero is false).
bool TextToBool(std::string_view text, bool& value);

// The shortest text that reads back to the same value; false for infinities and NaN.
bool DoubleToText(double value, std::string& text);
bool SingleToText(float value, std::string& text);

} // namespace kiv

class TKivXmlDocument {
public:
    // Texts of the opening steps.
    static constexpr const char* TextOpenError =
        "Произошла ошибка при открытиии файла конфигураций \"%s\"";
    static constexpr const char* TextSaving = "Сохраняем документ";
    static constexpr const char* TextCreating = "Создаем документ";
    static constexpr const char* TextActivating = "Активируем документ";
    static constexpr const char* TextEncoding = "Задаем кодировку \"Windows-1251\"";
    static constexpr const char* TextVersion = "Задаем версию \"1.0\"";
    static constexpr const char* TextIndent = "Задаем отступы <2 пробела>";
    static constexpr const char* TextRoot = "Создаем главный элемент документа \"Config\"";
    static constexpr const char* TextChildren = "Создаем дочерние элементы";

    // Why a file that is there could not be used, and the name it is kept under.
    static constexpr const char* TextKeptAs = "%s; the file is kept as \"%s\"";
    // A temporary file of a save that was cut short (the process was killed).
    static constexpr const char* TextStaleRemoved = "Removed \"%s\", left by an unfinished save";

    // Suffix of the copies that keep the bytes of files that could not be
    // loaded: "<file>.bad", then "<file>.bad.1", "<file>.bad.2"...; the newest
    // has the highest number, and the oldest go beyond MaxBadCopies.
    static constexpr const char* BadFileSuffix = ".bad";
    static constexpr std::size_t MaxBadCopies = 10;

    // Stores the three values; no file is touched. An empty file name means an
    // in-memory document, an empty root name a document without a root.
    TKivXmlDocument(std::string fileName, std::string rootName, TMessageSink messageSink = {});

    // Loads the file into Document (creating it on first use), or builds a fresh
    // document and saves it to the file when loading fails. The root element
    // of a loaded file is not compared with RootName, except behind a link: a
    // link to a file whose root is not RootName (when set) counts as not
    // loaded, so another program's file is never written. Before the fresh
    // document replaces a file that exists but cannot be loaded, the old file is
    // moved to a copy of its own (BadFileSuffix), and Problem says why and
    // where. Temporary files of saves cut short are removed first. Always
    // answers true; a folder that cannot be made, a failure to keep the old file
    // or to save the fresh one is raised as EKivError.
    bool Open();
    // Makes Document a fresh empty document with the declaration and, when
    // RootName is set, the root element.
    void CreateNewDocument();
    // Formats and hands one message to MessageSink; false when there is no sink,
    // when formatting or the sink fails, or when the sink answers 0 or less.
    bool Message(TMessageCategory category, TMessageType type, const std::string& format,
                 const kiv::FormatArgs& args = {});

    kiv::Ptr<IXMLDocument> Document; // created by the first Open
    std::string FileName;
    std::string RootName;
    TMessageSink MessageSink;
    // Set by Open when a file that was there could not be used (TextKeptAs
    // filled), "" otherwise; KeptAs is the copy that keeps it.
    std::string Problem;
    std::string KeptAs;
};

// A wrapped configuration node: the instance operations apply the static
// readers and writers to Node.
class IKivXmlNode : public virtual kiv::IInterface {
public:
    static constexpr kiv::Guid IID = {
        0x6A1C2F20, 0x3B7E, 0x4C21, {0x9D, 0x41, 0x1E, 0x52, 0x77, 0x0A, 0xB3, 0x10}};

    // A spare text property: reads empty, ignores what is written.
    virtual kiv::Result<std::string> GetSpareText() = 0;
    virtual kiv::Status SetSpareText(const std::string& text) = 0;
    // The node's own text; empty unless the node holds text.
    virtual kiv::Result<std::string> GetNodeText() = 0;
    // The node's own text as a value; each answers whether it succeeded.
    virtual kiv::Result<bool> TextToBool(bool& value) = 0;
    virtual kiv::Result<bool> TextToDouble(double& value) = 0;
    virtual kiv::Result<bool> TextToInteger(std::int32_t& value) = 0;
    virtual kiv::Result<bool> TextToInt64(std::int64_t& value) = 0;
    virtual kiv::Result<bool> TextToLongInt(std::int32_t& value) = 0;
    virtual kiv::Result<bool> TextToString(std::string& value) = 0;
    virtual kiv::Result<bool> TextToByte(std::uint8_t& value) = 0;
    // Sets the node's own text from a value; each answers whether it was set.
    virtual kiv::Result<bool> SetNodeText(const std::string& value) = 0;
    virtual kiv::Result<bool> BoolToText(bool value) = 0;
    virtual kiv::Result<bool> DoubleToText(double value) = 0;
    virtual kiv::Result<bool> IntegerToText(std::int32_t value) = 0;
    virtual kiv::Result<bool> StringToText(const std::string& value) = 0;
    virtual kiv::Result<bool> ByteToText(std::uint8_t value) = 0;
    // A named child's text as a value; each answers whether it succeeded.
    virtual kiv::Result<bool> ReadChildBool(const std::string& name, bool& value) = 0;
    virtual kiv::Result<bool> ReadChildDateTime(const std::string& name, kiv::TDateTime& value) = 0;
    virtual kiv::Result<bool> ReadChildDouble(const std::string& name, double& value) = 0;
    virtual kiv::Result<bool> ReadChildShortInt(const std::string& name, std::int8_t& value) = 0;
    virtual kiv::Result<bool> ReadChildSmallInt(const std::string& name, std::int16_t& value) = 0;
    virtual kiv::Result<bool> ReadChildInteger(const std::string& name, std::int32_t& value) = 0;
    virtual kiv::Result<bool> ReadChildInt64(const std::string& name, std::int64_t& value) = 0;
    virtual kiv::Result<bool> ReadChildLongInt(const std::string& name, std::int32_t& value) = 0;
    virtual kiv::Result<bool> ReadChildString(const std::string& name, std::string& value) = 0;
    virtual kiv::Result<bool> ReadChildByte(const std::string& name, std::uint8_t& value) = 0;
    virtual kiv::Result<bool> ReadChildWord(const std::string& name, std::uint16_t& value) = 0;
    virtual kiv::Result<bool> ReadChildCardinal(const std::string& name, std::uint32_t& value) = 0;
    // Writes a named child; each answers whether the child now holds the value.
    virtual kiv::Result<bool> WriteChildBool(const std::string& name, bool value) = 0;
    virtual kiv::Result<bool> WriteChildDateTime(const std::string& name, kiv::TDateTime value) = 0;
    virtual kiv::Result<bool> WriteChildDouble(const std::string& name, double value) = 0;
    virtual kiv::Result<bool> WriteChildInteger(const std::string& name, std::int32_t value) = 0;
    // Stores the low 32 bits.
    virtual kiv::Result<bool> WriteChildInt64(const std::string& name, std::int64_t value) = 0;
    virtual kiv::Result<bool> WriteChildLongInt(const std::string& name, std::int32_t value) = 0;
    virtual kiv::Result<bool> WriteChildString(const std::string& name,
                                               const std::string& value) = 0;
    virtual kiv::Result<bool> WriteChildByte(const std::string& name, std::uint8_t value) = 0;
    // Finds or adds the child and sets its text without the checks of the
    // other writes: answers true, or a failure status when it cannot.
    virtual kiv::Result<bool> WriteChildText(const std::string& name, const std::string& value) = 0;
    virtual kiv::Result<kiv::Ptr<IXMLNode>> FindOrAddChildNode(const std::string& name) = 0;

protected:
    ~IKivXmlNode() = default;
};

class TKivXmlNode : public kiv::TInterfacedObject, public IKivXmlNode {
public:
    explicit TKivXmlNode(kiv::Ptr<IXMLNode> node = {});

    kiv::Ptr<IXMLNode> Node; // the wrapped node; may be empty

    // A request for IXMLNode answers Node itself.
    kiv::HResult QueryInterface(const kiv::Guid& iid, void** out) override;

    // --- Values by name (section, name, value) ---

    // The first child element named `name`, else a new one appended at the end.
    // Null only for a null section; raises for a name that is no XML name.
    static kiv::Ptr<IXMLNode> FindOrAddChild(const kiv::Ptr<IXMLNode>& section,
                                             const std::string& name);

    static bool ReadBool(const kiv::Ptr<IXMLNode>& section, const std::string& name, bool& value);
    static bool ReadInteger(const kiv::Ptr<IXMLNode>& section, const std::string& name,
                            std::int32_t& value);
    // Read as a 32-bit value and sign-extended.
    static bool ReadInt64(const kiv::Ptr<IXMLNode>& section, const std::string& name,
                          std::int64_t& value);
    static bool ReadSingle(const kiv::Ptr<IXMLNode>& section, const std::string& name,
                           float& value);
    static bool ReadDouble(const kiv::Ptr<IXMLNode>& section, const std::string& name,
                           double& value);
    static bool ReadString(const kiv::Ptr<IXMLNode>& section, const std::string& name,
                           std::string& value);
    static bool ReadDateTime(const kiv::Ptr<IXMLNode>& section, const std::string& name,
                             kiv::TDateTime& value);

    // The value, or `def` when it cannot be read.
    static std::int32_t ReadIntegerDef(const kiv::Ptr<IXMLNode>& section, const std::string& name,
                                       std::int32_t def);
    static std::int64_t ReadInt64Def(const kiv::Ptr<IXMLNode>& section, const std::string& name,
                                     std::int64_t def);
    static std::string ReadStringDef(const kiv::Ptr<IXMLNode>& section, const std::string& name,
                                     const std::string& def);
    static kiv::TDateTime ReadDateTimeDef(const kiv::Ptr<IXMLNode>& section,
                                          const std::string& name, kiv::TDateTime def);

    // False for a null section, a name that is no XML name, an element that holds
    // child elements (left unchanged), a text XML cannot hold, or a number that
    // has no text form (infinity, NaN).
    static bool WriteBool(const kiv::Ptr<IXMLNode>& section, const std::string& name, bool value);
    static bool WriteInteger(const kiv::Ptr<IXMLNode>& section, const std::string& name,
                             std::int32_t value);
    static bool WriteSingle(const kiv::Ptr<IXMLNode>& section, const std::string& name,
                            float value);
    static bool WriteDouble(const kiv::Ptr<IXMLNode>& section, const std::string& name,
                            double value);
    static bool WriteDateTime(const kiv::Ptr<IXMLNode>& section, const std::string& name,
                              kiv::TDateTime value);
    static bool WriteString(const kiv::Ptr<IXMLNode>& section, const std::string& name,
                            const std::string& value);

    // --- A node's own text ---
    // A node yields a value only when it holds a single, non-empty text; any
    // other content, or text that does not convert, answers false.
    static bool ReadNodeBool(const kiv::Ptr<IXMLNode>& node, bool& value);
    static bool ReadNodeInteger(const kiv::Ptr<IXMLNode>& node, std::int32_t& value);
    // The 64-bit integer rule.
    static bool ReadNodeInt64(const kiv::Ptr<IXMLNode>& node, std::int64_t& value);
    static bool ReadNodeSingle(const kiv::Ptr<IXMLNode>& node, float& value);
    static bool ReadNodeDouble(const kiv::Ptr<IXMLNode>& node, double& value);
    static bool ReadNodeString(const kiv::Ptr<IXMLNode>& node, std::string& value);

    // --- IKivXmlNode ---
    kiv::Result<std::string> GetSpareText() override;
    kiv::Status SetSpareText(const std::string& text) override;
    kiv::Result<std::string> GetNodeText() override;
    kiv::Result<bool> TextToBool(bool& value) override;
    kiv::Result<bool> TextToDouble(double& value) override;
    kiv::Result<bool> TextToInteger(std::int32_t& value) override;
    kiv::Result<bool> TextToInt64(std::int64_t& value) override;
    kiv::Result<bool> TextToLongInt(std::int32_t& value) override;
    kiv::Result<bool> TextToString(std::string& value) override;
    kiv::Result<bool> TextToByte(std::uint8_t& value) override;
    kiv::Result<bool> SetNodeText(const std::string& value) override;
    kiv::Result<bool> BoolToText(bool value) override;
    kiv::Result<bool> DoubleToText(double value) override;
    kiv::Result<bool> IntegerToText(std::int32_t value) override;
    kiv::Result<bool> StringToText(const std::string& value) override;
    kiv::Result<bool> ByteToText(std::uint8_t value) override;
    kiv::Result<bool> ReadChildBool(const std::string& name, bool& value) override;
    kiv::Result<bool> ReadChildDateTime(const std::string& name, kiv::TDateTime& value) override;
    kiv::Result<bool> ReadChildDouble(const std::string& name, double& value) override;
    kiv::Result<bool> ReadChildShortInt(const std::string& name, std::int8_t& value) override;
    kiv::Result<bool> ReadChildSmallInt(const std::string& name, std::int16_t& value) override;
    kiv::Result<bool> ReadChildInteger(const std::string& name, std::int32_t& value) override;
    kiv::Result<bool> ReadChildInt64(const std::string& name, std::int64_t& value) override;
    kiv::Result<bool> ReadChildLongInt(const std::string& name, std::int32_t& value) override;
    kiv::Result<bool> ReadChildString(const std::string& name, std::string& value) override;
    kiv::Result<bool> ReadChildByte(const std::string& name, std::uint8_t& value) override;
    kiv::Result<bool> ReadChildWord(const std::string& name, std::uint16_t& value) override;
    kiv::Result<bool> ReadChildCardinal(const std::string& name, std::uint32_t& value) override;
    kiv::Result<bool> WriteChildBool(const std::string& name, bool value) override;
    kiv::Result<bool> WriteChildDateTime(const std::string& name, kiv::TDateTime value) override;
    kiv::Result<bool> WriteChildDouble(const std::string& name, double value) override;
    kiv::Result<bool> WriteChildInteger(const std::string& name, std::int32_t value) override;
    kiv::Result<bool> WriteChildInt64(const std::string& name, std::int64_t value) override;
    kiv::Result<bool> WriteChildLongInt(const std::string& name, std::int32_t value) override;
    kiv::Result<bool> WriteChildString(const std::string& name, const std::string& value) override;
    kiv::Result<bool> WriteChildByte(const std::string& name, std::uint8_t value) override;
    kiv::Result<bool> WriteChildText(const std::string& name, const std::string& value) override;
    kiv::Result<kiv::Ptr<IXMLNode>> FindOrAddChildNode(const std::string& name) override;

    // Single precision by name, outside the interface.
    bool ReadChildSingle(const std::string& name, float& value);
    bool WriteChildSingle(const std::string& name, float value);

protected:
    void* GetInterface(const kiv::Guid& iid) override;
};
