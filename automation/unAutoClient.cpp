/*
 * Base of the automation objects served here. TAutoClient identifies the calling account, reports
 * messages to the program object, and turns exceptions into failure statuses while logging an
 * error line. TAutoSubObject gives sub-objects the same reporting through their owner. Creatable
 * classes live in a mutex-guarded map from the class id's text to its creator. CreateAutoObject
 * builds an object from it and then calls Initialize with the caller, which raises when the client
 * cannot be identified.
 */
#include "unAutoClient.h"

#include "unCodec1251.h"
#include "unKivAssert.h"
#include "unKivGlobals.h"
#include "unProgram.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <map>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

using kiv::Result;
using kiv::Status;

namespace {

// Only the bytes a to z change; every other byte, including any outside ASCII, stays as it is.
std::string UpperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// A report uses the error's message as its format; a "%" in it must stay text.
std::string AsFormat(const std::string& text) {
    // Each % is doubled: "50% done" becomes "50%% done".
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}

// The account name of a user id from the user database; raises the user-info
// error with the system's text when there is none.
std::string AccountNameOf(std::uint32_t uid) {
    // sysconf answers -1 when there is no fixed bound; the buffer is then 16384 bytes.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    const int rc =
        ::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found);
    // getpwuid_r answers an error number; a zero answer with found null means the user id has no
    // entry.
    if (rc != 0)
        throw kiv::EKivError(kiv::Format(TAutoClient::TextUserInfoError, {std::strerror(rc)}));
    if (!found || !found->pw_name)
        throw kiv::EKivError(kiv::Format(TAutoClient::TextUserInfoError,
                                         {"no account for user id " + std::to_string(uid)}));
    return found->pw_name;
}

// Fills the error line's arguments for the error in flight; false for errors
// outside the error hierarchy, which are not reported.
bool DescribeError(std::exception_ptr error, std::string& message, std::string& code,
                   std::string& errorClass) {
    // The error is rethrown to learn its type. An EKivError gives "$" and its code as 8 upper-case
    // hex digits (code 0x80004005 gives "$80004005"); any other std::exception gives code "0" and
    // its demangled type name.
    try {
        std::rethrow_exception(error);
    } catch (const kiv::EKivError& e) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "$%08X", static_cast<std::uint32_t>(e.Code()));
        message = e.what();
        code = buffer;
        errorClass = e.ClassName();
        return true;
    } catch (const std::exception& e) {
        message = e.what();
        code = "0";
        errorClass = TypeNameText(typeid(e));
        return true;
    } catch (...) {
        // Nothing to describe; the caller still answers a failure status.
        kiv::NoteSwallowed("DescribeError");
        return false;
    }
}

// Rethrows so StatusFromCurrentException can read the exception as the current one.
Status StatusOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return kiv::StatusFromCurrentException();
    }
}

struct FactoryTable {
    std::mutex lock;
    std::map<std::string, TAutoObjectCreator> creators; // by class identifier text
};

FactoryTable& Factories() {
    // Built on first use, so registrations from other static initialisers find it ready.
    static FactoryTable table;
    return table;
}

} // namespace

// BusName stays empty; InProcess is what lets IdentifyClient accept that.
TClientCaller InProcessCaller() {
    TClientCaller caller;
    caller.InProcess = true;
    caller.Uid = static_cast<std::uint32_t>(::getuid());
    return caller;
}

TClientAccount ClientAccountFor(std::uint32_t uid, const std::string& accountName,
                                const std::string& hostName) {
    const bool systemAccount = uid == 0 || uid < 1000;
    TClientAccount result;
    result.Domain = systemAccount ? UpperAscii(hostName) : hostName;
    result.Account = result.Domain + "\\" + accountName;
    return result;
}

