/*
 * Runs the workbench's program object and its session-bus link to the core service. Open creates
 * the program, wires the link's state and module signals and starts the link. Link states then
 * drive the log lines, the registration of the developer module, the fetch of the inner module and
 * the refresh of the module list. That list merges modules from the family config with the core's
 * modules, which come asynchronously over the link or synchronously through the core client.
 * AddTask puts a task message on the core's queue. Close turns teardown into ordered steps that
 * RunSteps keeps running past failures.
 */
#include "zemWorkbench.h"

#include "unDBusCoreLink.h"
#include "unDBusLink.h"
#include "unFormat.h"
#include "unKivAssert.h"
#include "unXml3.h"
#include "zemCoreService.h"
#include "zemProgramDeveloper.h"

namespace {

using zem::dbus::TCoreLink;

// A core in the class registry (tests put one there) is asked in-process, at once.
bool CoreInProcess() {
    // When this is true, the bus-specific paths below (async listing, inner linking, clearing the
    // client's core) are skipped.
    return kiv::IsClassRegistered(zem::CLSID_CoZemCore);
}

TZemLinkState StateOf(TCoreLink::TState state) {
    switch (state) {
    case TCoreLink::TState::Off:
        return TZemLinkState::Off;
    case TCoreLink::TState::Connecting:
        return TZemLinkState::Connecting;
    case TCoreLink::TState::NoBus:
        return TZemLinkState::NoBus;
    case TCoreLink::TState::NoCore:
        return TZemLinkState::NoCore;
    case TCoreLink::TState::Linked:
        return TZemLinkState::Linked;
    }
    // An out-of-range state is treated as Off.
    return TZemLinkState::Off;
}

// How a module of the core is named in the log.
std::string AddressOf(const zem::dbus::TListedModule& module, std::size_t index) {
    // A module without an owner is named by position, e.g. "№3"; the result is also the key in
    // silentModules_.
    if (module.Owner.empty())
        return "№" + std::to_string(index);
    return module.Owner + " " + module.Path;
}

} // namespace

int RunSteps(const std::vector<TZemStep>& steps, const TMessageCallback& report) {
    // Runs the steps in order and returns how many threw. A step without Run counts as done. With
    // three steps where the second throws, the third still runs, one line is logged and the result
    // is 1.
    int failed = 0;
    for (const TZemStep& step : steps) {
        std::string error;
        try {
            if (step.Run)
                step.Run();
            continue;
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "Unknown error";
        }
        ++failed;
        if (!report)
            continue;
        try {
            report(mcGeneral, mtError, TZemWorkbench::TextStepFailed, {step.Name, error});
        } catch (...) {
            // The log itself is failing: the next step still has to run.
            kiv::NoteSwallowed("RunSteps: reporting a failed step");
        }
    }
    return failed;
}

TZemWorkbench::TZemWorkbench() = default;

TZemWorkbench::~TZemWorkbench() {
    // A workbench still holding a program closes it here, with the same steps as an explicit
    // Close.
    if (Developer)
        Close();
    if (link_) {
        // The link can outlive this object while close steps or callbacks hold it, so its
        // callbacks must not reach a destroyed workbench.
        link_->OnState = nullptr;
        link_->OnModulesChanged = nullptr;
    }
}

void TZemWorkbench::Open() {
    Open(kiv::Make<TZemProgramDeveloper>());
}

void TZemWorkbench::Open(kiv::Ptr<TZemProgramDeveloper> program) {
    Developer = std::move(program);
    // The link is created once and kept across reopenings; a later Open reuses it.
    if (!link_) {
        link_ = std::make_shared<TCoreLink>();
        link_->OnState = [this](TCoreLink::TState state) { LinkChanged(StateOf(state)); };
        link_->OnModulesChanged = [this] { ModulesChanged(); };
    }
    // The core client takes the link's core as it is: asking the bus here
    // would wait.
    Developer->CoreConnector = [link = std::weak_ptr<TCoreLink>(link_)] {
        const std::shared_ptr<TCoreLink> linked = link.lock();
        kiv::Ptr<IZemCore> core = linked ? linked->Core() : kiv::Ptr<IZemCore>();
        if (!core)
            throw kiv::EKivError("No core service is linked");
        return core;
    };
    // Waits for initialisation to finish before the core is connected.
    Developer->Initialize().get();
    // The window links once more, as the family's workbench always has.
    Developer->ConnectCore();
    // The link is started last, after its callbacks exist, so that its first state already reaches
    // LinkChanged.
    link_->Start();
}

