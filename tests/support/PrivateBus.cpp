/*
 * Starts child processes with fork and execvpe, and runs a private dbus-daemon for a test. Spawn
 * builds its argument and environment arrays before forking and hands back a TChild, which owns
 * the process and kills and reaps it on destruction. TPrivateBus writes a configuration from
 * PrivateBusConfig into its folder, spawns the daemon with standard output on a pipe and reads the
 * first line as the bus address. Kill, or the destructor, ends the daemon through its TChild.
 */
#include "PrivateBus.h"

#include "TempFolder.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

// The process environment, copied into a child's unless Spawn is told that env is the whole one.
extern char** environ;

namespace zemtest {

namespace {

// One line from fd, waiting at most `milliseconds` for all of it.
std::string ReadLine(int fd, int milliseconds) {
    std::string line;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The time left is recomputed on each pass, so retries after EINTR and many one-byte reads
    // together stay within the deadline; a timeout, end of file or error returns what was read so
    // far.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return line;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return line;
        char c = 0;
        // One byte per read, so reading stops exactly at the newline, which is not kept.
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || c == '\n')
            return line;
        line += c;
    }
}

} // namespace

TChild::~TChild() {
    // After a successful Wait the pid may belong to another process, so neither kill nor wait is
    // done again.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void TChild::Signal(int signal) {
    if (!reaped_)
        ::kill(pid_, signal);
}

// A second call answers 0, not the status the first call got.
int TChild::Wait() {
    int status = 0;
    if (!reaped_) {
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    return status;
}

std::unique_ptr<TChild> Spawn(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env, int outFd, int errFd,
                              bool whole) {
    // Everything the child needs is prepared before fork: the process has threads.
    std::vector<char*> args;
    // The pointers point into argv's strings, which stay alive until execvpe in the child.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto overridden = [&](const char* entry) {
        for (const std::string& e : env) {
            const std::size_t eq = e.find('=');
            // Compares the name with its '=': for "HOME=/x" the five characters "HOME=" are
            // compared, so an inherited "HOMEDIR=..." stays.
            if (std::strncmp(entry, e.c_str(), eq + 1) == 0)
                return true;
        }
        return false;
    };
    std::vector<char*> envp;
    if (!whole)
        for (char** e = environ; *e; ++e)
            if (!overridden(*e))
                envp.push_back(*e);
    // Added entries follow the inherited ones, in the order given.
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("cannot fork: ") + std::strerror(errno));
    if (pid == 0) {
        // A clean signal state: a daemon that inherits an ignored or blocked
        // SIGCHLD never learns that the services it started have ended.
        sigset_t none;
        ::sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGCHLD, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        // dup2 leaves the copy without close-on-exec, so a pipe end made with O_CLOEXEC survives
        // exec as standard output while the original descriptor closes.
        if (outFd >= 0)
            ::dup2(outFd, STDOUT_FILENO);
        if (errFd >= 0)
            ::dup2(errFd, STDERR_FILENO);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    return std::make_unique<TChild>(pid);
}

std::string PrivateBusConfig(const std::string& socketPath,
                             const std::vector<std::string>& serviceFolders) {
    std::string config =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:path=" +
        socketPath +
        "</listen>\n"
        "  <auth>EXTERNAL</auth>\n";
    // One servicedir per folder handed in; with none, the bus has no folder to start a service
    // from.
    for (const std::string& folder : serviceFolders)
        config += "  <servicedir>" + folder + "</servicedir>\n";
    // Any user: a test drops to nobody to meet what root never meets.
    config += "  <policy context=\"default\">\n"
              "    <allow user=\"*\"/>\n"
              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
              "    <allow eavesdrop=\"true\"/>\n"
              "    <allow own=\"*\"/>\n"
              "  </policy>\n";
    // A session bus's own limits: the daemon's built-in ones are a system bus's.
    const std::pair<const char*, const char*> limits[] = {
        {"max_incoming_bytes", "1000000000"},
        {"max_incoming_unix_fds", "250000000"},
        {"max_outgoing_bytes", "1000000000"},
        {"max_outgoing_unix_fds", "250000000"},
        {"max_message_size", "1000000000"},
        {"service_start_timeout", "120000"},
        {"auth_timeout", "240000"},
        {"pending_fd_timeout", "150000"},
        {"max_completed_connections", "100000"},
        {"max_incomplete_connections", "10000"},
        {"max_connections_per_user", "100000"},
        {"max_pending_service_starts", "10000"},
        {"max_names_per_connection", "50000"},
        {"max_match_rules_per_connection", "50000"},
        {"max_replies_per_connection", "50000"},
    };
    // Each pair becomes one element, e.g. <limit name="auth_timeout">240000</limit>.
    for (const auto& [name, value] : limits)
        config += std::string("  <limit name=\"") + name + "\">" + value + "</limit>\n";
    config += "</busconfig>\n";
    return config;
}

TPrivateBus::TPrivateBus(const std::string& folder, const std::vector<std::string>& serviceFolders,
                         const std::optional<std::vector<std::string>>& environment) {
    const std::string config = folder + "/bus.conf";
    // The socket is the file "bus" in the same folder as the configuration.
    WriteFile(config, PrivateBusConfig(folder + "/bus", serviceFolders));
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    try {
        // --print-address=1 makes the daemon write its address on descriptor 1, which Spawn points
        // at the pipe's write end; a given environment is passed as the whole one.
        daemon_ = Spawn({"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"},
                        environment.value_or(std::vector<std::string>{}), fds[1], -1,
                        environment.has_value());
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw;
    }
    ::close(fds[1]);
    // The write end was closed just before, so if the daemon dies the read sees end of file at
    // once instead of waiting the full 10000 milliseconds.
    address_ = ReadLine(fds[0], 10000);
    ::close(fds[0]);
    if (address_.empty()) {
        // Resetting kills and reaps the daemon through ~TChild before the error is raised.
        daemon_.reset();
        throw std::runtime_error("dbus-daemon did not start (is it installed?)");
    }
}

TPrivateBus::~TPrivateBus() {
    Kill();
}

void TPrivateBus::Kill() {
    if (!daemon_)
        return;
    daemon_->Signal(SIGCONT); // a test may have frozen it
    // With daemon_ cleared, Pid answers 0 and a later Kill, or the destructor, does nothing.
    daemon_.reset();
}

} // namespace zemtest
