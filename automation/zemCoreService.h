#pragma once

// The family's core service as this program calls it: it keeps the list of the
// running modules. The identifiers are those of the service's type library; the
// library's descriptions (with their bus names and signatures) are registered in
// the in-process registry by RegisterCoreTypeLib, and the bus transport and the
// reference core service read them.
//
// Only the operations named here are called: GetModules on the core, then
// GetCount, GetItem, AddModule and RemoveModule on its module list.

#include "zemObject.h"
#include "zemTasksService.h" // zem::TBusCaller

#include <vector>

class IZemModuleList;

namespace zem {

inline constexpr kiv::Guid LIBID_Zem_Core = {
    0xD3CA5069, 0x37D0, 0x40D4, {0x93, 0x6A, 0xF7, 0xA5, 0xC5, 0x4D, 0xEC, 0xE1}};
inline constexpr int CoreTypeLibMajor = 0;
inline constexpr int CoreTypeLibMinor = 4;
inline constexpr kiv::Guid CLSID_CoZemCore = {
    0xC0C54D4F, 0x8547, 0x4110, {0x83, 0x2E, 0x3E, 0x2A, 0x5B, 0x0C, 0xB3, 0x77}};

// The descriptions of IZemObject, IZemModule, IZemMessages, IZemCore,
// IZemModuleList and IZemTasks (zemTasksService.h), in this order.
std::vector<kiv::TInterfaceInfo> CoreTypeLibInterfaces();
// Registers the core's type library (once) and answers it.
kiv::Ptr<kiv::ITypeLib> RegisterCoreTypeLib();

} // namespace zem

class IZemCore : public virtual IZemModule {
public:
    static constexpr kiv::Guid IID = {
        0x5C9807E9, 0x1007, 0x4F10, {0x95, 0x29, 0x91, 0xDC, 0x8B, 0x84, 0x4F, 0x8D}};

    // The running modules. (The service's other operations are not called.)
    virtual kiv::Result<kiv::Ptr<IZemModuleList>> GetModules() = 0;
    // The inner module the core keeps for the caller, with its message queue,
    // made on the first call; none from a core that keeps none (as every core
    // before the tasks service). Not a getter: it makes an object, so bus
    // browsers reading properties do not.
    virtual kiv::Result<kiv::Ptr<IZemModule>> LinkInner(const zem::TBusCaller& caller) {
        (void)caller;
        return kiv::Ptr<IZemModule>();
    }

protected:
    ~IZemCore() = default;
};

class IZemModuleList : public virtual kiv::IInterface {
public:
    static constexpr kiv::Guid IID = {
        0x0B5866A1, 0x0291, 0x405E, {0xAE, 0x82, 0x4A, 0x17, 0xF5, 0xF6, 0xA2, 0xDD}};

    virtual kiv::Result<std::int32_t> GetCount() = 0;
    // The module at an index from 0.
    virtual kiv::Result<kiv::Ptr<IZemObject>> GetItem(std::int32_t index) = 0;
    // Registers a module of the calling program; false when it is listed already.
    virtual kiv::Result<bool> AddModule(const kiv::Ptr<IZemModule>& module) = 0;
    // Removes a module of the calling program; false when it was not listed.
    virtual kiv::Result<bool> RemoveModule(const kiv::Ptr<IZemModule>& module) = 0;

protected:
    ~IZemModuleList() = default;
};
