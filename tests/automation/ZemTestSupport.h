#pragma once

// Helpers shared by the automation and family tests: a program object that
// records its lines, a private session bus, and child processes (zem-core,
// peer programs). The temporary folder, the environment overrides and the log
// reader are in tests/support.

#include "MessageRecorder.h"
#include "unProgram.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zemtest {

// A program object whose lines are recorded instead of logged.
class TRecordingProgram : public TProgram {
public:
    int DoMessage(TMessageCategory category, TMessageType type, const std::string& format,
                  const kiv::FormatArgs& args) override;
    // The recorded lines, filled.
    std::vector<std::string> Lines() const { return Recorder.Texts(); }
    TMessageRecorder Recorder;

    TRecordingProgram() = default;
};

// Makes sure a Qt application object exists (the transport would make one too).
void EnsureApplication();

// Starts a private dbus-daemon for this process (once) and points
// DBUS_SESSION_BUS_ADDRESS at it; the daemon is stopped when the process ends.
const std::string& PrivateBus();

// A child process; stopped with SIGKILL and reaped when the object goes.
class TChild {
public:
    explicit TChild(pid_t pid) : pid_(pid) {}
    ~TChild();
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    pid_t Pid() const { return pid_; }
    void Signal(int signal);
    // Waits for the child to end; answers its exit status as waitpid gives it.
    int Wait();

private:
    pid_t pid_;
    bool reaped_ = false;
};

// Starts a child with extra environment entries ("NAME=value"); its standard
// output goes to outFd, its standard error to errFd, when those are not -1.
std::unique_ptr<TChild> Spawn(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env = {}, int outFd = -1,
                              int errFd = -1);

// A raw connection of its own to the private bus (for playing a client).
QDBusConnection RawConnection(const std::string& name);

// Whether a name has an owner on the private bus.
bool NameHasOwner(const std::string& name);

// Starts the built zem-core on the private bus and waits until it owns its
// name; its standard error goes to errFd when that is not -1.
std::unique_ptr<TChild> StartCore(int errFd = -1);

// Processes Qt events until the condition holds or the time is up.
bool WaitFor(const std::function<bool()>& condition, int milliseconds = 5000);

// Sends a call and serves this process's own objects while waiting for the
// reply (the call may be answered by this very process).
QDBusMessage CallServing(const QDBusConnection& connection, const QDBusMessage& call,
                         int milliseconds = 5000);

} // namespace zemtest
