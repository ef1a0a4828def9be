#pragma once

// A private dbus-daemon of a test's own, and the built programs started as
// children. Plain fork/exec, so tests without Qt can use it too.
//
//   zemtest::TTempFolder folder;
//   zemtest::TPrivateBus bus(folder.Path());        // activates nothing
//   auto core = zemtest::Spawn({path}, {"DBUS_SESSION_BUS_ADDRESS=" + bus.Address()});
//
// The bus reads a configuration file written for it that names no service
// folder but the ones handed in: an installed copy of the program (its
// service file under /usr/share, /usr/local/share or ~/.local/share) is
// never started by a test's call.

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zemtest {

// A child process; stopped with SIGKILL and reaped when the object goes.
class TChild {
public:
    explicit TChild(pid_t pid) : pid_(pid) {}
    ~TChild();
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;
    pid_t Pid() const { return pid_; }
    // Nothing once the child has been reaped.
    void Signal(int signal);
    // Waits for the child to end; answers its exit status as waitpid gives it.
    int Wait();

private:
    pid_t pid_;
    bool reaped_ = false;
};

// Starts a child: argv[0] is looked up on PATH when it holds no slash. env
// entries ("NAME=value") are added to this process's environment, or replace
// the same names there; with `whole`, env is the child's whole environment.
// Its standard output goes to outFd, its standard error to errFd, when those
// are not -1. Raises std::runtime_error when it cannot fork.
std::unique_ptr<TChild> Spawn(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env = {}, int outFd = -1,
                              int errFd = -1, bool whole = false);

// The configuration a private bus runs with: a session bus listening on the
// socket `socketPath`, that lets everyone own and call anything, and finds
// services only in serviceFolders.
std::string PrivateBusConfig(const std::string& socketPath,
                             const std::vector<std::string>& serviceFolders);

class TPrivateBus {
public:
    // Starts dbus-daemon with its configuration and socket in `folder` (which
    // must exist). `environment`, when given, is the daemon's whole
    // environment ("NAME=value" entries), which the services it starts
    // inherit. Raises std::runtime_error when the daemon does not come up.
    explicit TPrivateBus(const std::string& folder,
                         const std::vector<std::string>& serviceFolders = {},
                         const std::optional<std::vector<std::string>>& environment = {});
    ~TPrivateBus();
    TPrivateBus(const TPrivateBus&) = delete;
    TPrivateBus& operator=(const TPrivateBus&) = delete;

    const std::string& Address() const { return address_; }
    // The daemon's process id; 0 once it has been killed.
    pid_t Pid() const { return daemon_ ? daemon_->Pid() : 0; }
    // Kills the daemon at once, as a session that ends would.
    void Kill();

private:
    std::unique_ptr<TChild> daemon_;
    std::string address_;
};

} // namespace zemtest
