/*
 * Builds the program's own type library and its creatable class ZemDeveloper, and implements the
 * objects behind it. TZemIObject, TZemIModule and TZemIDeveloper stack by inheritance. Each one's
 * GetInterface answers its own interface and hands other requests to the layer below, and their
 * getters and setters forward to Target or give defaults. TZemDeveloper is the separate module
 * object that the program names.
 */
#include "zemDeveloper.h"

#include "unProgram.h"
#include "zemCoreService.h"

#include <mutex>

using kiv::Ptr;
using kiv::Result;
using kiv::Status;

namespace zem {

kiv::Ptr<kiv::ITypeLib> DeveloperTypeLib() {
    static std::once_flag once;
    static Ptr<kiv::ITypeLib>* library = nullptr;
    std::call_once(once, [] {
        // IZemDeveloper adds nothing to the module table it inherits; on the bus
        // it is published through the object and module interfaces.
        std::vector<kiv::TMethodInfo> methods;
        // Only the IZemObject and IZemModule tables are copied, in the order CoreTypeLibInterfaces
        // lists them, so the developer table holds the object methods followed by the module
        // methods.
        for (const kiv::TInterfaceInfo& info : CoreTypeLibInterfaces())
            if (info.IID == IZemObject::IID || info.IID == IZemModule::IID)
                methods.insert(methods.end(), info.Methods.begin(), info.Methods.end());
        kiv::TInterfaceInfo developer{"IZemDeveloper", IZemDeveloper::IID, "", std::move(methods),
                                      "Dispatch interface for ZemDeveloper Object"};
        // ZemDeveloper is the library's one creatable class, tied to IZemDeveloper.
        kiv::TClassInfo cls{"ZemDeveloper", CLSID_ZemDeveloper, IZemDeveloper::IID,
                            "ZemDeveloper Object"};
        library = new Ptr<kiv::ITypeLib>(kiv::NewTypeLib(
            LIBID_Zem_Developer, DeveloperTypeLibMajor, DeveloperTypeLibMinor, "Zem_Developer",
            {std::move(developer)}, "Zem_Developer Library", {std::move(cls)}));
    });
    kiv::RegisterTypeLib(*library);
    return *library;
}

void CreateDeveloperFactory() {
    // The library is built and registered before the factory, so it is already in the registry
    // when the class becomes creatable.
    DeveloperTypeLib();
    RegisterAutoObjectFactory(CLSID_ZemDeveloper,
                              []() -> Ptr<TAutoClient> { return kiv::Make<TZemIDeveloper>(); });
    // A function, not the library, is stored, so the server gets the library through
    // DeveloperTypeLib's once-only build.
    TProgram::AutomationServerTypeLib = &DeveloperTypeLib;
}

} // namespace zem

// TZemIObject ------------------------------------------------------------------

void* TZemIObject::GetInterface(const kiv::Guid& iid) {
    if (iid == IZemObject::IID)
        return static_cast<IZemObject*>(this);
    return TZemAutoObject::GetInterface(iid);
}

// With a Target, a failure of the Target's getter comes back through GuardedCall as this getter's
// failure. Without a Target, the getter answers a value-initialized Type: "" for texts, 0 for
// numbers and 0.0 for reals.
#define ZEM_TARGET_GETTER(Type, Getter)                                                            \
    Result<Type> TZemIObject::Getter() {                                                           \
        return GuardedCall(*this, [&] { return Target ? Target->Getter().get() : Type{}; });       \
    }

ZEM_TARGET_GETTER(std::string, GetText1)
ZEM_TARGET_GETTER(std::string, GetText2)
ZEM_TARGET_GETTER(std::string, GetText3)
ZEM_TARGET_GETTER(std::string, GetText4)
ZEM_TARGET_GETTER(std::string, GetText5)
ZEM_TARGET_GETTER(std::string, GetName)
ZEM_TARGET_GETTER(std::int32_t, GetNumber1)
ZEM_TARGET_GETTER(std::int32_t, GetNumber2)
ZEM_TARGET_GETTER(std::int32_t, GetNumber3)
ZEM_TARGET_GETTER(std::int32_t, GetNumber4)
ZEM_TARGET_GETTER(double, GetReal1)
ZEM_TARGET_GETTER(double, GetReal2)

#undef ZEM_TARGET_GETTER

