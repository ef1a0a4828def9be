#pragma once

// The tasks zem-core takes from its clients' queues and hands over to the
// tasks service, without the bus: which messages are tasks, the bounds of
// what waits, and how the hand-over reads an answer and paces its retries.
//
// The core pushes each task its clients queue (TPendingTasks::Push), hands
// the oldest over, pops it when the service took it or refused it for good
// (ReadHandOverAnswer), and otherwise waits the pause THandOverPace gives
// before it tries the same task again.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace zem::core {

// A client's queue has the family's own size; the tasks not yet handed over
// are bounded per client by the same number, and in all.
inline constexpr int InnerQueueCapacity = 512;
inline constexpr std::size_t MaxPendingTasks = 10000;

// The text of a task message, or none for any other message. The window
// writes "<task>" + text + "</task>" without escaping, so the text is what
// lies between the first open and the last close, as it stands.
std::optional<std::string> TaskText(const std::string& message);

// The tasks taken from the clients' queues and not yet handed over, oldest first.
class TPendingTasks {
public:
    struct TTask {
        std::string Client; // who queued it, for the per-client bound and the log
        std::string Text;
    };

    // Raises kiv::EKivError when the client, or the core, has as many waiting
    // as it keeps; then nothing is added.
    void Push(const std::string& client, std::string text);
    bool Empty() const { return tasks_.empty(); }
    std::size_t Size() const { return tasks_.size(); }
    // How many of a client's tasks wait.
    int OfClient(const std::string& client) const;
    // The oldest; only when not Empty.
    const TTask& Front() const;
    void Pop();

    std::function<void()> OnPushed; // the hand-over listens

private:
    std::deque<TTask> tasks_;
    std::map<std::string, int> perClient_; // clients with tasks waiting
};

// What a hand-over's answer means for the task it offered.
enum class THandOverAnswer {
    Handed,  // the service keeps it
    Refused, // refused for good: trying it again would hold up every task behind it
    Failed,  // not now: the same task is tried again later
    // the service cannot tell whether it kept it: offering it again could
    // keep it twice, so it is let go
    MaybeKept,
};

// handed: the service answered Add with a task number; errorName: the bus
// error of a failed call otherwise.
THandOverAnswer ReadHandOverAnswer(bool handed, const std::string& errorName);

// The pauses between tries of a failing hand-over, and whether a spell of
// failures is to be told: once when it starts, once when it ends.
class THandOverPace {
public:
    // A task was handed over: the next goes at once. True when this ends a
    // spell of failures. (A task refused for good changes nothing here.)
    bool Succeeded();
    // The pause before the next try: doubling from FirstRetryMs to LastRetryMs.
    int Failed();
    // Whether the last try failed.
    bool Failing() const { return pauseMs_ != 0; }

private:
    int pauseMs_ = 0; // the last pause; 0 when the last try succeeded
};

} // namespace zem::core
