#pragma once

// The program's own small XML tree, read and written as text without an XML
// library.
//
// TKivXmlNode1 holds one element (name, text, attributes, children). Parse reads
// a fragment of XML into it with a forgiving scanner that only looks for the
// next "<", ">" and "/>": it accepts nearly anything (comments, declarations
// and stray closing tags are read as elements) and fails only when a ">" is
// missing or nothing follows the root tag. ToXml writes the node back as
// markup without declaration, line breaks or indentation.
//
// Ownership: a node owns its child list (TKivXmlCollection) and the list holds
// counted references to its nodes, so a subtree lives while its root is
// referenced; a node taken out of a list lives on while someone references it.
// Parsing, writing and freeing are iterative, so a deep tree never exhausts the
// stack, and each takes time and memory in proportion to its input.

#include "unDateTime.h"
#include "unFormat.h"
#include "unKivEnums.h"
#include "unKivObject.h"
#include "unKivTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kiv {

enum TTrimFlag : unsigned {
    tfLeadingBlanks = 1,  // blanks at the start
    tfTrailingBlanks = 2, // blanks at the end
    tfBlankRuns = 4,      // every run of blanks becomes one blank
};

// Repeats, until nothing more goes: the flagged blank removals, then one CR LF
// pair at the start and one at the end. A blank is the space character only.
std::string TrimText(std::string_view text, unsigned flags);
// "<" and ">" become "&lt;" and "&gt;"; everything else, "&" included, stays.
std::string Escape(std::string_view text);
// "&lt;" and "&gt;" become "<" and ">", left to right; no other entity is known.
std::string Unescape(std::string_view text);

} // namespace kiv

struct TAttribute {
    std::string Name;
    std::string Value;
    friend bool operator==(const TAttribute&, const TAttribute&) = default;
};
using TAttributes = std::vector<TAttribute>;

// Receives the messages of the nodes that name it as their owner.
class TKivXmlOwner {
public:
    TMessageCallback OnMessage; // may be empty: messages are then dropped

    // The callback's answer, or 0 without a callback.
    int Message(TMessageCategory category, TMessageType type, const std::string& format,
                const kiv::FormatArgs& args);
};

class IKivXmlNode1;

class IKivXmlCollection : public virtual kiv::IInterface {
public:
    static constexpr kiv::Guid IID = {
        0x6A1C2F30, 0x3B7E, 0x4C21, {0x9D, 0x41, 0x1E, 0x52, 0x77, 0x0A, 0xB3, 0x20}};

    virtual kiv::Result<int> GetCount() = 0;
    // Takes the node out of the list; false when it is not in it.
    virtual kiv::Result<bool> RemoveNode(const kiv::Ptr<IKivXmlNode1>& node) = 0;
    // The node at the index, or empty outside 0..count-1.
    virtual kiv::Result<kiv::Ptr<IKivXmlNode1>> GetItem(int index) = 0;

protected:
    ~IKivXmlCollection() = default;
};

class IKivXmlNode1 : public virtual kiv::IInterface {
public:
    static constexpr kiv::Guid IID = {
        0x6A1C2F31, 0x3B7E, 0x4C21, {0x9D, 0x41, 0x1E, 0x52, 0x77, 0x0A, 0xB3, 0x21}};

    virtual kiv::Result<int> GetAttributeCount() = 0;
    // Letter case ignored.
    virtual kiv::Result<std::string> GetAttributeText(const std::string& name) = 0;
    // Empty outside 0..count-1.
    virtual kiv::Result<std::string> GetAttributeName(int index) = 0;
    virtual kiv::Result<std::string> GetAttributeValue(int index) = 0;
    virtual kiv::Result<kiv::Ptr<IKivXmlCollection>> GetChildren() = 0;
    virtual kiv::Result<std::string> GetName() = 0;
    virtual kiv::Result<std::string> GetText() = 0;
    virtual kiv::Result<std::string> GetXml() = 0;
    virtual kiv::Status PutAttribute(const std::string& name, const std::string& value) = 0;
    virtual kiv::Status SetName(const std::string& name) = 0;
    virtual kiv::Status SetText(const std::string& text) = 0;
    // Parse; its answer is dropped.
    virtual kiv::Status ParseXml(const std::string& text) = 0;