std::vector<TItem> TZemWorkbench::ListModules() {
    // A synchronous listing: config modules first, then the core's, which means asking the core
    // and waiting on it.
    std::vector<TItem> items;
    if (!Developer)
        return items;
    AppendFamilyModules(items);
    AppendCoreModules(items);
    return items;
}

void TZemWorkbench::AppendFamilyModules(std::vector<TItem>& items) {
    const kiv::Ptr<IXMLDocument> family = Developer->GetFamilyConfig();
    if (!family)
        return;
    const kiv::Ptr<IXMLNode> modules =
        TKivXmlNode::FindOrAddChild(family->DocumentElement(), "Modules");
    // Entries are Module0 up to Count-1; with Count 3 and Module1 missing, two items are added.
    const int count = TKivXmlNode::ReadIntegerDef(modules, "Count", 0);
    for (int i = 0; i < count; ++i) {
        const kiv::Ptr<IXMLNode> module = modules->FindElement("Module" + std::to_string(i));
        if (!module)
            continue; // a gap in the list
        items.push_back(TItem{TKivXmlNode::ReadStringDef(module, "Name", "")});
    }
}

void TZemWorkbench::AppendCoreModules(std::vector<TItem>& items) {
    if (!Developer->CoreClient)
        return;
    // A core that fails or goes away while it is asked keeps the names read so
    // far; the failure goes to the log instead of ending the listing.
    try {
        kiv::Ptr<IZemModuleList> list = Developer->CoreClient->GetModules();
        if (!list)
            return;
        const std::int32_t count = list->GetCount().get();
        for (std::int32_t i = 0; i < count; ++i) {
            kiv::Ptr<IZemObject> module = list->GetItem(i).get();
            // A module that comes back null still takes a slot with an empty name, so positions
            // match the core's indices.
            items.push_back(TItem{module ? module->GetName().get() : std::string()});
        }
    } catch (const std::exception& e) {
        Report(mcNetwork, mtError, "%s", {std::string(e.what())});
    }
}

void TZemWorkbench::RefreshModules() {
    std::vector<TItem> items;
    if (Developer)
        AppendFamilyModules(items);
    // Over a bus-linked core, the config modules are shown at once and the core's arrive later in
    // Listed; in every other case the listing is done synchronously.
    if (Developer && link_ && link_->State() == TCoreLink::TState::Linked && !CoreInProcess()) {
        // Kept so that Listed can put the core's modules after them.
        familyItems_ = items;
        refreshing_ = true;
        refreshAgain_ = false;
        Show(items);
        link_->ListModules(RefreshDeadlineMs(), [this](zem::dbus::TModuleListing listing) {
            Listed(std::move(listing));
        });
        Changed();
        return;
    }
    // No bus listing is running after this, so the next ModulesChanged refreshes directly.
    refreshing_ = false;
    if (Developer)
        AppendCoreModules(items);
    Show(items);
    Changed();
}

