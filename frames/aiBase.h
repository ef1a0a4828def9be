#pragma once

// Frames: the family's unit of knowledge. A frame is an identified record that
// says when it was created, which frame describes its type, which frames it
// links to and which store (source) it belongs to; it writes itself into an
// XML element and reads itself back from one.
//
// Usual life: Make<TAIFreim>(store, id) (or an unplaced frame, then
// AttachToStore and AssignId while it is not initialised), Initialize, work,
// Finalize (which clears it) or Dispose, drop the reference. A frame is placed
// when it has a store and an identifier above 0; Initialize answers that.
//
// A frame never formats its messages and never uses Log: Message and MessageW
// hand category, type, format and arguments to OnMessage unchanged, so the
// receiver does the formatting. Without OnMessage a frame is silent.

#include "unDateTime.h"
#include "unKivObject.h"

#include <cstdint>
#include <string>
#include <vector>

class IAIData;
class IAISource;
class TAI_Connects;

// A frame's list of links (identifiers of linked frames). Safe-call operations.
class IAILinks : public virtual kiv::IInterface {
public:
    static constexpr kiv::Guid IID = {
        0x5C7E2A40, 0x1F3B, 0x4A9D, {0x8E, 0x21, 0x6B, 0x3C, 0x90, 0x4D, 0x17, 0x01}};

    virtual kiv::Result<int> Add(std::int64_t freimId) = 0;
    virtual kiv::Result<bool> Clear() = 0;
    virtual kiv::Result<bool> Remove(std::int64_t freimId) = 0;
    virtual kiv::Result<bool> Delete(int index) = 0;
    virtual kiv::Result<std::int64_t> GetItem(int index) = 0;
    virtual kiv::Result<int> IndexOf(std::int64_t freimId) = 0;
    virtual kiv::Result<int> Count() = 0;
    virtual kiv::Result<std::int64_t> GetListId() = 0;
    virtual kiv::Result<bool> SpareA(int index) = 0;
    virtual kiv::Result<bool> SpareB(int index) = 0;
    virtual kiv::Result<bool> SpareC(int index, std::int64_t freimId) = 0;
    virtual kiv::Status SetListId(std::int64_t listId) = 0;

protected:
    ~IAILinks() = default;
};

// A frame as seen from outside. Safe-call operations, after those of IKivObject.
class IAIFreim : public virtual IKivObject {
public:
    static constexpr kiv::Guid IID = {
        0x5C7E2A40, 0x1F3B, 0x4A9D, {0x8E, 0x21, 0x6B, 0x3C, 0x90, 0x4D, 0x17, 0x02}};

    virtual kiv::Result<kiv::Ptr<IAILinks>> GetConnects() = 0;
    virtual kiv::Result<kiv::Ptr<IAIData>> GetData() = 0;
    virtual kiv::Result<kiv::TDateTime> GetDateTimeCreate() = 0;
    virtual kiv::Result<std::string> GetIdText() = 0;
    virtual kiv::Result<std::int64_t> GetType() = 0;
    virtual kiv::Result<kiv::Ptr<IAISource>> GetSource() = 0;
    virtual kiv::Result<std::int64_t> GetId() = 0;
    virtual kiv::Status SetDateTimeCreate(kiv::TDateTime value) = 0;
    virtual kiv::Status SetType(std::int64_t value) = 0;
    virtual kiv::Status SetSource(const kiv::Ptr<IAISource>& source) = 0;
    // Ignored while the frame is initialised.
    virtual kiv::Status SetId(std::int64_t value) = 0;

protected:
    ~IAIFreim() = default;
};

// A frame store: hands out identifiers and finds frames by identifier. Unlike
// the frame operations these are plain calls: failures propagate as errors.
class IAISource : public virtual IAIFreim {
public:
    static constexpr kiv::Guid IID = {
        0x5C7E2A40, 0x1F3B, 0x4A9D, {0x8E, 0x21, 0x6B, 0x3C, 0x90, 0x4D, 0x17, 0x03}};

