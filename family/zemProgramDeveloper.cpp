/*
 * Developer program object: the constructor makes the class factory, and AfterCreate makes the
 * developer module from the server's type library. BeforeInitialize builds an in-memory store and
 * a task list configured from the "Tasks" section, publishes on the bus and adds the module to the
 * core's module list. BeforeFinalize undoes this in reverse order before the client base unlinks
 * the core. onBus_ lets WithdrawFromBus run from both BeforeFinalize and DestroyContents without
 * acting twice.
 */
#include "zemProgramDeveloper.h"

#include "aiSourceMemory.h"
#include "aiTask.h"
#include "unDBusLink.h"
#include "unKivAssert.h"
#include "unXml3.h"
#include "zemDeveloper.h"

using kiv::Result;
using kiv::SafeCall;
using kiv::Status;

TZemProgramDeveloper::TZemProgramDeveloper() {
    // Runs before the creation steps, which take the server's type library.
    zem::CreateDeveloperFactory();
}

TZemProgramDeveloper::~TZemProgramDeveloper() = default;

Status TZemProgramDeveloper::CreateContents() {
    return SafeCall([&] {
        // Set before the base step in both CreateContents and AfterCreate, so it already holds
        // while each base step runs.
        IsAutomationServer = true;
        TZemProgramClient::CreateContents().Check();
    });
}

Status TZemProgramDeveloper::AfterCreate() {
    return SafeCall([&] {
        IsAutomationServer = true;
        TZemProgramClient::AfterCreate().Check();
        try {
            DeveloperModule = kiv::Make<TZemDeveloper>(ServerTypeLib);
        } catch (...) {
            // No module to register; the design reports nothing here.
            kiv::NoteSwallowed("TZemProgramDeveloper::AfterCreate: developer module");
            DeveloperModule.reset();
        }
    });
}

Status TZemProgramDeveloper::DestroyContents() {
    return SafeCall([&] {
        // Clients' objects report through this program: they go before it does.
        WithdrawFromBus();
        TZemProgramClient::DestroyContents().Check();
    });
}

Result<bool> TZemProgramDeveloper::BeforeInitialize() {
    return SafeCall([&] {
        const bool answer = TZemProgramClient::BeforeInitialize().get();

        MemoryStore = kiv::Make<TAISourceMemory>(kiv::Ptr<IAISource>(), 0);
        MemoryStore->Initialize().status().Check();
        // The task type frame is made before the task list is attached to the store.
        const std::int64_t taskType = MemoryStore->NewTypeFrame(TaskTypeName, 0);
        {
            // Only the store's identifier sequence remembers this frame.
            kiv::Ptr<TAITask> task = kiv::Make<TAITask>();
            task->AttachToStore(MemoryStore);
            task->AssignId(MemoryStore->NewFreim(taskType, 0));
        }
        TaskList = kiv::Make<TAITaskList>();
        TaskList->AttachToStore(MemoryStore);

        // A missing section is added; if it can be neither found nor added, the throw makes
        // BeforeInitialize fail.
        kiv::Ptr<IXMLNode> tasks = TKivXmlNode::FindOrAddChild(Configs, TasksSection);
        if (!tasks)
            throw kiv::EKivError("The configuration section \"Tasks\" cannot be found or created");
        TaskList->SetConfigs(tasks).Check();
        TaskList->LoadConfigs({}).status().Check();
        (void)TaskList->Prepare();
        TaskList->Initialize().status().Check();

        PublishOnBus();
        // CoreClient exists only if ConnectCore in the client base step above made it.
        if (CoreClient) {
            if (kiv::Ptr<IZemModuleList> modules = CoreClient->GetModules())
                (void)modules->AddModule(kiv::Supports<IZemModule>(DeveloperModule));
        }
        return answer;
    });
}

Result<bool> TZemProgramDeveloper::BeforeFinalize() {
    return SafeCall([&] {
        // This must run before the base BeforeFinalize, which drops CoreClient.
        if (CoreClient) {
            if (kiv::Ptr<IZemModuleList> modules = CoreClient->GetModules())
                (void)modules->RemoveModule(kiv::Supports<IZemModule>(DeveloperModule));
        }
        WithdrawFromBus();
        // TaskList is empty before Dispose runs.
        kiv::Ptr<TAITaskList> taskList = std::move(TaskList);
        TaskList.reset();
        if (taskList)
            taskList->Dispose();
        return TZemProgramClient::BeforeFinalize().get();
    });
}

void TZemProgramDeveloper::PublishOnBus() {
    if (onBus_)
        return;
    // Without a bus the program works alone; both steps fail quietly.
    if (DeveloperModule)
        onBus_ = zem::dbus::Publish(zem::dbus::DeveloperModulePath, DeveloperModule).ok();
    // ServeClass is evaluated first, so it runs even when Publish succeeded. onBus_ ends true if
    // either step worked: a failed Publish followed by a successful ServeClass gives true.
    onBus_ = zem::dbus::ServeClass(zem::dbus::DeveloperService, zem::dbus::DeveloperPath,
                                   zem::CLSID_ZemDeveloper) ||
             onBus_;
}

void TZemProgramDeveloper::WithdrawFromBus() {
    if (!onBus_)
        return;
    // Cleared first, so the second call, from DestroyContents after BeforeFinalize, returns at
    // once.
    onBus_ = false;
    zem::dbus::StopServingClass(zem::dbus::DeveloperPath);
    zem::dbus::Unpublish(zem::dbus::DeveloperModulePath);
}
