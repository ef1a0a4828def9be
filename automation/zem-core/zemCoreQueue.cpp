/*
 * Picks task messages out of all messages and holds waiting tasks oldest first, with a count per
 * client beside the deque. It also sorts the tasks service's answer to a hand-over and tracks the
 * retry pause. Push counts a task against its client, then calls OnPushed. Pop takes that count
 * back for the front task and erases a client whose count reaches zero, so perClient_ lists only
 * clients with tasks waiting.
 */
#include "zemCoreQueue.h"

#include "unKivAssert.h"
#include "unKivTypes.h"
#include "zemCoreRules.h"
#include "zemTasksService.h"

namespace zem::core {

namespace {

constexpr std::string_view TaskOpen = "<task>";
constexpr std::string_view TaskClose = "</task>";

} // namespace

std::optional<std::string> TaskText(const std::string& message) {
    const std::string_view text = message;
    // The length check keeps the open and close tags from overlapping; "<task></task>" passes and
    // gives an empty text.
    if (text.size() < TaskOpen.size() + TaskClose.size() || !text.starts_with(TaskOpen) ||
        !text.ends_with(TaskClose))
        return std::nullopt;
    return message.substr(TaskOpen.size(), message.size() - TaskOpen.size() - TaskClose.size());
}

void TPendingTasks::Push(const std::string& client, std::string text) {
    const int ofClient = OfClient(client);
    // The error names the client's count when that bound is hit, and the core's total otherwise.
    if (ofClient >= InnerQueueCapacity || tasks_.size() >= MaxPendingTasks)
        throw kiv::EKivError("The core's queue is full: " +
                             std::to_string(ofClient >= InnerQueueCapacity
                                                ? ofClient
                                                : static_cast<int>(tasks_.size())) +
                             " tasks wait to be handed over to the tasks service");
    ++perClient_[client];
    tasks_.push_back(TTask{client, std::move(text)});
    // OnPushed runs only once the task and its count are stored, so a listener can read Front.
    if (OnPushed)
        OnPushed();
}

int TPendingTasks::OfClient(const std::string& client) const {
    const auto found = perClient_.find(client);
    return found == perClient_.end() ? 0 : found->second;
}

const TPendingTasks::TTask& TPendingTasks::Front() const {
    ZEM_ASSERT(!tasks_.empty());
    return tasks_.front();
}

void TPendingTasks::Pop() {
    if (tasks_.empty())
        return;
    auto it = perClient_.find(tasks_.front().Client);
    if (it != perClient_.end() && --it->second <= 0)
        perClient_.erase(it);
    tasks_.pop_front();
}

THandOverAnswer ReadHandOverAnswer(bool handed, const std::string& errorName) {
    if (handed)
        return THandOverAnswer::Handed;
    // The core takes no task the service would refuse for good, so these come
    // only from a service with other bounds.
    if (errorName == zem::tasks::ErrorTextTooLong || errorName == zem::tasks::ErrorBadText ||
        errorName == "org.freedesktop.DBus.Error.InvalidArgs")
        return THandOverAnswer::Refused;
    if (errorName == zem::tasks::ErrorOutcomeUnknown)
        return THandOverAnswer::MaybeKept;
    return THandOverAnswer::Failed;
}

bool THandOverPace::Succeeded() {
    const bool ended = Failing();
    // Failing is read before the reset, so only the first success after failures answers true.
    pauseMs_ = 0;
    return ended;
}

int THandOverPace::Failed() {
    // Each pause is derived from the previous one, starting from 0 after a success.
    pauseMs_ = NextRetryPauseMs(pauseMs_);
    return pauseMs_;
}

} // namespace zem::core