    // The frame with the identifier; may be empty, which the caller must check.
    virtual kiv::Ptr<IAIFreim> GetFreim(std::int64_t freimId) = 0;
    virtual std::int64_t NewId() = 0;

protected:
    ~IAISource() = default;
};

// A frame's data holder: content as text or as an XML tree (see aiCode.h).
// Safe-call operations. Kinds cross the interface as their codes.
class IAIData : public virtual kiv::IInterface {
public:
    static constexpr kiv::Guid IID = {
        0x5C7E2A40, 0x1F3B, 0x4A9D, {0x8E, 0x21, 0x6B, 0x3C, 0x90, 0x4D, 0x17, 0x04}};

    virtual kiv::Status Clear() = 0;
    virtual kiv::Result<int> GetKindCode() = 0;
    virtual kiv::Result<bool> GetFlag() = 0;
    virtual kiv::Result<kiv::Ptr<kiv::IInterface>> GetStream() = 0;
    virtual kiv::Result<std::string> GetText() = 0;
    virtual kiv::Result<kiv::Ptr<IXMLNode>> GetNode() = 0;
    virtual kiv::Result<kiv::Ptr<IXMLDocument>> GetDocument() = 0;
    virtual kiv::Status SetFlag(bool value) = 0;
    virtual kiv::Status SetKindCode(int code) = 0;
    virtual kiv::Status SetText(const std::string& value) = 0;
    virtual kiv::Status SetNode(const kiv::Ptr<IXMLNode>& node) = 0;
    virtual kiv::Status SetDocument(const kiv::Ptr<IXMLDocument>& document) = 0;

protected:
    ~IAIData() = default;
};

// The frame. Fields are public, as the family's records are.
class TAIFreim : public TKivObject, public virtual IAIFreim {
public:
    // Reported by operations that a descendant must supply.
    static constexpr const char* TextNotOverridden = "Функция \"%s\" не переопределена";

    // IAIFreim
    kiv::Result<kiv::Ptr<IAILinks>> GetConnects() override;
    kiv::Result<kiv::TDateTime> GetDateTimeCreate() override;
    kiv::Result<std::string> GetIdText() override;
    kiv::Result<std::int64_t> GetType() override;
    kiv::Result<kiv::Ptr<IAISource>> GetSource() override;
    kiv::Result<std::int64_t> GetId() override;
    kiv::Status SetDateTimeCreate(kiv::TDateTime value) override;
    kiv::Status SetType(std::int64_t value) override;
    kiv::Status SetSource(const kiv::Ptr<IAISource>& source) override;
    kiv::Status SetId(std::int64_t value) override;

    // Replaced operations of the object base.
    kiv::Status CreateContents() override;
    kiv::Status DestroyContents() override;
    // Clears the frame (releasing its store) and leaves it not initialised.
    kiv::Result<bool> Finalize() override;
    // Answers whether the frame is placed; it counts as initialised either way.
    kiv::Result<bool> Initialize() override;
    bool Message(TMessageCategory category, TMessageType type, const std::string& format,
                 const kiv::FormatArgs& args = {}) override;
    void Dispose() override;
    int MessageW(TMessageCategory category, TMessageType type, const std::string& format,
                 const kiv::FormatArgs& args = {}) override;

    // Operations of the frame, in their declared order.
    kiv::Result<kiv::Ptr<IAIData>> GetData() override;
    virtual std::string GetXmlText();
    // Returns the frame to the not-initialised state: no links, data, store or identifier.
    virtual kiv::Result<bool> Clear();
    virtual bool Prepare();
    virtual bool HasSourceAndId();
    virtual kiv::Result<bool> SpareCheckA(std::int32_t value);
    // Clears the frame, then reads "ID", "DateTimeCreate" and "Type" (0 when
    // absent or unreadable). Adds an empty "Connects" child when the node has
    // none. An empty node answers false and leaves the frame alone.
    virtual kiv::Result<bool> LoadFromXml(const kiv::Ptr<IXMLNode>& node);
    virtual int SpareValue();
    virtual kiv::Result<bool> SpareCheckB(std::int32_t value);
    // Writes "ID", "DateTimeCreate", "Type" (identifiers as their low 32 bits)
    // and the links. An empty node answers false; a value that cannot be
    // written fails, leaving what was written before it.
    virtual kiv::Result<bool> SaveToXml(const kiv::Ptr<IXMLNode>& node);