    // The own text as a value; each answers whether it converted. A Boolean is
    // true only for exactly "True" and always converts.
    virtual kiv::Result<bool> TextAsBool(bool& value) = 0;
    virtual kiv::Result<bool> TextAsDateTime(kiv::TDateTime& value) = 0;
    virtual kiv::Result<bool> TextAsInteger(std::int32_t& value) = 0;
    virtual kiv::Result<bool> TextAsInt64(std::int64_t& value) = 0;
    virtual kiv::Result<bool> TextAsLongInt(std::int32_t& value) = 0;
    virtual kiv::Result<bool> TextAsString(std::string& value) = 0;
    virtual kiv::Result<bool> TextAsByte(std::uint8_t& value) = 0;
    virtual kiv::Result<bool> TextAsLargeInt(std::int64_t& value) = 0;

    // Set the own text from a value (Booleans as "True"/"False").
    virtual kiv::Status SetTextBool(bool value) = 0;
    virtual kiv::Status SetTextDouble(double value) = 0;
    virtual kiv::Status SetTextInteger(std::int32_t value) = 0;
    virtual kiv::Status SetTextString(const std::string& value) = 0;
    virtual kiv::Status SetTextByte(std::uint8_t value) = 0;
    virtual kiv::Status SetTextInt64(std::int64_t value) = 0;

    // A child's text as a value; false when there is no such child or it does
    // not convert.
    virtual kiv::Result<bool> ChildAsBool(const std::string& name, bool& value) = 0;
    virtual kiv::Result<bool> ChildAsDateTime(const std::string& name, kiv::TDateTime& value) = 0;
    virtual kiv::Result<bool> ChildAsDouble(const std::string& name, double& value) = 0;
    virtual kiv::Result<bool> ChildAsInteger(const std::string& name, std::int32_t& value) = 0;
    virtual kiv::Result<bool> ChildAsInt64(const std::string& name, std::int64_t& value) = 0;
    virtual kiv::Result<bool> ChildAsLongInt(const std::string& name, std::int32_t& value) = 0;
    virtual kiv::Result<bool> ChildAsString(const std::string& name, std::string& value) = 0;
    virtual kiv::Result<bool> ChildAsByte(const std::string& name, std::uint8_t& value) = 0;
    virtual kiv::Result<bool> ChildAsLargeInt(const std::string& name, std::int64_t& value) = 0;
    virtual kiv::Result<bool> ChildAsText(const std::string& name, std::string& value) = 0;

    // Set a child's text (the child is added when missing). An empty name is a
    // failure status, except for SetChildString, which then does nothing.
    virtual kiv::Status SetChildBool(const std::string& name, bool value) = 0;
    virtual kiv::Status SetChildDouble(const std::string& name, double value) = 0;
    virtual kiv::Status SetChildReal(const std::string& name, double value) = 0;
    virtual kiv::Status SetChildInteger(const std::string& name, std::int32_t value) = 0;
    // Stores the low 32 bits.
    virtual kiv::Status SetChildInt64(const std::string& name, std::int64_t value) = 0;
    virtual kiv::Status SetChildLongInt(const std::string& name, std::int32_t value) = 0;
    virtual kiv::Status SetChildString(const std::string& name, const std::string& value) = 0;
    virtual kiv::Status SetChildByte(const std::string& name, std::uint8_t value) = 0;
    virtual kiv::Status SetChildLargeInt(const std::string& name, std::int64_t value) = 0;
    // Parses the markup into the child; answers the parse result.
    virtual kiv::Result<bool> SetChildXml(const std::string& name, const std::string& xml) = 0;

protected:
    ~IKivXmlNode1() = default;
};

class TKivXmlNode1;

// The ordered child list of a node.
class TKivXmlCollection : public kiv::TInterfacedObject, public IKivXmlCollection {
public:
    explicit TKivXmlCollection(TKivXmlNode1* parent);
    ~TKivXmlCollection() override;