Result<std::int32_t> TZemIObject::GetIdentifier() {
    // Reads the Target's Identifier field directly instead of calling its getter, so TZemObject's
    // forwarding to an inner object is bypassed. Without a Target, the answer is
    // DefaultIdentifier.
    return GuardedCall(*this, [&] { return Target ? Target->Identifier : DefaultIdentifier; });
}

Result<Ptr<IZemObject>> TZemIObject::GetLink() {
    return Ptr<IZemObject>();
}

// Check raises on a failing Status from the Target, and GuardedCall returns that failure as this
// setter's status. Without a Target, the setter succeeds and does nothing.
#define ZEM_TARGET_SETTER(Type, Setter)                                                            \
    Status TZemIObject::Setter(Type value) {                                                       \
        return GuardedCall(*this, [&] {                                                            \
            if (Target)                                                                            \
                Target->Setter(value).Check();                                                     \
        });                                                                                        \
    }

ZEM_TARGET_SETTER(const std::string&, SetText3)
ZEM_TARGET_SETTER(std::int32_t, SetNumber4)
ZEM_TARGET_SETTER(const std::string&, SetText4)
ZEM_TARGET_SETTER(double, SetReal1)
ZEM_TARGET_SETTER(double, SetReal2)
ZEM_TARGET_SETTER(const std::string&, SetText2)
ZEM_TARGET_SETTER(const std::string&, SetText5)
ZEM_TARGET_SETTER(std::int32_t, SetNumber1)
ZEM_TARGET_SETTER(std::int32_t, SetNumber2)
ZEM_TARGET_SETTER(const std::string&, SetName)
ZEM_TARGET_SETTER(std::int32_t, SetLink)
ZEM_TARGET_SETTER(std::int32_t, SetNumber3)

#undef ZEM_TARGET_SETTER

Status TZemIObject::SetIdentifier(std::int32_t value) {
    return GuardedCall(*this, [&] {
        // Like GetIdentifier, this writes the field directly and does not go through
        // TZemObject::SetIdentifier.
        if (Target)
            Target->Identifier = value;
    });
}

// TZemIModule ------------------------------------------------------------------

void* TZemIModule::GetInterface(const kiv::Guid& iid) {
    if (iid == IZemModule::IID)
        return static_cast<IZemModule*>(this);
    return TZemIObject::GetInterface(iid);
}

Result<bool> TZemIModule::ModuleFlag1() {
    return GuardedCall(*this, [&] {
        // Target is typed TZemObject, so only a Target that is a TZemModule gives a flag.
        // TZemModule::ModuleFlag1 answers false, so the result is false either way.
        auto* module = dynamic_cast<TZemModule*>(Target);
        return module ? module->ModuleFlag1().get() : false;
    });
}

Result<Ptr<IZemMessages>> TZemIModule::GetMessages() {
    return Ptr<IZemMessages>();
}

Result<std::int32_t> TZemIModule::ModuleNumber() {
    return 0;
}

Result<bool> TZemIModule::ModuleFlag2() {
    return false;
}

Status TZemIModule::ModuleAction1(std::int32_t) {
    return Status::Ok();
}

Status TZemIModule::ModuleAction2(std::int32_t) {
    return Status::Ok();
}

void TZemIModule::ModuleProcedure() {
}

// TZemIDeveloper ---------------------------------------------------------------

void* TZemIDeveloper::GetInterface(const kiv::Guid& iid) {
    if (iid == IZemDeveloper::IID)
        return static_cast<IZemDeveloper*>(this);
    return TZemIModule::GetInterface(iid);
}

// TZemDeveloper ----------------------------------------------------------------

TZemDeveloper::TZemDeveloper(const Ptr<kiv::ITypeLib>& typeLib, TAutoClient* owner, bool flag)
    : TZemModule(owner, typeLib, IZemDeveloper::IID, flag) {
}

void* TZemDeveloper::GetInterface(const kiv::Guid& iid) {
    // After IZemDeveloper, TZemModule's chain answers the module and object interfaces.
    if (iid == IZemDeveloper::IID)
        return static_cast<IZemDeveloper*>(this);
    return TZemModule::GetInterface(iid);
}

Status TZemDeveloper::CreateContents() {
    return GuardedCall(*this, [&] {
        // If the base contents fail, Check raises, GuardedCall returns that failure and Name is
        // left unset. The name is written only after the base step succeeds.
        TZemModule::CreateContents().Check();
        Name = ModuleName;
    });
}
