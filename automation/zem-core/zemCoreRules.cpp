#include "zemCoreRules.h"

#include "unCodec1251.h"
#include "zemTasksService.h"

#include <algorithm>
#include <cstdlib>

namespace zem::core {

std::string TaskTextRefusal(const std::string& text) {
    if (text.size() > MaxTaskBytes)
        return "The task text is longer than " + std::to_string(MaxTaskBytes) + " bytes";
    // The same check as the tasks service's, so that the client hears of a
    // refusal the hand-over would otherwise meet later.
    if (const std::size_t at = kiv::FindNonXmlChar(text); at != std::string::npos)
        return "The task text holds a character XML cannot carry at byte " + std::to_string(at) +
               ", which the tasks service cannot keep";
    return {};
}

int NextRetryPauseMs(int previousMs) {
    return previousMs == 0 ? FirstRetryMs : std::min(previousMs * 2, LastRetryMs);
}

THandOverFailure HandOverFailure(const std::string& errorName) {
    // The core takes no task the service would refuse for good, so these
    // come only from a service with other bounds: trying such a task again
    // would hold up every task behind it.
    if (errorName == zem::tasks::ErrorTextTooLong || errorName == zem::tasks::ErrorBadText ||
        errorName == "org.freedesktop.DBus.Error.InvalidArgs")
        return THandOverFailure::LeaveOut;
    if (errorName == zem::tasks::ErrorOutcomeUnknown)
        return THandOverFailure::MaybeKept;
    return THandOverFailure::TryAgain;
}

bool MayStopWhenIdle(std::size_t pendingTasks) {
    return pendingTasks == 0;
}

std::optional<double> ParseIdleTimeout(const std::string& text) {
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !(seconds >= 0) ||
        seconds > MaxIdleTimeoutSeconds)
        return std::nullopt;
    return seconds;
}

} // namespace zem::core
