#pragma once

// The work of zem-agent over the tasks interface, without the bus: a task
// whose text names an existing .zem file is run through the interpreter as
// the workbench runs a program, and finished with the run's summary and
// reports (failed when the run failed); any other task is finished as failed.
//
// Usual call: AgentLoop with the service's proxy; WorkOnce for one task.
// Everything runs on the caller's thread; lines about the work go to
// standard error.

#include <functional>
#include <optional>
#include <string>
#include <utility>

class IZemTasks;

namespace zem::agent {

// Results the agent words itself.
inline constexpr const char* TextNotAProgram = "not a program file: %s";
inline constexpr const char* TextCannotRun = "cannot run %s: %s";
inline constexpr const char* TextMoreReports = "(%d more reports left out)";
inline constexpr const char* TextNotRegular = "not a regular file";

// The program file a task names: its text, without blanks around it, is the
// path of an existing regular file ending in ".zem".
std::optional<std::string> ProgramFileOf(const std::string& text);

// Runs the program file as the workbench's run does; answers whether it ran
// to its end and the result text: the run's summary, then its reports. A path
// that is no regular file when opened (a FIFO, a device) is not waited on and
// answers false with TextCannotRun.
std::pair<bool, std::string> RunProgram(const std::string& path);

// Takes one task and finishes it; false when none waits. Raises when the
// service cannot be reached.
bool WorkOnce(IZemTasks& tasks, const std::string& name);

// Takes one task or none (once), or works for ever, calling wait between two
// looks at the service that found nothing. Answers the exit status with once:
// 0, or 1 when the service could not be reached.
int AgentLoop(IZemTasks& tasks, const std::string& name, bool once,
              const std::function<void()>& wait);

} // namespace zem::agent
