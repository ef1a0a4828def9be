#pragma once

// TZemProgramDeveloper: the workbench's own program object. It is an automation
// server: it creates the developer module ("Deleloper"), publishes it on the
// bus and registers it with the core while it is initialised, serves the
// creatable class ZemDeveloper, and keeps the task list (from the configuration
// section "Tasks") with its in-memory frame store.
//
// Start-up (the main window drives it): Make<TZemProgramDeveloper>() (class
// factory, paths, configuration, core library, queue, module), Initialize (log,
// core link, store, task list, bus presence, module registration), and the
// window's second ConnectCore. Shut-down: Stop, Finalize (module removed, bus
// presence withdrawn, task list disposed, core link dropped, configuration
// saved), Dispose.

#include "zemProgramClient.h"

class TAISourceMemory;
class TAITaskList;

class TZemProgramDeveloper : public TZemProgramClient {
public:
    static constexpr const char* TasksSection = "Tasks";
    static constexpr const char* TaskTypeName = "Task";

    TZemProgramDeveloper();
    ~TZemProgramDeveloper() override;

    kiv::Status CreateContents() override;
    kiv::Status AfterCreate() override;
    kiv::Status DestroyContents() override;
    kiv::Result<bool> BeforeFinalize() override;
    kiv::Result<bool> BeforeInitialize() override;

    kiv::Ptr<TAISourceMemory> MemoryStore;
    kiv::Ptr<TAITaskList> TaskList;

    // Publishes the developer module and serves the creatable class on the
    // bus (initialisation does it; an owner that links later does it again
    // once linked); withdraws both. Without a bus both do nothing.
    void PublishOnBus();
    void WithdrawFromBus();

private:
    bool onBus_ = false; // this object published the module and serves the class
};
