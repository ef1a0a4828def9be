/*
 * Runs the managed life of the base object. Make runs AfterConstruction, which clears the
 * configuration and log references and then runs CreateContents and AfterCreate. The owner drives
 * Initialize, Start, Stop and Finalize, each a before-step followed by a do-step that is skipped
 * when the before-step answers false. The last Release runs BeforeDestruction. The cycle steps are
 * wrapped in SafeCall, so errors come back as failure results. Reports travel Message, MessageW
 * and PutMessage to the Log node, and are dropped when there is none; Initialized is the flag the
 * steps share.
 */
#include "unKivObject.h"

#include "unKivAssert.h"
#include "unKivGlobals.h"
#include "unLogInterfaces.h"

using kiv::Result;
using kiv::SafeCall;
using kiv::Status;

int ForwardMessage(const TMessageCallback& callback, TMessageCategory category, TMessageType type,
                   const std::string& format, const kiv::FormatArgs& args) {
    // Calling an empty std::function would throw bad_function_call, so an unset callback answers 0
    // before any call.
    if (!callback)
        return 0;
    try {
        return callback(category, type, format, args);
    } catch (...) {
        // A failing receiver must not reach the object that reports.
        kiv::NoteSwallowed("ForwardMessage");
        return 0;
    }
}

TKivObject::TKivObject() = default;

TKivObject::~TKivObject() = default;

// Answers this object as IKivObject for that identifier and leaves every other identifier,
// IInterface's included, to the base lookup.
void* TKivObject::GetInterface(const kiv::Guid& iid) {
    if (iid == IKivObject::IID)
        return static_cast<IKivObject*>(this);
    return TInterfacedObject::GetInterface(iid);
}

void TKivObject::AfterConstruction() {
    // Both references are emptied before CreateContents, so the content step starts with no
    // configuration and no log. Check raises a failure so that Make frees the unfinished object
    // and propagates the error.
    Configs.reset();
    Log.reset();
    CreateContents().Check();
    AfterCreate().Check();
}

void TKivObject::BeforeDestruction() {
    // Both steps run even when the first fails: the object goes either way.
    Status destroyed = DestroyContents();
    Status finalized;
    // Finalize is skipped on an object never initialised or already finalised, so destruction
    // sends no second report. When both steps fail, the DestroyContents failure is the one raised.
    if (Initialized)
        finalized = Finalize().status();
    destroyed.Check();
    finalized.Check();
}

Status TKivObject::SetConfigs(const kiv::Ptr<IXMLNode>& node) {
    return SafeCall([&] { Configs = node; });
}

Status TKivObject::SetLog(const kiv::Ptr<ILogNode>& log) {
    return SafeCall([&] { Log = log; });
}

Result<bool> TKivObject::Probe(std::int32_t) {
    return false;
}

Status TKivObject::CreateContents() {
    return Status::Ok();
}

Status TKivObject::AfterCreate() {
    return Status::Ok();
}

Status TKivObject::DestroyContents() {
    return Status::Ok();
}

Result<bool> TKivObject::BeforeFinalize() {
    return true;
}

Result<bool> TKivObject::DoFinalize() {
    return true;
}

Result<bool> TKivObject::BeforeInitialize() {
    return true;
}

Result<bool> TKivObject::DoInitialize() {
    return true;
}

Result<bool> TKivObject::BeforeStart() {
    return true;
}

Result<bool> TKivObject::DoStart() {
    return true;
}

Result<bool> TKivObject::BeforeStop(std::int32_t) {
    return true;
}

Result<bool> TKivObject::DoStop(std::int32_t) {
    return true;
}

Result<bool> TKivObject::LoadConfigs(const kiv::Ptr<IXMLNode>& node) {
    // Answers true when the object holds a configuration node or the given node is non-empty.
    // CheckConfigs runs first every time, so an empty Configs sends its error report even when
    // node is set.
    return SafeCall([&] { return CheckConfigs() || static_cast<bool>(node); });
}

Result<bool> TKivObject::SaveConfigs(const kiv::Ptr<IXMLNode>& node) {
    return SafeCall([&] { return CheckConfigs() || static_cast<bool>(node); });
}

Result<bool> TKivObject::Initialize() {
    return SafeCall([&] {
        // A second Initialize only reports and answers true, running neither step. Otherwise, for
        // example, BeforeInitialize answering false skips DoInitialize: Initialize answers false,
        // yet Initialized is set.
        if (Initialized) {
            Message(mcGeneral, mtInfo, TextAlreadyInitialized);
            return true;
        }
        // The object counts as initialised whatever the steps answered or raised.
        try {
            bool answer = BeforeInitialize().get();
            if (answer)
                answer = DoInitialize().get();
            Initialized = true;
            return answer;
        } catch (...) {
            Initialized = true;
            throw;
        }
    });
}

Result<bool> TKivObject::Finalize() {
    return SafeCall([&] {
        (void)Stop();
        if (!Initialized) {
            Message(mcGeneral, mtInfo, TextAlreadyFinalized);
            return false;
        }
        try {
            bool answer = BeforeFinalize().get();
            if (answer)
                answer = DoFinalize().get();
            Initialized = false;
            return answer;
        } catch (...) {
            Initialized = false;
            throw;
        }
    });
}

Result<bool> TKivObject::Start() {
    // Neither Start nor Stop checks Initialized; a false from the before-step skips the do-step
    // and becomes the answer.
    return SafeCall([&] {
        bool answer = BeforeStart().get();
        if (answer)
            answer = DoStart().get();
        return answer;
    });
}

Result<bool> TKivObject::Stop() {
    return SafeCall([&] {
        // Stop always passes 0 to both of its steps.
        bool answer = BeforeStop(0).get();
        if (answer)
            answer = DoStop(0).get();
        return answer;
    });
}

bool TKivObject::Message(TMessageCategory category, TMessageType type, const std::string& format,
                         const kiv::FormatArgs& args) {
    // True only when the log answered a positive number; with no Log, PutMessage answers -1, so
    // the answer is false.
    return MessageW(category, type, format, args) > 0;
}

bool TKivObject::CheckInitialized() {
    // The warning goes out only for an uninitialised object; the flag is answered either way.
    if (!Initialized)
        Message(mcGeneral, mtWarning, TextNotInitialized);
    return Initialized;
}

bool TKivObject::CheckConfigs() {
    if (!Configs)
        Message(mcGeneral, mtError, TextNoConfigs);
    return static_cast<bool>(Configs);
}

void TKivObject::Dispose() {
}

int TKivObject::MessageW(TMessageCategory category, TMessageType type, const std::string& format,
                         const kiv::FormatArgs& args) {
    const std::string text = kiv::Format(format, args);
    // The format is expanded before the codes reach the log; get would raise a failure status, but
    // the base PutMessage answers -1 instead of one.
    return PutMessage(kiv::CategoryCode(category), kiv::TypeCode(type), text).get();
}

Result<int> TKivObject::PutMessage(int categoryCode, int typeCode, const std::string& text) {
    // -1 covers three cases: no log, a log answering a failure status (through value_or), and a
    // log that raised.
    if (!Log)
        return -1;
    // A failing log never reaches the reporting object.
    try {
        return Log->PutMessage(categoryCode, typeCode, text).value_or(-1);
    } catch (...) {
        kiv::NoteSwallowed("TKivObject::PutMessage");
        return -1;
    }
}

Result<kiv::Ptr<IXMLNode>> TKivObject::GetConfigs() {
    return Configs;
}

Result<kiv::Ptr<ILogNode>> TKivObject::GetLog() {
    return Log;
}