// The demangled buffer comes from malloc and is freed by the unique_ptr; when demangling fails,
// the raw name is answered.
std::string TypeNameText(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// TAutoClient ------------------------------------------------------------------

TAutoClient::TAutoClient() = default;

TAutoClient::~TAutoClient() {
    Data.reset();
}

// ProgramLink is taken first so ReportMessage can compare it later. Any std::exception is reported
// as a network error and rethrown, so creation fails.
void TAutoClient::Initialize(const TClientCaller& caller) {
    ProgramLink = ProgramObject();
    try {
        ReportMessage(mcNetwork, mtInfo, TextClientInit);
        ClientFlag = false;
        ClientNumber = 0;
        ClientLabel = TextUnknownLabel;
        IdentifyClient(caller);
        // No creatable class of this server declares an event interface, so
        // there is no connection point to set up.
    } catch (const std::exception& e) {
        ReportMessage(mcNetwork, mtError, AsFormat(e.what()));
        throw;
    }
}

void TAutoClient::IdentifyClient(const TClientCaller& caller) {
    // A caller from outside the process with no bus name is refused before its user id is looked
    // at.
    if (!caller.InProcess && caller.BusName.empty())
        throw kiv::EKivError(TextImpersonationError);
    if (caller.Uid.failed())
        throw kiv::EKivError(kiv::Format(TextTokenInfoError, {caller.Uid.status().message()}));
    const std::uint32_t uid = caller.Uid.get();
    const TClientAccount account =
        ClientAccountFor(uid, AccountNameOf(uid), kiv::GetHostNameText());
    ClientDomain = account.Domain;
    ClientAccount = account.Account;
}

void TAutoClient::EventSinkChanged(const kiv::Ptr<kiv::IInterface>& sink) {
    EventSink = sink;
}

// The object's address in decimal and in quotes, so the report lines of different clients can be
// told apart.
std::string TAutoClient::IdentityPrefix() const {
    return "\"" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "\". ";
}

bool TAutoClient::ReportMessage(TMessageCategory category, TMessageType type,
                                const std::string& format, const kiv::FormatArgs& args) {
    // A program object that has gone since Initialize must not be touched.
    TProgram* program = ProgramLink;
    // Answers false without reporting when the program object has gone or been replaced since
    // Initialize.
    if (!program || program != ProgramObject())
        return false;
    return program->Message(category, type, kiv::NarrowText(IdentityPrefix() + format), args);
}

// The line's arguments are the message, code, this object's dynamic class and the error's class. A
// failure while reporting is swallowed, and the status comes from the error either way.
Status TAutoClient::SafeCallException(std::exception_ptr error) {
    std::string message, code, errorClass;
    if (DescribeError(error, message, code, errorClass)) {
        try {
            ReportMessage(mcGeneral, mtError, TextSafeCallError,
                          {message, code, TypeNameText(typeid(*this)), errorClass});
        } catch (...) {
            // The caller still gets its failure status.
            kiv::NoteSwallowed("TAutoClient::SafeCallException");
        }
    }
    return StatusOf(error);
}

// TAutoSubObject ---------------------------------------------------------------

kiv::TInterfaceInfo RequireInterfaceInfo(const kiv::Ptr<kiv::ITypeLib>& typeLib,
                                         const kiv::Guid& iid) {
    // No type library fails with E_Fail; an interface the library does not describe fails with
    // E_NoInterface. The description is returned as a copy.
    if (!typeLib)
        throw kiv::EKivError("No type library for interface " + iid.ToString(), kiv::E_Fail);
    const kiv::TInterfaceInfo* info = typeLib->FindInterface(iid);
    if (!info)
        throw kiv::EKivError("Interface " + iid.ToString() + " is not described in " +
                                 typeLib->Name(),
                             kiv::E_NoInterface);
    return *info;
}

TAutoSubObject::TAutoSubObject(TAutoClient* owner, const kiv::Ptr<kiv::ITypeLib>& typeLib,
                               const kiv::Guid& dispatchIid, bool flag)
    : Owner(owner) {
    // Raises for an undescribed interface before TypeLib and CreateFlag are set.
    DispatchInfo = RequireInterfaceInfo(typeLib, dispatchIid);
    TypeLib = typeLib;
    CreateFlag = flag;
}

void TAutoSubObject::AfterConstruction() {
    // CreateContents runs before AfterCreate.
    CreateContents().Check();
    AfterCreate().Check();
}

void TAutoSubObject::BeforeDestruction() {
    DestroyContents().Check();
}

Status TAutoSubObject::CreateContents() {
    return Status::Ok();
}

Status TAutoSubObject::AfterCreate() {
    return Status::Ok();
}

Status TAutoSubObject::DestroyContents() {
    return Status::Ok();
}

// By default Query1 to Query4 answer true, and Query5 to Query8 false.
Result<bool> TAutoSubObject::Query1() {
    return true;
}

Result<bool> TAutoSubObject::Query2() {
    return true;
}

Result<bool> TAutoSubObject::Query3() {
    return true;
}

Result<bool> TAutoSubObject::Query4() {
    return true;
}

Result<bool> TAutoSubObject::Query5() {
    return false;
}

Result<bool> TAutoSubObject::Query6() {
    return false;
}

Result<bool> TAutoSubObject::Query7() {
    return false;
}

Result<bool> TAutoSubObject::Query8() {
    return false;
}

Status TAutoSubObject::SafeCallException(std::exception_ptr error) {
    std::string message, code, errorClass;
    // Without an Owner nothing is reported, but the status is still answered.
    if (Owner && DescribeError(error, message, code, errorClass)) {
        try {
            Owner->ReportMessage(mcGeneral, mtError, TAutoClient::TextSafeCallError,
                                 {message, code, TypeNameText(typeid(*this)), errorClass});
        } catch (...) {
            // The caller still gets its failure status.
            kiv::NoteSwallowed("TAutoSubObject::SafeCallException");
        }
    }
    return StatusOf(error);
}

// Creatable classes --------------------------------------------------------------

void RegisterAutoObjectFactory(const kiv::Guid& clsid, TAutoObjectCreator creator) {
    {
        FactoryTable& table = Factories();
        std::lock_guard guard(table.lock);
        // A second registration of the same class replaces its creator.
        table.creators[clsid.ToString()] = std::move(creator);
    }
    // The lock is released before kiv's registration; the factory it registers goes through
    // CreateAutoObject, which takes the lock again, and creates with the in-process caller.
    kiv::RegisterClassFactory(clsid, [clsid]() -> kiv::Ptr<kiv::IInterface> {
        return CreateAutoObject(clsid, InProcessCaller());
    });
}

void UnRegisterAutoObjectFactory(const kiv::Guid& clsid) {
    {
        FactoryTable& table = Factories();
        std::lock_guard guard(table.lock);
        // Erasing a class that is not there does nothing.
        table.creators.erase(clsid.ToString());
    }
    kiv::UnRegisterClassFactory(clsid);
}

bool IsAutoObjectFactoryRegistered(const kiv::Guid& clsid) {
    FactoryTable& table = Factories();
    std::lock_guard guard(table.lock);
    return table.creators.count(clsid.ToString()) != 0;
}

kiv::Ptr<TAutoClient> CreateAutoObject(const kiv::Guid& clsid, const TClientCaller& caller) {
    TAutoObjectCreator creator;
    {
        FactoryTable& table = Factories();
        std::lock_guard guard(table.lock);
        auto it = table.creators.find(clsid.ToString());
        if (it == table.creators.end())
            throw kiv::EKivError("Class not registered " + clsid.ToString(), kiv::E_Fail);
        // The creator is copied under the lock and called after it is released, so a creator may
        // itself register or create classes.
        creator = it->second;
    }
    kiv::Ptr<TAutoClient> object = creator();
    if (!object)
        throw kiv::EKivError("Class factory answered no object " + clsid.ToString(), kiv::E_Fail);
    // If Initialize raises, the object is dropped and the error reaches the caller.
    object->Initialize(caller);
    return object;
}
