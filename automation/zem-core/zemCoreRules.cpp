#include "zemCoreRules.h"

#include <algorithm>
#include <cstdlib>

namespace zem::core {

std::string TaskTextRefusal(const std::string& text) {
    if (text.size() > MaxTaskBytes)
        return "The task text is longer than " + std::to_string(MaxTaskBytes) + " bytes";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r')
            return "The task text holds the control character " + std::to_string(byte) +
                   ", which the tasks service cannot keep";
    }
    return {};
}

int NextRetryPauseMs(int previousMs) {
    return previousMs == 0 ? FirstRetryMs : std::min(previousMs * 2, LastRetryMs);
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
