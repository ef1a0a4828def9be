#pragma once

// TZemTasksClient: the tasks service as the Tasks page follows it, without a
// display. It keeps the link to org.zem.Tasks, tells when the service comes
// and goes, reads the list anew after each change the service signals (never
// by polling), parses it off the owner's thread and hands the rows to OnRows.
//
// Usual use (the Tasks page): construct with the link and the two ways of
// running work (TZemBackground), set OnMessage and OnRows, Attach; Remove
// as the user asks; destroy at the end. Every call and callback is on the
// owner's thread, which never waits on the bus.
//
// Answers that come too late are dropped: a list read from a service that has
// gone since is not shown, and a change signalled while a list is read leads
// to one more read after it, not to two reads at once.

#include "unKivObject.h"
#include "zemTaskList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The link to the tasks service as the client sees it.
enum class TZemTasksState {
    Off,        // not started, or stopped
    Connecting, // the bus is being reached
    NoBus,      // no session bus
    NoService,  // nobody owns org.zem.Tasks
    Attached,   // a tasks service is there
};

// The calls the client makes of the tasks service: the transport's link on the
// session bus (NewBusTasksLink), or a test's own. The answers come on the
// owner's thread, never after the link is gone.
class TZemTasksLink {
public:
    using TPages = kiv::Result<std::vector<std::string>>;

    virtual ~TZemTasksLink() = default;
    // Watches the service; nothing when already started.
    virtual void Start() = 0;
    // Reads every page of the list (the <tasks> texts, in order) within the
    // call timeout; a read under way is dropped for the new one.
    virtual void ReadAll(std::function<void(TPages pages)> done) = 0;
    // Removes a task; done gets whether there was one, or the failure.
    virtual void Remove(std::int32_t id, std::function<void(kiv::Result<bool> removed)> done) = 0;

    // Each change of the link's state; a service replaced by another comes as
    // NoService, then Attached.
    std::function<void(TZemTasksState state)> OnState;
    // The attached service changed its list (told at most every few hundred
    // milliseconds, however many changes came).
    std::function<void()> OnChanged;
};

// The link to org.zem.Tasks on the session bus. Making it connects nothing.
std::unique_ptr<TZemTasksLink> NewBusTasksLink();

// Where the client's work runs: OffThread runs a job on another thread;
// ToOwner runs a function on the owner's thread later, and may be called from
// any thread.
struct TZemBackground {
    std::function<void(std::function<void()> job)> OffThread;
    std::function<void(std::function<void()> back)> ToOwner;
};

class TZemTasksClient {
public:
    static constexpr const char* TextAttached = "Служба заданий подключена";
    static constexpr const char* TextDetached = "Служба заданий завершила работу";
    static constexpr const char* TextReadFailed = "Список заданий не прочитан: %s";
    static constexpr const char* TextRemoveFailed = "Задание %d не удалено: %s";

    TZemTasksClient(std::unique_ptr<TZemTasksLink> link, TZemBackground background);
    ~TZemTasksClient();
    TZemTasksClient(const TZemTasksClient&) = delete;
    TZemTasksClient& operator=(const TZemTasksClient&) = delete;

    // Starts following the service. What the start finds is not told; later
    // comings and goings are (mcNetwork: TextAttached, TextDetached).
    void Attach();
    // Reads the list anew; a change seen while it is read is read after it.
    // Nothing before Attach; a failure is told (mcNetwork, mtError,
    // TextReadFailed).
    void Refresh();
    // Removes the task; the service's change signal brings the list without
    // it. A failure is told (mcNetwork, mtError, TextRemoveFailed). Nothing
    // before Attach.
    void Remove(std::int32_t id);

    TZemTasksState State() const { return state_; }
    bool Attached() const { return state_ == TZemTasksState::Attached; }

    // Where lines go; nothing is told without it.
    TMessageCallback OnMessage;
    // The list read, each time it is read; empty rows when the service goes.
    std::function<void(std::vector<TZemTaskRow> rows)> OnRows;

private:
    void StateChanged(TZemTasksState state);
    void Parse(std::vector<std::string> pages);
    // The rows read (none: the read failed); reads again when a change came meanwhile.
    void Read(std::optional<std::vector<TZemTaskRow>> rows);
    void Report(TMessageCategory category, TMessageType type, const char* format,
                const kiv::FormatArgs& args = {});

    std::unique_ptr<TZemTasksLink> link_;
    TZemBackground background_;
    // Tells an answer from another thread whether the client still lives.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    TZemTasksState state_ = TZemTasksState::Off;
    int serviceEpoch_ = 0; // counts the service's departures
    bool reading_ = false;
    bool readAgain_ = false;
    bool started_ = false; // Attach has run
    bool settled_ = false; // the start's own outcome is known
};