void TZemWorkbench::Listed(zem::dbus::TModuleListing listing) {
    refreshing_ = false;
    // The config modules saved by RefreshModules come first, ahead of the core's answering
    // modules.
    std::vector<TItem> items = std::move(familyItems_);
    familyItems_.clear();
    if (!listing.Error.empty())
        Report(mcNetwork, mtError, "%s", {listing.Error});
    coreCount_ = listing.Count;
    // With Count 250 and 200 modules listed, the warning is given once and repeated only after a
    // listing that is not capped.
    const bool capped = listing.Count > static_cast<int>(listing.Modules.size());
    if (capped && !capped_)
        Report(mcNetwork, mtWarning, TextModulesCapped,
               {listing.Count, static_cast<int>(listing.Modules.size())});
    capped_ = capped;

    // A silent module is told only when it was not silent in the previous listing. Lines stop at
    // MaxSilentLines, and the rest are summed into one line.
    std::set<std::string> silent;
    int told = 0, untold = 0;
    for (std::size_t i = 0; i < listing.Modules.size(); ++i) {
        const zem::dbus::TListedModule& module = listing.Modules[i];
        if (module.Answered) {
            items.push_back(TItem{module.Name});
            continue;
        }
        const std::string address = AddressOf(module, i);
        silent.insert(address);
        if (silentModules_.count(address))
            continue;
        if (told >= MaxSilentLines) {
            ++untold;
            continue;
        }
        ++told;
        if (module.Error.empty())
            Report(mcNetwork, mtWarning, TextModuleSilent, {address});
        else
            Report(mcNetwork, mtWarning, TextModuleFailed, {address, module.Error});
    }
    if (untold > 0)
        Report(mcNetwork, mtWarning, TextMoreModulesSilent, {untold});
    // The set is replaced rather than merged, so a module that answers once and then falls silent
    // again is told again.
    silentModules_ = std::move(silent);
    Show(items);
    Changed();
    if (refreshAgain_)
        RefreshModules();
}

void TZemWorkbench::ModulesChanged() {
    // One listing at a time: a change seen while one runs is read after it.
    if (refreshing_)
        refreshAgain_ = true;
    else
        RefreshModules();
}

void TZemWorkbench::LinkChanged(TZemLinkState state) {
    // At start announce_ is false, so the first NoBus or Linked is not logged. NoCore is logged
    // when the core drops from Linked or when the user asked to connect.
    const TZemLinkState before = linkState_;
    linkState_ = state;
    switch (state) {
    case TZemLinkState::Off:
    case TZemLinkState::Connecting:
        break;
    case TZemLinkState::NoBus:
        if (announce_)
            Report(mcNetwork, mtWarning, TextNoBus);
        break;
    case TZemLinkState::NoCore:
        if (before == TZemLinkState::Linked)
            Report(mcNetwork, mtWarning, TextCoreGone);
        else if (userAsked_)
            Report(mcNetwork, mtWarning, TextNoCore);
        break;
    case TZemLinkState::Linked:
        if (announce_)
            Report(mcNetwork, mtInfo, TextCoreLinked);
        break;
    }
    if (state != TZemLinkState::Off && state != TZemLinkState::Connecting) {
        // Any settled state ends the quiet start and answers the user's request, whatever its
        // outcome.
        announce_ = true;
        userAsked_ = false;
    }
    if (state == TZemLinkState::Linked) {
        Register();
        return;
    }
    // Every state other than Linked drops the registration, the inner request and the core's
    // module count.
    registering_ = false;
    innerAsked_ = false;
    coreCount_ = 0;
    // The core's modules and the inner module it kept for this client went
    // with it; the link dropped what it was reading.
    if (Developer && Developer->CoreClient && !CoreInProcess()) {
        Developer->CoreClient->Core.reset();
        Developer->CoreClient->Inner.reset();
    }
    // Connecting only redraws; the other states relist, which leaves the config modules and
    // whatever the client can still give.
    if (state != TZemLinkState::Connecting)
        RefreshModules();
    else
        Changed();
}

void TZemWorkbench::Register() {
    // In order, it publishes on the bus, connects the client, asks for the inner module and then
    // registers the developer module. The list is refreshed once registration is answered, or
    // immediately when there is no module to register.
    if (!Developer)
        return;
    Developer->PublishOnBus();
    if (Developer->CoreClient)
        (void)Developer->CoreClient->Connect();
    LinkInner();
    if (!Developer->DeveloperModule) {
        RefreshModules();
        return;
    }
    registering_ = true;
    Changed();
    link_->AddModule(
        zem::dbus::DeveloperModulePath, RefreshDeadlineMs(), [this](kiv::Result<bool> added) {
            // The list is refreshed on failure too, so the view never waits on a registration that
            // will not come.
            registering_ = false;
            if (added.failed())
                Report(mcNetwork, mtError, TextNotRegistered, {added.status().message()});
            RefreshModules();
        });
}

