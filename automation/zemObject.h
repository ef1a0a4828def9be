#pragma once

// The family's module model: every module, and every object a module shows to
// the others, answers the read-only face IZemObject; a module adds IZemModule.
// TZemObject is a thin shell over an optional inner object to which its getters
// forward (no object of this program is given one, so the answers come from the
// local fields and the defaults); TZemModule adds the module operations.
//
// Modules exchange texts through message queues: TZemMessages is a fixed ring of
// TZemMessage slots reached through IZemMessages.

#include "unAutoClient.h"
#include "unXmlDom.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class IZemMessages;

class IZemObject : public virtual kiv::IInterface {
public:
    static constexpr kiv::Guid IID = {
        0xF4B84C30, 0xA1FA, 0x45DF, {0xB6, 0xFE, 0xFF, 0x9A, 0x3D, 0xE1, 0xB1, 0x5B}};

    virtual kiv::Result<std::int32_t> GetIdentifier() = 0;
    virtual kiv::Result<std::string> GetName() = 0;
    virtual kiv::Result<std::string> GetText1() = 0;
    virtual kiv::Result<std::string> GetText2() = 0;
    virtual kiv::Result<std::string> GetText3() = 0;
    virtual kiv::Result<std::string> GetText4() = 0;
    virtual kiv::Result<std::string> GetText5() = 0;
    virtual kiv::Result<std::int32_t> GetNumber1() = 0;
    virtual kiv::Result<std::int32_t> GetNumber2() = 0;
    virtual kiv::Result<std::int32_t> GetNumber3() = 0;
    virtual kiv::Result<std::int32_t> GetNumber4() = 0;
    virtual kiv::Result<double> GetReal1() = 0;
    virtual kiv::Result<double> GetReal2() = 0;
    virtual kiv::Result<kiv::Ptr<IZemObject>> GetLink() = 0;

protected:
    ~IZemObject() = default;
};

class IZemModule : public virtual IZemObject {
public:
    static constexpr kiv::Guid IID = {
        0x0547D93D, 0x3551, 0x45F2, {0xA9, 0x0F, 0xFF, 0x1D, 0xC6, 0x58, 0x08, 0xA5}};

    virtual kiv::Result<bool> ModuleFlag1() = 0;
    virtual kiv::Status ModuleAction1(std::int32_t value) = 0;
    virtual kiv::Result<bool> ModuleFlag2() = 0;
    virtual kiv::Status ModuleAction2(std::int32_t value) = 0;
    virtual kiv::Result<std::int32_t> ModuleNumber() = 0;
    // The module's message queue, or empty.
    virtual kiv::Result<kiv::Ptr<IZemMessages>> GetMessages() = 0;

protected:
    ~IZemModule() = default;
};

class IZemMessages : public virtual kiv::IInterface {
public:
    static constexpr kiv::Guid IID = {
        0x14A5FEF2, 0x9C43, 0x4FE1, {0x98, 0xDB, 0xF5, 0xCB, 0x78, 0x62, 0xA7, 0x36}};

    // Queues the text; a full queue drops it and still answers success.
    virtual kiv::Status Add(const std::string& text) = 0;
    // The oldest text, taken out of the queue; empty when the queue is empty.
    virtual kiv::Result<std::string> Next() = 0;
    virtual kiv::Result<std::int32_t> GetCapacity() = 0;

protected:
    ~IZemMessages() = default;
};

// Enumerations of the module model -------------------------------------------

enum TZemMessageKind : std::uint8_t {
    mkNone = 0,
    mkComand = 1,
    mkEvent = 2,
    mkAnswer = 3,
    mkPing = 4,
    mkText = 5, // a plain text message, the kind Add gives
};

inline constexpr std::array<std::string_view, 6> ZemMessageKindNames = {
    "", "Comand", "Event", "Answer", "Ping", "",
};

enum TZemModuleKind : std::uint8_t {
    mdkUnknown = 0,
    mdkAgent = 1,
    mdkSource = 2,
};

inline constexpr std::array<std::string_view, 3> ZemModuleKindCaptions = {
    "Не известно/не определено",
    "Агент",
    "Источник",
};

// Module objects -----------------------------------------------------------------

