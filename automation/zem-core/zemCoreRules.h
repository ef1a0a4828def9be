#pragma once

// The rules of zem-core that need no bus: what a task text may hold, how long
// a failed hand-over waits before the next try, when the core may stop for
// idleness, and the idle timeout a command line names. Plain C++, so that a
// test calls them as the service does.

#include <cstddef>
#include <optional>
#include <string>

namespace zem::core {

// What the tasks service takes.
inline constexpr std::size_t MaxTaskBytes = 65536;
// A failed hand-over is tried again after a pause that doubles from the first
// to the last.
inline constexpr int FirstRetryMs = 500;
inline constexpr int LastRetryMs = 30000;
// A timer counts milliseconds in an int.
inline constexpr double MaxIdleTimeoutSeconds = 2000000;

// Why the tasks service would refuse the task text for good (too long, or a
// character XML cannot carry: see kiv::FindNonXmlChar); "" when it would keep
// it.
std::string TaskTextRefusal(const std::string& text);

// The pause after a failed hand-over, given the one before (0 after a success).
int NextRetryPauseMs(int previousMs);

// What the core does with a task whose hand-over the tasks service answered
// with an error: try it again later (the service is away, or kept nothing),
// leave it out (refused for good), or let it go as maybe kept (the service
// cannot tell whether it kept it, and asking again could keep it twice).
enum class THandOverFailure { TryAgain, LeaveOut, MaybeKept };
THandOverFailure HandOverFailure(const std::string& errorName);

// The core stops for idleness only when no task waits to be handed over:
// those live nowhere else.
bool MayStopWhenIdle(std::size_t pendingTasks);

// Seconds without modules before the core stops, 0 for never; none when the
// text is no such number.
std::optional<double> ParseIdleTimeout(const std::string& text);

} // namespace zem::core