void TZemWorkbench::LinkInner() {
    // The request flag and the failure text feed NoQueueReason while no queue is available.
    if (!Developer || !Developer->CoreClient || CoreInProcess())
        return;
    innerAsked_ = true;
    innerReason_.clear();
    link_->LinkInner(RefreshDeadlineMs(), [this](kiv::Result<kiv::Ptr<IZemModule>> inner) {
        innerAsked_ = false;
        if (inner.failed()) {
            innerReason_ = inner.status().message();
            return;
        }
        if (Developer && Developer->CoreClient)
            Developer->CoreClient->Inner = inner.get();
    });
}

void TZemWorkbench::ConnectCore() {
    // From Off or NoBus the link is started again; from NoCore the bus is asked to start a core.
    if (!Developer || !link_ || !CanConnect())
        return;
    announce_ = true;
    userAsked_ = true;
    if (linkState_ != TZemLinkState::NoCore) {
        link_->Start();
        return;
    }
    // The bus may start a core it knows of; the watcher links it then.
    link_->WakeCore([this](kiv::Status started) {
        userAsked_ = false;
        if (started.failed())
            Report(mcNetwork, mtWarning, TextNoCore);
    });
}

void TZemWorkbench::DisconnectCore() {
    if (!Developer || !link_ || !CanDisconnect())
        return;
    // The developer module is removed from a linked core without waiting, before the client and
    // the link stop.
    if (linkState_ == TZemLinkState::Linked && Developer->DeveloperModule)
        link_->RemoveModuleWithin(zem::dbus::DeveloperModulePath, 0).status().Check();
    if (Developer->CoreClient)
        Developer->CoreClient->Disconnect();
    link_->Stop();
}

// Connecting is possible only from a state where no link attempt is under way or has succeeded.
bool TZemWorkbench::CanConnect() const {
    return Developer && link_ &&
           (linkState_ == TZemLinkState::Off || linkState_ == TZemLinkState::NoBus ||
            linkState_ == TZemLinkState::NoCore);
}

bool TZemWorkbench::CanDisconnect() const {
    // Disconnecting covers a running attempt, a linked core and a watch that is still waiting for
    // one.
    return Developer && link_ &&
           (linkState_ == TZemLinkState::Connecting || linkState_ == TZemLinkState::NoCore ||
            linkState_ == TZemLinkState::Linked);
}

int TZemWorkbench::RefreshDeadlineMs() const {
    return zem::dbus::CallTimeout();
}

bool TZemWorkbench::LinkStuck() {
    return TCoreLink::ConnectPending();
}

void TZemWorkbench::Show(const std::vector<TItem>& items) {
    if (OnModules)
        OnModules(items);
}

void TZemWorkbench::Changed() {
    if (OnChanged)
        OnChanged();
}

int TZemWorkbench::AddTask(const std::string& text) {
    // Every path returns -1; whether the task was added is told through TaskOutcome, either now or
    // when the asynchronous answer comes.
    Report(mcGeneral, mtInfo, TextAddingTask, {text});
    kiv::Ptr<IZemMessages> queue;
    if (Developer && Developer->CoreClient)
        queue = Developer->CoreClient->GetMessages().get();
    if (!queue) {
        TaskOutcome(false, NoQueueReason());
        return -1;
    }
    const std::string message = "<task>" + text + "</task>";
    // A queue that answers asynchronously is preferred, so the call does not wait on the bus.
    if (const auto async = kiv::Supports<zem::dbus::IAsyncMessages>(queue)) {
        // The link drops the answer when it stops, so this object is still there.
        async->AddAsync(message, [this](kiv::Status added) {
            TaskOutcome(!added.failed(), added.failed() ? added.message() : std::string());
        });
        return -1;
    }
    queue->Add(message).Check();
    TaskOutcome(true, {});
    return -1;
}

