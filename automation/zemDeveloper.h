#pragma once

// The program's own face to the family.
//
// As a module: TZemDeveloper, a module named "Deleloper" that the developer
// program object creates, publishes on the bus and registers with the core.
//
// As a creatable class: ZemDeveloper of the program's own type library. A
// client that creates one (CreateObject on the bus, or CreateComObject in the
// process) gets a TZemIDeveloper, which identifies the caller (TAutoClient) and
// answers the module operations by forwarding to a target module object; no
// target is ever set, so it answers identifier 0, empty texts, zero numbers,
// false flags and no message queue.

#include "zemObject.h"

namespace zem {

inline constexpr kiv::Guid LIBID_Zem_Developer = {
    0xF61C1F56, 0x0987, 0x4080, {0x8E, 0x70, 0xE8, 0x66, 0x22, 0x45, 0xE5, 0x2E}};
inline constexpr int DeveloperTypeLibMajor = 0;
inline constexpr int DeveloperTypeLibMinor = 1;
inline constexpr kiv::Guid CLSID_ZemDeveloper = {
    0xB95C9E7B, 0xAE56, 0x41D9, {0xAB, 0xF0, 0xAE, 0x1B, 0xEF, 0xD6, 0x7A, 0x1E}};
// The library the developer library imports, and the interface IZemDeveloper
// derives from there.
inline constexpr kiv::Guid LIBID_ImportedCore = {
    0xD0B9FDBE, 0x3D5A, 0x46E2, {0xAD, 0xD2, 0x15, 0x41, 0x63, 0x08, 0x90, 0xDE}};
inline constexpr kiv::Guid IID_ImportedModule = {
    0x18318E7E, 0x91D0, 0x48D5, {0xA0, 0xFD, 0xDE, 0x75, 0xC1, 0x21, 0xA7, 0x2E}};

// The program's own type library (described here, registered on first use).
kiv::Ptr<kiv::ITypeLib> DeveloperTypeLib();

// Registers the creatable class ZemDeveloper (for the bus and for the process)
// and makes the program's type library the automation server's library.
void CreateDeveloperFactory();

} // namespace zem

class IZemDeveloper : public virtual IZemModule {
public:
    static constexpr kiv::Guid IID = {
        0x0C215090, 0x71B0, 0x4045, {0xA2, 0x25, 0x99, 0xE9, 0x8B, 0x3A, 0x93, 0x9D}};

protected:
    ~IZemDeveloper() = default;
};

// An exposed object: answers IZemObject for its Target, or the defaults.
class TZemIObject : public TZemAutoObject, public virtual IZemObject {
public:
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
    kiv::Result<kiv::Ptr<IZemObject>> GetLink() override; // always none
    kiv::Result<std::int32_t> GetNumber3() override;
    kiv::Result<std::string> GetText1() override;

    // Passed on to the target; nothing without one.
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

    TZemObject* Target = nullptr; // not counted; none in this program
    std::int32_t DefaultIdentifier = 0;

    TZemIObject() = default;

protected:
    void* GetInterface(const kiv::Guid& iid) override;
};

class TZemIModule : public TZemIObject, public virtual IZemModule {
public:
    kiv::Result<bool> ModuleFlag1() override; // the target module's flag, else false
    kiv::Result<kiv::Ptr<IZemMessages>> GetMessages() override; // none
    kiv::Result<std::int32_t> ModuleNumber() override;          // 0
    kiv::Result<bool> ModuleFlag2() override;                   // false
    kiv::Status ModuleAction1(std::int32_t value) override;     // nothing
    kiv::Status ModuleAction2(std::int32_t value) override;     // nothing
    virtual void ModuleProcedure();                             // nothing; not called

    TZemIModule() = default;

protected:
    void* GetInterface(const kiv::Guid& iid) override;
};

// The object a client of the creatable class ZemDeveloper gets.
class TZemIDeveloper : public TZemIModule, public virtual IZemDeveloper {
public:
    TZemIDeveloper() = default;

protected:
    void* GetInterface(const kiv::Guid& iid) override;
};

// The developer module the program registers with the core.
class TZemDeveloper : public TZemModule, public virtual IZemDeveloper {
public:
    static constexpr const char* ModuleName = "Deleloper";

    // Raises when the library does not describe IZemDeveloper.
    explicit TZemDeveloper(const kiv::Ptr<kiv::ITypeLib>& typeLib, TAutoClient* owner = nullptr,
                           bool flag = false);
    kiv::Status CreateContents() override; // names the module

protected:
    void* GetInterface(const kiv::Guid& iid) override;
};
