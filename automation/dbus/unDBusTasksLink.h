#pragma once

// TTasksLink: the tasks service as the window's Tasks page sees it, for a
// thread that must never wait on the bus. It watches the owner of
// org.zem.Tasks, tells when the service comes and goes, passes its Changed
// signals on (coalesced), and reads the list and removes tasks with
// asynchronous calls whose answers come through callbacks on the thread of the
// Qt application object, never after the link is gone or stopped.

#include "unKivTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class IZemTasks;

namespace zem::dbus {

class TTasksLink {
public:
    enum class TState {
        Off,        // not started, or stopped
        Connecting, // the link thread connects to the bus
        NoBus,      // no session bus could be reached
        NoService,  // on the bus, nobody owns org.zem.Tasks
        Attached,   // a tasks service owns org.zem.Tasks
    };

    TTasksLink();
    ~TTasksLink();
    TTasksLink(const TTasksLink&) = delete;
    TTasksLink& operator=(const TTasksLink&) = delete;

    // Each change of state; a service replaced by another comes as NoService,
    // then Attached.
    std::function<void(TState state)> OnState;
    // The attached service changed its list (its Changed signal): told at most
    // once per ChangedGapMs, however many changes came in between.
    std::function<void()> OnChanged;
    static constexpr int ChangedGapMs = 200;

    // Connects (on the link thread) when not connected, then watches the
    // owner of org.zem.Tasks. Nothing when already started.
    void Start();
    // Stops watching and drops every call under way (their callbacks never run).
    void Stop();
    TState State() const;
    // A proxy of the service while Attached, else empty. Making it calls
    // nothing; its operations block, so the window's thread never calls them.
    kiv::Ptr<IZemTasks> Tasks() const;

    // Reads every task: GetCount, then GetItems a page at a time (several
    // under way at once), all within the deadline. done gets the pages' texts
    // in order, or why they could not be read. A read under way is dropped
    // for the new one.
    void ReadAll(int deadlineMs,
                 std::function<void(kiv::Result<std::vector<std::string>> pages)> done);
    // Removes a task; done gets whether there was one, or the failure.
    void Remove(std::int32_t id, int deadlineMs, std::function<void(kiv::Result<bool>)> done);

private:
    class TImpl;
    std::unique_ptr<TImpl> impl_;
};

} // namespace zem::dbus