class TZemObject : public TAutoSubObject, public virtual IZemObject {
public:
    // The getters, in the class's own order. Each answers the inner object's
    // answer when there is one; a failing inner object gives the fallback
    // (the local identifier, an empty text, 0 or no reference), never a failure.
    kiv::Result<std::string> GetText3() override;
    kiv::Result<std::int32_t> GetNumber4() override;
    kiv::Result<std::string> GetText4() override;
    kiv::Result<double> GetReal1() override;
    kiv::Result<double> GetReal2() override;
    kiv::Result<std::string> GetText2() override;
    kiv::Result<std::string> GetText5() override;
    kiv::Result<std::int32_t> GetIdentifier() override;
    kiv::Result<std::int32_t> GetNumber1() override;
    kiv::Result<std::int32_t> GetNumber2() override;
    kiv::Result<std::string> GetName() override;
    kiv::Result<kiv::Ptr<IZemObject>> GetLink() override; // Link, never forwarded
    kiv::Result<std::int32_t> GetNumber3() override;
    kiv::Result<std::string> GetText1() override;

    // Setters of the class only (no interface offers them). SetIdentifier and
    // SetName store their values; the others accept theirs and change nothing.
    virtual kiv::Status SetText3(const std::string& value);
    virtual kiv::Status SetNumber4(std::int32_t value);
    virtual kiv::Status SetText4(const std::string& value);
    virtual kiv::Status SetReal1(double value);
    virtual kiv::Status SetReal2(double value);
    virtual kiv::Status SetText2(const std::string& value);
    virtual kiv::Status SetText5(const std::string& value);
    virtual kiv::Status SetIdentifier(std::int32_t value);
    virtual kiv::Status SetNumber1(std::int32_t value);
    virtual kiv::Status SetNumber2(std::int32_t value);
    virtual kiv::Status SetName(const std::string& value);
    virtual kiv::Status SetLink(std::int32_t value);
    virtual kiv::Status SetNumber3(std::int32_t value);

    virtual kiv::Result<bool> Test1(std::int32_t value);
    virtual kiv::Result<bool> Test2(std::int32_t value);
    virtual kiv::Result<bool> Test3();
    virtual kiv::Result<bool> Test4();

    std::int32_t Identifier = 0;
    std::string Name;
    kiv::Ptr<IZemObject> Inner; // the getters forward here; empty in this program
    kiv::Ptr<IZemObject> Link;  // answered by GetLink; empty in this program

    TZemObject(TAutoClient* owner, const kiv::Ptr<kiv::ITypeLib>& typeLib,
               const kiv::Guid& dispatchIid, bool flag);

protected:
    void* GetInterface(const kiv::Guid& iid) override;
};

class TZemModule : public TZemObject, public virtual IZemModule {
public:
    kiv::Result<bool> ModuleFlag1() override;                   // false
    kiv::Result<kiv::Ptr<IZemMessages>> GetMessages() override; // the inner module's queue
    kiv::Result<std::int32_t> ModuleNumber() override;          // 0
    kiv::Result<bool> ModuleFlag2() override;                   // false
    kiv::Status ModuleAction1(std::int32_t value) override;     // nothing
    kiv::Status ModuleAction2(std::int32_t value) override;     // nothing
    // Ends the module's work; nothing here (the core client drops its link).
    virtual void Shutdown();

    TZemModule(TAutoClient* owner, const kiv::Ptr<kiv::ITypeLib>& typeLib,
               const kiv::Guid& dispatchIid, bool flag);

protected:
    void* GetInterface(const kiv::Guid& iid) override;
};

// Message queue -------------------------------------------------------------------

struct TZemMessage {
    std::uint64_t Stamp = 0; // zero for texts queued by Add
    std::string Text;
    TZemMessageKind Kind = mkNone; // mkNone: the slot is free
    // Further fields of the family's record that this program neither sets nor reads.
    std::string Text2;
    kiv::Ptr<IXMLNode> Node;
    std::int32_t Number1 = 0;
    std::int32_t Number2 = 0;
};

class TZemMessages : public kiv::TInterfacedObject, public virtual IZemMessages {
public:
    // Texts pass through the narrow form (characters outside Windows-1251 become "?").
    kiv::Status Add(const std::string& text) override;
    kiv::Result<std::string> Next() override;
    kiv::Result<std::int32_t> GetCapacity() override;

    std::vector<TZemMessage> Items; // the ring; its length is the capacity
    std::int32_t Sequence = 1;
    std::int32_t WriteIndex = 0;
    std::int32_t ReadIndex = 0;
    kiv::Ptr<kiv::ITypeLib> TypeLib;

    // Raises when the library does not describe the interface or the capacity
    // is below 1.
    TZemMessages(const kiv::Ptr<kiv::ITypeLib>& typeLib, const kiv::Guid& dispatchIid,
                 std::int32_t capacity);

protected:
    void* GetInterface(const kiv::Guid& iid) override;
};