void TZemWorkbench::TaskOutcome(bool added, const std::string& reason) {
    // The lines handed to OnTaskOutcome match the ones logged: one on success, the failure and its
    // reason otherwise.
    std::vector<std::string> lines{added ? TextTaskAdded : TextTaskNotAdded};
    if (added) {
        Report(mcGeneral, mtInfo, TextTaskAdded);
    } else {
        Report(mcGeneral, mtError, TextTaskNotAdded);
        Report(mcGeneral, mtWarning, TextTaskReason, {reason});
        lines.push_back(kiv::Format(TextTaskReason, {reason}));
    }
    if (OnTaskOutcome)
        OnTaskOutcome(lines);
}

std::string TZemWorkbench::NoQueueReason() const {
    // Checks run from the broadest cause to the narrowest. The link state is examined only for a
    // bus core, and only a linked one gets to the inner module's request or failure.
    if (!Developer)
        return ReasonNoProgram;
    if (!Developer->CoreClient)
        return ReasonNoClient;
    if (CoreInProcess())
        return ReasonNoQueue;
    switch (linkState_) {
    case TZemLinkState::Off:
        return ReasonLinkOff;
    case TZemLinkState::Connecting:
        return ReasonConnecting;
    case TZemLinkState::NoBus:
        return ReasonNoBus;
    case TZemLinkState::NoCore:
        return ReasonNoCore;
    case TZemLinkState::Linked:
        break;
    }
    if (innerAsked_)
        return ReasonQueueAsked;
    if (!innerReason_.empty())
        return kiv::Format(ReasonQueueFailed, {innerReason_});
    return ReasonNoQueue;
}

std::vector<TZemStep> TZemWorkbench::CloseSteps() {
    // The steps own the program object and the link from here on; both go with them.
    kiv::Ptr<TZemProgramDeveloper> program = std::move(Developer);
    Developer.reset();
    std::shared_ptr<TCoreLink> link = std::move(link_);
    link_.reset();
    if (link) {
        // The callbacks are cleared so the stopping link tells this object nothing.
        link->OnState = nullptr;
        link->OnModulesChanged = nullptr;
    }
    refreshing_ = false;
    if (!program)
        return {};
    // Read now, while registering_ still describes the link the steps will use.
    const bool unanswered = registering_;
    // Finalize runs Stop first, so Stop is no step of its own.
    return {
        {StepUnlink,
         [program, link, unanswered] {
             if (!link)
                 return;
             const bool linked = link->State() == TCoreLink::TState::Linked;
             // Finalisation must not ask the core through the blocking client.
             if (program->CoreClient && !CoreInProcess())
                 program->CoreClient->Core.reset();
             if (linked && program->DeveloperModule) {
                 // A core that has not even answered the registration gets the
                 // removal without a wait.
                 link->RemoveModuleWithin(zem::dbus::DeveloperModulePath,
                                          unanswered ? 0 : CloseWaitMs)
                     .status()
                     .Check();
             }
             link->Stop();
         }},
        {StepFinalize, [program] { program->Finalize().get(); }},
        {StepDispose, [program] { program->Dispose(); }},
    };
}

int TZemWorkbench::Close() {
    // Without OnMessage, failed steps go to the program's own log; the captured reference keeps
    // the program alive until the steps end.
    TMessageCallback report = OnMessage;
    if (!report && Developer) {
        // The program's own log, kept open by this reference until the end.
        report = [program = Developer](TMessageCategory category, TMessageType type,
                                       const std::string& format, const kiv::FormatArgs& args) {
            return program->MessageW(category, type, format, args);
        };
    }
    return RunSteps(CloseSteps(), report);
}

int TZemWorkbench::Report(TMessageCategory category, TMessageType type, const std::string& format,
                          const kiv::FormatArgs& args) {
    if (OnMessage)
        return OnMessage(category, type, format, args);
    if (Developer)
        return Developer->MessageW(category, type, format, args);
    // Returns -1 when no log exists at all.
    return -1;
}
