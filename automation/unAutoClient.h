#pragma once

// Bases of the automation objects.
//
// TAutoClient is the base of every object that a client creates through a class
// factory (CreateAutoObject below, or the bus's CreateObject). The factory builds
// the object and calls Initialize with what it knows of the caller; Initialize
// reports "--> Инициализация подключения клиента.", works out the caller's account
// and refuses the creation when the caller cannot be identified. The object's
// reports carry its identity and go through the program object's message path.
//
// TAutoSubObject is the base of every automation object that the program creates
// itself and hands out as an interface (module objects, the core client). It is
// bound to an interface description of a type library (construction fails when
// the library does not describe it) and has three life-cycle hooks.
//
// Both report an error that escapes one of their safe operations with the line
// TextSafeCallError before the caller gets the failure status (GuardedCall).

#include "unFormat.h"
#include "unKivEnums.h"
#include "unKivTypes.h"
#include "unTypeLib.h"

#include <any>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <typeinfo>

class TProgram;

// What the factory knows of the client whose request creates an object.
struct TClientCaller {
    bool InProcess = false; // the process itself asks, not a bus client
    std::string BusName;    // the client's unique bus name; "" when unknown
    // The client's user id as the bus reports it, or why it could not be read.
    kiv::Result<std::uint32_t> Uid = kiv::Status::Fail("no caller");
};

// The caller for objects that the process creates for itself: its own user.
TClientCaller InProcessCaller();

struct TClientAccount {
    std::string Domain;
    std::string Account; // Domain + "\" + the account name
    friend bool operator==(const TClientAccount&, const TClientAccount&) = default;
};

// A system account (user id 0 or below 1000) stands for the built-in accounts and
// gets the upper-cased host name as its domain; an ordinary account's domain is
// the host name as given.
TClientAccount ClientAccountFor(std::uint32_t uid, const std::string& accountName,
                                const std::string& hostName);

// The demangled name of a type, for the error line.
std::string TypeNameText(const std::type_info& type);

class TAutoClient;

// Runs a safe operation of obj: any error becomes a failure status, and errors of
// the error hierarchy are first reported by obj.SafeCallException.
template <class Obj, class F> auto GuardedCall(Obj& obj, F&& f) {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        try {
            std::forward<F>(f)();
            return kiv::Status::Ok();
        } catch (...) {
            return obj.SafeCallException(std::current_exception());
        }
    } else {
        try {
            return kiv::Result<R>(std::forward<F>(f)());
        } catch (...) {
            return kiv::Result<R>(obj.SafeCallException(std::current_exception()));
        }
    }
}

class TAutoClient : public kiv::TInterfacedObject {
public:
    static constexpr const char* TextClientInit = "--> Инициализация подключения клиента.";
    static constexpr const char* TextImpersonationError = "Ошибка имперсонации клиента.";
    static constexpr const char* TextTokenInfoError =
        "Ошибка получения информации токена: msg - \"%s\".";
    static constexpr const char* TextUserInfoError =
        "Ошибка получения информации пользователя: msg - \"%s\".";
    static constexpr const char* TextSafeCallError =
        "ОШИБКА: msg - \"%s\", code - \"%s\", class - \"%s\", exception - \"%s\".";
    static constexpr const char* TextUnknownLabel = "unknown";

    // Called once by the factory after construction. Raises (and so refuses the
    // creation) when the caller cannot be identified; the error is logged first.
    virtual void Initialize(const TClientCaller& caller);
    // Keeps the one connected event sink (no class here declares events).
    virtual void EventSinkChanged(const kiv::Ptr<kiv::IInterface>& sink);
    // Reports through the program object current at Initialize, each line
    // prefixed with the object's identity; false when nothing took the line.
    virtual bool ReportMessage(TMessageCategory category, TMessageType type,
                               const std::string& format, const kiv::FormatArgs& args = {});

    // Reports the error in flight with TextSafeCallError and answers the failure
    // status the caller receives.
    kiv::Status SafeCallException(std::exception_ptr error);
    // The identity every report starts with: "\"<address>\". ".
    std::string IdentityPrefix() const;

    kiv::Ptr<kiv::IInterface> EventSink; // the connected event sink, or empty
    bool ClientFlag = false;
    std::int32_t ClientNumber = 0;
    std::string ClientLabel;
    std::string ClientAccount; // ClientDomain + "\" + the account name
    std::string ClientDomain;
    TProgram* ProgramLink = nullptr; // not counted: the program outlives its clients' objects
    std::any Data;

protected:
    TAutoClient();
    ~TAutoClient() override;

private:
    void IdentifyClient(const TClientCaller& caller);
};

// The base of the exposed objects; adds nothing.
class TZemAutoObject : public TAutoClient {
protected:
    TZemAutoObject() = default;
};

class TAutoSubObject : public kiv::TInterfacedObject {
public:
    virtual kiv::Status CreateContents();
    virtual kiv::Status AfterCreate();
    virtual kiv::Status DestroyContents();
    virtual kiv::Result<bool> Query1();
    virtual kiv::Result<bool> Query2();
    virtual kiv::Result<bool> Query3();
    virtual kiv::Result<bool> Query4();
    virtual kiv::Result<bool> Query5();
    virtual kiv::Result<bool> Query6();
    virtual kiv::Result<bool> Query7();
    virtual kiv::Result<bool> Query8();

    // Reports through Owner (nothing without one) and answers the failure status.
    kiv::Status SafeCallException(std::exception_ptr error);

    // CreateContents and AfterCreate; a failure makes the construction fail.
    void AfterConstruction() override;
    void BeforeDestruction() override;

    bool CreateFlag = false;
    TAutoClient* Owner = nullptr;     // not counted; receives the error reports
    kiv::Ptr<kiv::ITypeLib> TypeLib;  // the library describing the dispatch interface
    kiv::TInterfaceInfo DispatchInfo; // the dispatch interface's description

protected:
    // Raises EKivError when the library is empty or does not describe the interface.
    TAutoSubObject(TAutoClient* owner, const kiv::Ptr<kiv::ITypeLib>& typeLib,
                   const kiv::Guid& dispatchIid, bool flag);
};

// The description of an interface in a library; raises when there is none.
kiv::TInterfaceInfo RequireInterfaceInfo(const kiv::Ptr<kiv::ITypeLib>& typeLib,
                                         const kiv::Guid& iid);

// Creatable classes of the automation server ---------------------------------

using TAutoObjectCreator = std::function<kiv::Ptr<TAutoClient>()>;

// Registers a creatable class: with the bus's CreateObject and, for the process
// itself, in the class registry of unTypeLib (created with InProcessCaller).
void RegisterAutoObjectFactory(const kiv::Guid& clsid, TAutoObjectCreator creator);
void UnRegisterAutoObjectFactory(const kiv::Guid& clsid);
bool IsAutoObjectFactoryRegistered(const kiv::Guid& clsid);
// Builds an object of the class and lets it identify the caller; raises when the
// class is unknown or Initialize refuses the caller.
kiv::Ptr<TAutoClient> CreateAutoObject(const kiv::Guid& clsid, const TClientCaller& caller);