    // Appends an existing node and gives it the parent's owner. Raises when the
    // node is empty or would become its own descendant.
    void Add(const kiv::Ptr<TKivXmlNode1>& node);
    // A new node with the parent's owner and the name, appended.
    kiv::Ptr<TKivXmlNode1> AddNew(const std::string& name);
    // The first node with exactly this name; empty for an empty name.
    kiv::Ptr<TKivXmlNode1> Find(const std::string& name) const;
    kiv::Ptr<TKivXmlNode1> FindOrAdd(const std::string& name);
    // Empty outside 0..Count()-1.
    kiv::Ptr<TKivXmlNode1> Get(int index) const;
    int Count() const { return static_cast<int>(items_.size()); }
    // Takes the node out of the list; it lives on while referenced elsewhere.
    bool Remove(const TKivXmlNode1* node);
    // Drops every node (and the subtrees nobody else references).
    void Clear();
    // The node that owns this list; null once that node is gone.
    TKivXmlNode1* Parent() const { return parent_; }

    kiv::Result<int> GetCount() override;
    kiv::Result<bool> RemoveNode(const kiv::Ptr<IKivXmlNode1>& node) override;
    kiv::Result<kiv::Ptr<IKivXmlNode1>> GetItem(int index) override;

protected:
    void* GetInterface(const kiv::Guid& iid) override;

private:
    friend class TKivXmlNode1;
    friend class TKivXmlParser;
    // Frees the nodes without recursion: the children of a node that is about
    // to go are moved into the work list first.
    static void ReleaseItems(std::vector<kiv::Ptr<TKivXmlNode1>>& items);

    std::vector<kiv::Ptr<TKivXmlNode1>> items_; // counted: the list keeps its nodes
    TKivXmlNode1* parent_;                      // not counted: the parent owns the list
};

class TKivXmlNode1 : public kiv::TInterfacedObject, public IKivXmlNode1 {
public:
    // Texts of the reader's failures.
    static constexpr const char* TextNoClosingRoot = "Не найден закрывающий символ \">\"";
    static constexpr const char* TextNoClosingContent = "Не найдена закрывающая символ \">\"";

    explicit TKivXmlNode1(std::shared_ptr<TKivXmlOwner> owner = {});
    ~TKivXmlNode1() override;

    // Reads the text into this node. Text is reset; the name, attributes and
    // children are not, so a second parse adds to them. False, with a message to
    // the owner, when a ">" is missing, and false when nothing follows the root tag.
    bool Parse(std::string_view text);
    // Splits the inside of a tag into the name and the attributes.
    void ParseTag(std::string_view tag);
    // This node and its subtree as markup.
    std::string ToXml() const;

    const std::string& Name() const { return name_; }
    std::string Text() const;
    const TAttributes& Attributes() const { return attributes_; }
    const kiv::Ptr<TKivXmlCollection>& Children() const { return children_; }
    const std::shared_ptr<TKivXmlOwner>& Owner() const { return owner_; }
    void SetOwner(std::shared_ptr<TKivXmlOwner> owner) { owner_ = std::move(owner); }

    // The first attribute with the name (compared in upper case unless
    // caseSensitive), or empty.
    std::string GetAttribute(const std::string& name, bool caseSensitive) const;
    // Replaces the value of the attribute with exactly this name, else appends
    // one; an empty name is ignored.
    void SetAttribute(const std::string& name, const std::string& value);
    kiv::Ptr<TKivXmlNode1> AddChild(const std::string& name);
    // Empty for an empty name.
    kiv::Ptr<TKivXmlNode1> FindChild(const std::string& name) const;
    kiv::Ptr<TKivXmlNode1> FindOrAddChild(const std::string& name);
    // Drops all attributes and children.
    void Clear();
    // Hands the message to the owner; 0 without one.
    int Message(TMessageCategory category, TMessageType type, const std::string& format,
                const kiv::FormatArgs& args = {});

