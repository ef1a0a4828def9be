#pragma once

// TCoreLink: the core service link for a thread that must never wait on the
// bus (the workbench window's). Every operation returns at once; its answer
// comes later through a callback on the thread of the Qt application object,
// never after the link object is gone. One operation has one deadline, for all
// the calls it makes.
//
// Usual use: construct, set OnState (and OnModulesChanged), Start; on Linked
// publish and AddModule the program's module, ListModules when asked; at the
// end RemoveModuleWithin (the one bounded wait, for closing) and destroy.
// While any TCoreLink lives, the process's transport never connects or calls
// the bus synchronously from the application object's thread.

#include "unKivTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class IZemCore;
class IZemModule;

namespace zem::dbus {

// The modules one listing reads at most: the reference core's own cap.
inline constexpr int MaxListedModules = 4096;
// The calls one listing keeps waiting at a time.
inline constexpr int MaxCallsInFlight = 128;

// One entry of the core's module list, as a listing found it.
struct TListedModule {
    std::string Owner; // the registrant's bus name; empty when GetItem failed
    std::string Path;
    std::string Name;
    bool Answered = false; // the name arrived in time
    std::string Error;     // why it did not; empty when it did not answer in time
    friend bool operator==(const TListedModule&, const TListedModule&) = default;
};

struct TModuleListing {
    std::vector<TListedModule> Modules; // in the core's order, at most MaxListedModules
    std::int32_t Count = 0;             // as the core answered it
    std::string Error; // the core itself failed or did not answer; empty when it answered
};

// A message queue whose Add goes out without waiting: the outcome comes later.
// The queue of the inner module that TCoreLink::LinkInner answers is one.
class IAsyncMessages : public virtual kiv::IInterface {
public:
    static constexpr kiv::Guid IID = {
        0x4C1D7E52, 0x9A3B, 0x4F08, {0xB2, 0x6E, 0x71, 0x0D, 0xC8, 0x35, 0xE4, 0x9A}};
    // Sends the text; done is told whether the queue took it, on the thread of
    // the application object, and never once the link has stopped.
    virtual void AddAsync(const std::string& text, std::function<void(kiv::Status added)> done) = 0;

protected:
    ~IAsyncMessages() = default;
};

class TCoreLink {
public:
    enum class TState {
        Off,        // not started, or stopped
        Connecting, // the link thread connects to the bus
        NoBus,      // no session bus could be reached
        NoCore,     // on the bus, nobody owns org.zem.Core
        Linked,     // a core owns org.zem.Core
    };

    TCoreLink();
    ~TCoreLink();
    TCoreLink(const TCoreLink&) = delete;
    TCoreLink& operator=(const TCoreLink&) = delete;

    // Each change of state; a core replaced by another comes as NoCore, then
    // Linked.
    std::function<void(TState state)> OnState;
    // The core announced that its module list changed (ModuleAdded or
    // ModuleRemoved of the core that is linked); told at most every
    // ModulesChangedGapMs.
    std::function<void()> OnModulesChanged;
    static constexpr int ModulesChangedGapMs = 250;

    // Connects (on the link thread) when not connected, then watches the
    // owner of org.zem.Core. Nothing while Connecting, NoCore or Linked.
    void Start();
    // Stops watching and drops every operation under way (their callbacks
    // never run). The process's connection stays.
    void Stop();
    TState State() const;
    // A proxy of the core while Linked, else empty. Making it calls nothing;
    // its operations block, so the window's thread never calls them.
    kiv::Ptr<IZemCore> Core() const;

    // Reads the core's modules and their names within the deadline: what
    // arrived by then, and why the rest is missing. A module of this process
    // is asked without the bus. A listing under way is dropped for the new one.
    void ListModules(int deadlineMs, std::function<void(TModuleListing listing)> done);
    // Registers (removes) this process's module at the path with the core.
    void AddModule(const std::string& path, int deadlineMs,
                   std::function<void(kiv::Result<bool> added)> done);
    void RemoveModule(const std::string& path, int deadlineMs,
                      std::function<void(kiv::Result<bool> removed)> done);
    // The same, waiting at most the time given: for closing, which must end.
    // With 0 the removal is sent and not waited for (answered true).
    kiv::Result<bool> RemoveModuleWithin(const std::string& path, int milliseconds);
    // Asks the linked core for this client's inner module (LinkInner), then its
    // queue and the queue's capacity, within the deadline. done gets a local
    // stand-in of the module: its getters answer a module's defaults (as the
    // core's inner module does) without the bus, and its queue is an
    // IAsyncMessages that sends to the core's. None when the core offers no
    // inner module (an older core); a failure when it could not be asked.
    void LinkInner(int deadlineMs,
                   std::function<void(kiv::Result<kiv::Ptr<IZemModule>> inner)> done);
    // Asks the bus to start the core service it knows of (D-Bus activation);
    // a core that comes is linked as any other.
    void WakeCore(std::function<void(kiv::Status started)> done);

    // Whether the process's connection step is still under way on the link
    // thread (a bus that accepted the socket and hangs). Such a thread cannot
    // be stopped, and Qt's bus machinery waits for it when the process exits.
    static bool ConnectPending();

private:
    class TImpl;
    std::unique_ptr<TImpl> impl_;
};

} // namespace zem::dbus