    // Both are ignored while the frame is initialised.
    void AssignId(std::int64_t value);
    void AttachToStore(const kiv::Ptr<IAISource>& store);

    kiv::Ptr<TAI_Connects> Connects; // owned link list; none until someone makes one
    kiv::Ptr<IAIData> Data;          // shared data holder
    kiv::TDateTime DateTimeCreate = 0;
    std::int64_t ID = 0;        // identifier within the store; 0 = none yet
    kiv::Ptr<IAISource> Source; // the store this frame belongs to (counted)
    std::int64_t Type = 0;      // ID of the frame that describes this one's type

protected:
    explicit TAIFreim(const kiv::Ptr<IAISource>& source = {}, std::int64_t id = 0);
    ~TAIFreim() override;
    void* GetInterface(const kiv::Guid& iid) override;

    template <class T, class... A> friend kiv::Ptr<T> kiv::Make(A&&... args);
};

// A frame with a name, a title and a description.
class TAIFreimNamed : public TAIFreim {
public:
    // Also reads "Description", "Name" and "Title"; a missing one keeps its text.
    kiv::Result<bool> LoadFromXml(const kiv::Ptr<IXMLNode>& node) override;
    kiv::Result<bool> SaveToXml(const kiv::Ptr<IXMLNode>& node) override;

    std::string Description;
    std::string Name; // the frame's name, not the object name
    std::string Title;

protected:
    using TAIFreim::TAIFreim;
    template <class T, class... A> friend kiv::Ptr<T> kiv::Make(A&&... args);
};

// The common base of the stores and the interpreter.
class TAIObject : public TAIFreimNamed {
public:
    // Reserved texts of the family's object model; nothing reads them yet.
    std::string ObjectClass;
    std::string ObjectText;
    std::string ObjectNote;

protected:
    using TAIFreimNamed::TAIFreimNamed;
    template <class T, class... A> friend kiv::Ptr<T> kiv::Make(A&&... args);
};

// A frame's link list. Its queries answer fixed values, so a list always
// behaves as empty; it reads "Connect"/"IdFreim" pairs and writes one
// "Connect" per link with the identifier as its text.
class TAI_Connects : public kiv::TInterfacedObject, public virtual IAILinks {
public:
    // One link as a store would keep it.
    struct TLink {
        std::int64_t IdFreim = 0;
        friend bool operator==(const TLink&, const TLink&) = default;
    };

    kiv::Result<int> Add(std::int64_t freimId) override;
    kiv::Result<bool> Clear() override;
    kiv::Result<bool> Remove(std::int64_t freimId) override;
    kiv::Result<bool> Delete(int index) override;
    kiv::Result<std::int64_t> GetItem(int index) override;
    kiv::Result<int> IndexOf(std::int64_t freimId) override;
    kiv::Result<int> Count() override;
    kiv::Result<std::int64_t> GetListId() override;
    kiv::Result<bool> SpareA(int index) override;
    // Calls Add for the "IdFreim" of every "Connect" child; an empty node answers false.
    virtual kiv::Result<bool> LoadFromXml(const kiv::Ptr<IXMLNode>& node);
    // Appends one "Connect" per link; an empty node answers false.
    virtual kiv::Result<bool> SaveToXml(const kiv::Ptr<IXMLNode>& node);
    kiv::Result<bool> SpareB(int index) override;
    kiv::Result<bool> SpareC(int index, std::int64_t freimId) override;
    kiv::Status SetListId(std::int64_t listId) override;

    std::vector<TLink> Links;
    std::int64_t ListId = 0;

protected:
    TAI_Connects() = default;
    ~TAI_Connects() override = default;
    void* GetInterface(const kiv::Guid& iid) override;

    template <class T, class... A> friend kiv::Ptr<T> kiv::Make(A&&... args);
};