    // --- IKivXmlNode1 ---
    kiv::Result<int> GetAttributeCount() override;
    kiv::Result<std::string> GetAttributeText(const std::string& name) override;
    kiv::Result<std::string> GetAttributeName(int index) override;
    kiv::Result<std::string> GetAttributeValue(int index) override;
    kiv::Result<kiv::Ptr<IKivXmlCollection>> GetChildren() override;
    kiv::Result<std::string> GetName() override;
    kiv::Result<std::string> GetText() override;
    kiv::Result<std::string> GetXml() override;
    kiv::Status PutAttribute(const std::string& name, const std::string& value) override;
    kiv::Status SetName(const std::string& name) override;
    kiv::Status SetText(const std::string& text) override;
    kiv::Status ParseXml(const std::string& text) override;
    kiv::Result<bool> TextAsBool(bool& value) override;
    kiv::Result<bool> TextAsDateTime(kiv::TDateTime& value) override;
    kiv::Result<bool> TextAsInteger(std::int32_t& value) override;
    kiv::Result<bool> TextAsInt64(std::int64_t& value) override;
    kiv::Result<bool> TextAsLongInt(std::int32_t& value) override;
    kiv::Result<bool> TextAsString(std::string& value) override;
    kiv::Result<bool> TextAsByte(std::uint8_t& value) override;
    kiv::Result<bool> TextAsLargeInt(std::int64_t& value) override;
    kiv::Status SetTextBool(bool value) override;
    kiv::Status SetTextDouble(double value) override;
    kiv::Status SetTextInteger(std::int32_t value) override;
    kiv::Status SetTextString(const std::string& value) override;
    kiv::Status SetTextByte(std::uint8_t value) override;
    kiv::Status SetTextInt64(std::int64_t value) override;
    kiv::Result<bool> ChildAsBool(const std::string& name, bool& value) override;
    kiv::Result<bool> ChildAsDateTime(const std::string& name, kiv::TDateTime& value) override;
    kiv::Result<bool> ChildAsDouble(const std::string& name, double& value) override;
    kiv::Result<bool> ChildAsInteger(const std::string& name, std::int32_t& value) override;
    kiv::Result<bool> ChildAsInt64(const std::string& name, std::int64_t& value) override;
    kiv::Result<bool> ChildAsLongInt(const std::string& name, std::int32_t& value) override;
    kiv::Result<bool> ChildAsString(const std::string& name, std::string& value) override;
    kiv::Result<bool> ChildAsByte(const std::string& name, std::uint8_t& value) override;
    kiv::Result<bool> ChildAsLargeInt(const std::string& name, std::int64_t& value) override;
    kiv::Result<bool> ChildAsText(const std::string& name, std::string& value) override;
    kiv::Status SetChildBool(const std::string& name, bool value) override;
    kiv::Status SetChildDouble(const std::string& name, double value) override;
    kiv::Status SetChildReal(const std::string& name, double value) override;
    kiv::Status SetChildInteger(const std::string& name, std::int32_t value) override;
    kiv::Status SetChildInt64(const std::string& name, std::int64_t value) override;
    kiv::Status SetChildLongInt(const std::string& name, std::int32_t value) override;
    kiv::Status SetChildString(const std::string& name, const std::string& value) override;
    kiv::Status SetChildByte(const std::string& name, std::uint8_t value) override;
    kiv::Status SetChildLargeInt(const std::string& name, std::int64_t value) override;
    kiv::Result<bool> SetChildXml(const std::string& name, const std::string& xml) override;

protected:
    void* GetInterface(const kiv::Guid& iid) override;

private:
    friend class TKivXmlCollection;
    friend class TKivXmlParser;

    void AssignText(std::string text);
    // The child that a set-child operation writes into; raises for an empty name.
    kiv::Ptr<TKivXmlNode1> ChildToSet(const std::string& name);
    // Runs `convert` on the named child's text; false without such a child.
    template <class T, class Convert>
    bool ConvertChild(const std::string& name, T& value, Convert convert) const;

    TAttributes attributes_;
    // Index of attributes_ by name, built once a node has many attributes.
    std::unordered_map<std::string, std::size_t> attributeIndex_;
    kiv::Ptr<TKivXmlCollection> children_; // counted: created with the node, owned by it
    std::shared_ptr<TKivXmlOwner> owner_;  // shared by every node of a tree
    std::string name_;
    std::string text_;
    // Text that the reader appends to every element still open at the end of
    // the input: shared instead of copied into each of them.
    std::shared_ptr<const std::string> tail_;
};
