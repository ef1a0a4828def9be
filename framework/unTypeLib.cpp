/*
 * Keeps process-wide registries of type libraries and creatable classes, and supplies an in-memory
 * ITypeLib that answers from the descriptions it was built with. NewTypeLib wraps the descriptions
 * in a TTypeLib. RegisterTypeLib files a library under its own identifier, major and minor
 * version, and LoadRegTypeLib must be given that exact key. Class factories are filed by class
 * identifier; CreateComObject copies the factory out under the lock and calls it only after the
 * lock is released. Both maps live in one Registry, built on first use and guarded by one mutex.
 */
#include "unTypeLib.h"

#include <map>
#include <mutex>
#include <tuple>

namespace kiv {

namespace {

// Never changes after construction, so FindInterface's pointer into interfaces_ stays valid as
// long as the object lives. The other accessors return copies.
class TTypeLib : public TInterfacedObject, public virtual ITypeLib {
public:
    TTypeLib(const Guid& libId, int major, int minor, std::string name,
             std::vector<TInterfaceInfo> interfaces, std::string description,
             std::vector<TClassInfo> classes)
        : libId_(libId), major_(major), minor_(minor), name_(std::move(name)),
          interfaces_(std::move(interfaces)), description_(std::move(description)),
          classes_(std::move(classes)) {}

    Guid LibId() const override { return libId_; }
    int MajorVersion() const override { return major_; }
    int MinorVersion() const override { return minor_; }
    std::string Name() const override { return name_; }
    // Linear scan; when two descriptions share an IID, the first in list order wins.
    const TInterfaceInfo* FindInterface(const Guid& iid) const override {
        for (const TInterfaceInfo& info : interfaces_)
            if (info.IID == iid)
                return &info;
        return nullptr;
    }
    std::vector<TInterfaceInfo> Interfaces() const override { return interfaces_; }
    std::string Description() const override { return description_; }
    std::vector<TClassInfo> Classes() const override { return classes_; }

protected:
    // Answers ITypeLib itself and hands every other IID to the base object.
    void* GetInterface(const Guid& iid) override {
        if (iid == ITypeLib::IID)
            return static_cast<ITypeLib*>(this);
        return TInterfacedObject::GetInterface(iid);
    }

private:
    Guid libId_;
    int major_;
    int minor_;
    std::string name_;
    std::vector<TInterfaceInfo> interfaces_;
    std::string description_;
    std::vector<TClassInfo> classes_;
};

// Strict ordering for map keys: d1, d2 and d3 compared as a tuple, then the eight d4 bytes
// lexicographically. Two identifiers equal up to d4[7] order by that last byte.
struct GuidLess {
    bool operator()(const Guid& a, const Guid& b) const {
        return std::tie(a.d1, a.d2, a.d3) < std::tie(b.d1, b.d2, b.d3) ||
               (std::tie(a.d1, a.d2, a.d3) == std::tie(b.d1, b.d2, b.d3) &&
                std::lexicographical_compare(a.d4, a.d4 + 8, b.d4, b.d4 + 8));
    }
};

using LibKey = std::tuple<Guid, int, int>;
// Orders by library identifier first, then numerically by (major, minor). For one identifier,
// (1,2) < (1,10) < (2,0).
struct LibKeyLess {
    bool operator()(const LibKey& a, const LibKey& b) const {
        if (GuidLess{}(std::get<0>(a), std::get<0>(b)))
            return true;
        if (GuidLess{}(std::get<0>(b), std::get<0>(a)))
            return false;
        return std::tie(std::get<1>(a), std::get<2>(a)) < std::tie(std::get<1>(b), std::get<2>(b));
    }
};

// One mutex covers both maps, so every registry operation is serialised.
struct Registry {
    std::mutex lock;
    std::map<LibKey, Ptr<ITypeLib>, LibKeyLess> libs;
    std::map<Guid, TClassFactory, GuidLess> classes;
};

// A function-local static is constructed once, on the first call, even when several threads reach
// it together.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

} // namespace

Ptr<ITypeLib> NewTypeLib(const Guid& libId, int major, int minor, std::string name,
                         std::vector<TInterfaceInfo> interfaces, std::string description,
                         std::vector<TClassInfo> classes) {
    return Make<TTypeLib>(libId, major, minor, std::move(name), std::move(interfaces),
                          std::move(description), std::move(classes));
}

void RegisterTypeLib(const Ptr<ITypeLib>& lib) {
    // A null library is ignored, not an error.
    if (!lib)
        return;
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    // The key comes from the library's own accessors; operator[] inserts or replaces an entry with
    // the same identifier and version.
    r.libs[LibKey{lib->LibId(), lib->MajorVersion(), lib->MinorVersion()}] = lib;
}

void UnRegisterTypeLib(const Guid& libId, int major, int minor) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    // Erasing a key that is not present does nothing.
    r.libs.erase(LibKey{libId, major, minor});
}

Ptr<ITypeLib> LoadRegTypeLib(const Guid& libId, int major, int minor) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    auto it = r.libs.find(LibKey{libId, major, minor});
    // Only an exact version matches; a library registered as 1.0 is not found for 1.1.
    if (it == r.libs.end())
        throw EKivError("Library not registered " + libId.ToString(), E_Fail);
    return it->second;
}

void RegisterClassFactory(const Guid& clsid, TClassFactory factory) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    // A second registration for the same class identifier replaces the factory.
    r.classes[clsid] = std::move(factory);
}

void UnRegisterClassFactory(const Guid& clsid) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    r.classes.erase(clsid);
}

bool IsClassRegistered(const Guid& clsid) {
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    return r.classes.count(clsid) != 0;
}

Ptr<IInterface> CreateComObject(const Guid& clsid) {
    TClassFactory factory;
    {
        Registry& r = TheRegistry();
        std::lock_guard guard(r.lock);
        auto it = r.classes.find(clsid);
        if (it == r.classes.end())
            throw EKivError("Class not registered " + clsid.ToString(), E_Fail);
        // The copy lets the factory run without the lock held, so it may itself register or create
        // classes without blocking on this non-recursive mutex.
        factory = it->second;
    }
    // An exception thrown by the factory propagates unchanged to the caller.
    Ptr<IInterface> obj = factory();
    if (!obj)
        throw EKivError("Class factory answered no object " + clsid.ToString(), E_Fail);
    return obj;
}

} // namespace kiv
