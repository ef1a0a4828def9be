#include "zemCoreService.h"

#include <mutex>

namespace zem {

std::vector<kiv::TInterfaceInfo> CoreTypeLibInterfaces() {
    using M = kiv::TMethodInfo;
    kiv::TInterfaceInfo object{"IZemObject",
                               IZemObject::IID,
                               "org.zem.Object",
                               {
                                   M{"GetIdentifier", "", "i"},
                                   M{"GetName", "", "s"},
                                   M{"GetText1", "", "s"},
                                   M{"GetText2", "", "s"},
                                   M{"GetText3", "", "s"},
                                   M{"GetText4", "", "s"},
                                   M{"GetText5", "", "s"},
                                   M{"GetNumber1", "", "i"},
                                   M{"GetNumber2", "", "i"},
                                   M{"GetNumber3", "", "i"},
                                   M{"GetNumber4", "", "i"},
                                   M{"GetReal1", "", "d"},
                                   M{"GetReal2", "", "d"},
                                   M{"GetLink", "", "(so)"},
                               },
                               "The read-only face of every object of the family"};
    kiv::TInterfaceInfo module{"IZemModule",
                               IZemModule::IID,
                               "org.zem.Module",
                               {
                                   M{"ModuleFlag1", "", "b"},
                                   M{"ModuleAction1", "i", ""},
                                   M{"ModuleFlag2", "", "b"},
                                   M{"ModuleAction2", "i", ""},
                                   M{"ModuleNumber", "", "i"},
                                   M{"GetMessages", "", "(so)"},
                               },
                               "A module of the family"};
    kiv::TInterfaceInfo messages{"IZemMessages",
                                 IZemMessages::IID,
                                 "org.zem.Messages",
                                 {
                                     M{"Add", "s", ""},
                                     M{"Next", "", "s"},
                                     M{"GetCapacity", "", "i"},
                                 },
                                 "A module's message queue"};
    kiv::TInterfaceInfo core{"IZemCore",
                             IZemCore::IID,
                             "org.zem.Core",
                             {M{"GetModules", "", "(so)"}},
                             "The core service"};
    kiv::TInterfaceInfo list{"IZemModuleList",
                             IZemModuleList::IID,
                             "org.zem.ModuleList",
                             {
                                 M{"GetCount", "", "i"},
                                 M{"GetItem", "i", "(so)"},
                                 M{"AddModule", "o", "b"},
                                 M{"RemoveModule", "o", "b"},
                                 M{"ModuleAdded", "so", "", true},
                                 M{"ModuleRemoved", "so", "", true},
                             },
                             "The running modules the core keeps"};
    return {object, module, messages, core, list};
}

kiv::Ptr<kiv::ITypeLib> RegisterCoreTypeLib() {
    static std::once_flag once;
    static kiv::Ptr<kiv::ITypeLib>* library = nullptr;
    std::call_once(once, [] {
        // Kept for the life of the process, like a registered library file.
        library = new kiv::Ptr<kiv::ITypeLib>(
            kiv::NewTypeLib(LIBID_Zem_Core, CoreTypeLibMajor, CoreTypeLibMinor, "Zem_Core",
                            CoreTypeLibInterfaces(), "Zem_Core Library"));
    });
    kiv::RegisterTypeLib(*library);
    return *library;
}

} // namespace zem
