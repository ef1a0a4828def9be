#pragma once

// TKivObject: the base of every long-lived object with a managed life (program
// objects, log documents, frames, stores, the interpreter).
//
// Life cycle: Make<T>(...) runs the constructor, then CreateContents (inside
// construction) and AfterCreate. The owner then calls Initialize, Start, ...,
// Stop, Finalize and Dispose, and drops its reference. When the last reference
// goes, DestroyContents runs, then Finalize if the object is still initialised.
//
// Misuse of the cycle (initialising twice, finalising twice, working
// uninitialised, no configuration node) is reported through the message path,
// never raised. Messages climb Message -> MessageW -> PutMessage -> Log.
//
// Operations marked "safe" follow the safe-call convention: they trap every
// error inside and answer a failure status (kiv::Status / kiv::Result<T>);
// callers raise it again with get()/Check() unless they are meant to ignore it.

#include "unFormat.h"
#include "unKivEnums.h"
#include "unKivTypes.h"
#include "unXmlDom.h"

#include <cstdint>
#include <functional>
#include <string>

class ILogNode;

// (category, type, format, arguments) -> integer: the shape of MessageW.
using TMessageCallback =
    std::function<int(TMessageCategory, TMessageType, const std::string&, const kiv::FormatArgs&)>;
// Hands the four values to the callback unchanged and answers its result: 0
// without a callback or when it raises, for a report must never break whoever
// reports.
int ForwardMessage(const TMessageCallback& callback, TMessageCategory category, TMessageType type,
                   const std::string& format, const kiv::FormatArgs& args);

// (category code, type code, text) -> integer, safe-call: the shape of PutMessage.
using TMessageSink = std::function<kiv::Result<int>(int, int, const std::string&)>;

class IKivObject : public virtual kiv::IInterface {
public:
    static constexpr kiv::Guid IID = {
        0x3F0B5C21, 0x7D4A, 0x4E8B, {0xA1, 0x6C, 0x52, 0x0D, 0x91, 0x3E, 0x7B, 0x01}};

    virtual kiv::Result<bool> LoadConfigs(const kiv::Ptr<IXMLNode>& node) = 0;
    virtual kiv::Result<bool> SaveConfigs(const kiv::Ptr<IXMLNode>& node) = 0;
    virtual kiv::Result<bool> Probe(std::int32_t value) = 0;
    virtual kiv::Status CreateContents() = 0;
    virtual kiv::Status DestroyContents() = 0;
    virtual kiv::Result<bool> BeforeStart() = 0;
    virtual kiv::Result<bool> DoStart() = 0;
    virtual kiv::Result<bool> BeforeStop(std::int32_t value) = 0;
    virtual kiv::Result<bool> DoStop(std::int32_t value) = 0;
    virtual kiv::Result<bool> Finalize() = 0;
    virtual kiv::Result<bool> Initialize() = 0;
    virtual kiv::Result<int> PutMessage(int categoryCode, int typeCode,
                                        const std::string& text) = 0;
    virtual kiv::Result<kiv::Ptr<IXMLNode>> GetConfigs() = 0;
    virtual kiv::Result<kiv::Ptr<ILogNode>> GetLog() = 0;
    virtual kiv::Status SetConfigs(const kiv::Ptr<IXMLNode>& node) = 0;
    virtual kiv::Status SetLog(const kiv::Ptr<ILogNode>& log) = 0;

protected:
    ~IKivObject() = default;
};

class TKivObject : public kiv::TInterfacedObject, public virtual IKivObject {
public:
    // Misuse reports of the cycle.
    static constexpr const char* TextAlreadyInitialized = "Уже инициализировано";
    static constexpr const char* TextAlreadyFinalized = "Уже финализировано";
    static constexpr const char* TextNotInitialized = "Не инициализировано";
    static constexpr const char* TextNoConfigs = "Конфигурации не заданы";

    // Safe operations, in the declared order of the class.
    kiv::Status SetConfigs(const kiv::Ptr<IXMLNode>& node) override;
    kiv::Status SetLog(const kiv::Ptr<ILogNode>& log) override;
    kiv::Result<bool> Probe(std::int32_t value) override;
    kiv::Status CreateContents() override;
    virtual kiv::Status AfterCreate();
    kiv::Status DestroyContents() override;
    virtual kiv::Result<bool> BeforeFinalize();
    virtual kiv::Result<bool> DoFinalize();
    virtual kiv::Result<bool> BeforeInitialize();
    virtual kiv::Result<bool> DoInitialize();
    kiv::Result<bool> BeforeStart() override;
    kiv::Result<bool> DoStart() override;
    kiv::Result<bool> BeforeStop(std::int32_t value) override;
    kiv::Result<bool> DoStop(std::int32_t value) override;
    kiv::Result<bool> LoadConfigs(const kiv::Ptr<IXMLNode>& node) override;
    kiv::Result<bool> SaveConfigs(const kiv::Ptr<IXMLNode>& node) override;
    kiv::Result<bool> Finalize() override;
    kiv::Result<bool> Initialize() override;
    virtual kiv::Result<bool> Start();
    virtual kiv::Result<bool> Stop();

    // Plain operations: errors propagate.
    virtual bool Message(TMessageCategory category, TMessageType type, const std::string& format,
                         const kiv::FormatArgs& args = {});
    virtual bool CheckInitialized();
    virtual void Dispose();
    virtual int MessageW(TMessageCategory category, TMessageType type, const std::string& format,
                         const kiv::FormatArgs& args = {});
    kiv::Result<int> PutMessage(int categoryCode, int typeCode, const std::string& text) override;

    bool CheckConfigs();

    kiv::Result<kiv::Ptr<IXMLNode>> GetConfigs() override;
    kiv::Result<kiv::Ptr<ILogNode>> GetLog() override;

    // Fields, public as the family's records are: owners set them directly.
    kiv::Ptr<IXMLNode> Configs; // the configuration node; empty until the owner sets it
    bool Initialized = false;   // set by Initialize, cleared by Finalize
    std::string ObjectName;     // a name text; the base never reads it
    kiv::Ptr<ILogNode> Log;     // where messages go; empty until the owner sets it
    TMessageCallback OnMessage; // consulted by frames and the interpreter only

    // Construction steps: CreateContents runs inside construction (after the
    // most derived constructor), AfterCreate right after it.
    void AfterConstruction() override;
    // Destruction steps: DestroyContents, then Finalize when still initialised.
    void BeforeDestruction() override;

protected:
    TKivObject();
    ~TKivObject() override;
    void* GetInterface(const kiv::Guid& iid) override;
};
