#pragma once

// In-process stand-ins for the platform's class factories and registered type
// libraries: a registry of creatable classes (class identifier -> factory) and
// of type libraries (library identifier and version -> the interfaces it
// describes). The D-Bus transport reads the descriptions to publish objects.

#include "unKivTypes.h"

#include <functional>
#include <string>
#include <vector>

namespace kiv {

// One operation of an interface, in declared order.
struct TMethodInfo {
    std::string Name;
    std::string InSignature;  // D-Bus signature of the arguments, e.g. "i"
    std::string OutSignature; // D-Bus signature of the result, e.g. "s"
    bool IsSignal = false;    // a signal: InSignature gives its arguments
    // The arguments' names, in then out, for bus browsers; a missing name is
    // left out of the description.
    std::vector<std::string> ArgNames = {};
    friend bool operator==(const TMethodInfo&, const TMethodInfo&) = default;
};

struct TInterfaceInfo {
    std::string Name; // e.g. "IZemObject"
    Guid IID;
    std::string DBusName; // e.g. "org.zem.Object"; empty when not published
    std::vector<TMethodInfo> Methods;
    std::string Description;
    friend bool operator==(const TInterfaceInfo&, const TInterfaceInfo&) = default;
};

// A creatable class that a library describes.
struct TClassInfo {
    std::string Name; // e.g. "ZemDeveloper"
    Guid CLSID;
    Guid DefaultInterface;
    std::string Description;
    friend bool operator==(const TClassInfo&, const TClassInfo&) = default;
};

class ITypeLib : public virtual IInterface {
public:
    static constexpr Guid IID = {
        0x3F0B5C21, 0x7D4A, 0x4E8B, {0xA1, 0x6C, 0x52, 0x0D, 0x91, 0x3E, 0x7B, 0x21}};
    virtual Guid LibId() const = 0;
    virtual int MajorVersion() const = 0;
    virtual int MinorVersion() const = 0;
    virtual std::string Name() const = 0;
    // The description of an interface of this library, or nullptr.
    virtual const TInterfaceInfo* FindInterface(const Guid& iid) const = 0;
    virtual std::vector<TInterfaceInfo> Interfaces() const = 0;
    virtual std::string Description() const = 0;
    virtual std::vector<TClassInfo> Classes() const = 0;

protected:
    ~ITypeLib() = default;
};

// A type library built from a list of descriptions.
Ptr<ITypeLib> NewTypeLib(const Guid& libId, int major, int minor, std::string name,
                         std::vector<TInterfaceInfo> interfaces, std::string description = {},
                         std::vector<TClassInfo> classes = {});

// Registered type libraries. Registering the same identifier and version again
// replaces the entry. Loading an unregistered library raises EKivError.
void RegisterTypeLib(const Ptr<ITypeLib>& lib);
void UnRegisterTypeLib(const Guid& libId, int major, int minor);
Ptr<ITypeLib> LoadRegTypeLib(const Guid& libId, int major, int minor);

// Registered creatable classes. A factory answers a new object's IInterface.
using TClassFactory = std::function<Ptr<IInterface>()>;
void RegisterClassFactory(const Guid& clsid, TClassFactory factory);
void UnRegisterClassFactory(const Guid& clsid);
bool IsClassRegistered(const Guid& clsid);
// Creates an object of a registered class; raises EKivError when the class is
// not registered or the factory fails.
Ptr<IInterface> CreateComObject(const Guid& clsid);

} // namespace kiv
