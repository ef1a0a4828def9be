/*
 * Describes the core's interfaces and builds their type library. Each description pairs an
 * interface's name and identifier with its bus interface name, a method table and a help text.
 * RegisterCoreTypeLib builds the library from these descriptions once and hands the same object to
 * every caller. DeveloperTypeLib reuses the object and module tables from here.
 */
#include "zemCoreService.h"

#include "zemTasksService.h"

#include <mutex>

namespace zem {

std::vector<kiv::TInterfaceInfo> CoreTypeLibInterfaces() {
    using M = kiv::TMethodInfo;
    kiv::TInterfaceInfo object{"IZemObject",
                               IZemObject::IID,
                               "org.zem.Object",
                               {
                                   M{"GetIdentifier", "", "i", false, {"identifier"}},
                                   M{"GetName", "", "s", false, {"name"}},
                                   M{"GetText1", "", "s", false, {"text"}},
                                   M{"GetText2", "", "s", false, {"text"}},
                                   M{"GetText3", "", "s", false, {"text"}},
                                   M{"GetText4", "", "s", false, {"text"}},
                                   M{"GetText5", "", "s", false, {"text"}},
                                   M{"GetNumber1", "", "i", false, {"number"}},
                                   M{"GetNumber2", "", "i", false, {"number"}},
                                   M{"GetNumber3", "", "i", false, {"number"}},
                                   M{"GetNumber4", "", "i", false, {"number"}},
                                   M{"GetReal1", "", "d", false, {"value"}},
                                   M{"GetReal2", "", "d", false, {"value"}},
                                   M{"GetLink", "", "(so)", false, {"link"}},
                               },
                               "The read-only face of every object of the family"};
    kiv::TInterfaceInfo module{"IZemModule",
                               IZemModule::IID,
                               "org.zem.Module",
                               {
                                   M{"ModuleFlag1", "", "b", false, {"flag"}},
                                   M{"ModuleAction1", "i", "", false, {"value"}},
                                   M{"ModuleFlag2", "", "b", false, {"flag"}},
                                   M{"ModuleAction2", "i", "", false, {"value"}},
                                   M{"ModuleNumber", "", "i", false, {"number"}},
                                   M{"GetMessages", "", "(so)", false, {"messages"}},
                               },
                               "A module of the family"};
    kiv::TInterfaceInfo messages{"IZemMessages",
                                 IZemMessages::IID,
                                 "org.zem.Messages",
                                 {
                                     M{"Add", "s", "", false, {"text"}},
                                     M{"Next", "", "s", false, {"text"}},
                                     M{"GetCapacity", "", "i", false, {"capacity"}},
                                 },
                                 "A module's message queue"};
    // IZemCore lists only its own two methods; the module methods it inherits in C++ are not
    // repeated in its table.
    kiv::TInterfaceInfo core{"IZemCore",
                             IZemCore::IID,
                             "org.zem.Core",
                             {
                                 M{"GetModules", "", "(so)", false, {"modules"}},
                                 M{"LinkInner", "", "(so)", false, {"inner"}},
                             },
                             "The core service"};
    kiv::TInterfaceInfo list{"IZemModuleList",
                             IZemModuleList::IID,
                             "org.zem.ModuleList",
                             {
                                 M{"GetCount", "", "i", false, {"count"}},
                                 M{"GetItem", "i", "(so)", false, {"index", "module"}},
                                 M{"AddModule", "o", "b", false, {"path", "added"}},
                                 M{"RemoveModule", "o", "b", false, {"path", "removed"}},
                                 M{"ModuleAdded", "so", "", true, {"owner", "path"}},
                                 M{"ModuleRemoved", "so", "", true, {"owner", "path"}},
                             },
                             "The running modules the core keeps"};
    // IZemTasks is declared in zemTasksService.h but described here, so one library also carries
    // the tasks service.
    kiv::TInterfaceInfo tasks{"IZemTasks",
                              IZemTasks::IID,
                              "org.zem.Tasks",
                              {
                                  M{"Add", "s", "i", false, {"text", "id"}},
                                  M{"GetCount", "", "i", false, {"count"}},
                                  M{"GetItems", "ii", "s", false, {"from", "count", "tasks"}},
                                  M{"Take", "s", "s", false, {"agent", "task"}},
                                  M{"Finish", "ibs", "", false, {"id", "succeeded", "result"}},
                                  M{"Remove", "i", "b", false, {"id", "removed"}},
                                  M{"Changed", "i", "", true, {"id"}},
                              },
                              "The family's tasks service"};
    // The descriptions are returned by value, so each call builds fresh copies that callers may
    // filter or move.
    return {object, module, messages, core, list, tasks};
}

kiv::Ptr<kiv::ITypeLib> RegisterCoreTypeLib() {
    // std::call_once makes concurrent first callers wait until the library is built, and it is
    // built exactly once per process.
    static std::once_flag once;
    // Only a pointer is static, so no destructor for the library runs at exit.
    static kiv::Ptr<kiv::ITypeLib>* library = nullptr;
    std::call_once(once, [] {
        // Kept for the life of the process, like a registered library file.
        library = new kiv::Ptr<kiv::ITypeLib>(
            kiv::NewTypeLib(LIBID_Zem_Core, CoreTypeLibMajor, CoreTypeLibMinor, "Zem_Core",
                            CoreTypeLibInterfaces(), "Zem_Core Library"));
    });
    // Registration runs on every call, not only the first, and each time it passes the same
    // library object.
    kiv::RegisterTypeLib(*library);
    return *library;
}

} // namespace zem
