/*
 * Helpers for tests that must meet faults an ordinary user meets. RunInChild forks, runs a body in
 * the child and passes the text it returns back over a close-on-exec pipe, while the parent reads
 * to end of file, reaps the child and notes a death by signal. Inside the body, DropToNobody or
 * MountSmallDisk change the child for good, and FillDisk may follow. SkipReport and IsSkipReport
 * mark a result with a fixed prefix. GiveToNobody prepares paths in the parent, and GonePid gives
 * the id of a process already reaped.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zemtest {

namespace {

constexpr const char* SkipPrefix = "SKIP: ";

// Loops over partial writes and retries on EINTR; on an error or a zero-byte write it stops
// quietly, so the parent just reads a shorter result.
void WriteAllTo(int fd, const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

} // namespace

std::string RunInChild(const std::function<std::string()>& body) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::string("cannot make a pipe: ") + std::strerror(errno);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return std::string("cannot fork: ") + std::strerror(errno);
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string result;
        try {
            // An exception from body becomes the result text, so it reaches the parent as a
            // message instead of ending the child abnormally.
            result = body();
        } catch (const std::exception& e) {
            result = std::string("the child raised: ") + e.what();
        } catch (...) {
            result = "the child raised an unknown error";
        }
        WriteAllTo(pipeFds[1], result);
        // No destructors, no test framework teardown in the copy.
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string result;
    char buffer[4096];
    // Reads until end of file, which comes once the child has exited and its write end is gone;
    // the parent closed its own copy first, or this loop would block forever.
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    // status starts at 0, which reads as a normal exit if waitpid fails with anything but EINTR.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A signal death is appended to whatever was written, e.g. a child killed by SIGKILL before
    // writing gives "[the child ended by signal 9]".
    if (WIFSIGNALED(status))
        return result + "[the child ended by signal " + std::to_string(WTERMSIG(status)) + "]";
    return result;
}

bool DropToNobody() {
    if (::geteuid() != 0)
        return false;
    // Groups are changed while still root, since after setuid the process may no longer change
    // them; && stops at the first call that fails.
    return ::setgroups(0, nullptr) == 0 && ::setgid(NobodyId) == 0 && ::setuid(NobodyId) == 0;
}

bool MountSmallDisk(const std::string& folder, unsigned long bytes) {
    if (::unshare(CLONE_NEWNS) != 0)
        return false;
    // Nothing mounted here may reach the parent's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    // For bytes = 65536 the options read "size=65536,mode=0777"; mode 0777 lets a child that later
    // drops to nobody write there.
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

void FillDisk(const std::string& folder) {
    const std::string path = folder + "/zem-filler";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string block(4096, 'f');
    // A successful write keeps the piece size, and each failure halves it: 4096, 2048, ..., 1,
    // then 0 ends the loop with the file system full to the byte.
    for (std::size_t size = block.size(); size > 0;) {
        const ssize_t n = ::write(fd, block.data(), size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            size /= 2; // the last pages take smaller pieces
    }
    ::close(fd);
}

std::string SkipReport(const std::string& why) {
    return SkipPrefix + why;
}

bool IsSkipReport(const std::string& result) {
    // rfind from position 0 matches only at the start, so "SKIP: no user" is a skip report and "x
    // SKIP: y" is not.
    return result.rfind(SkipPrefix, 0) == 0;
}

void GiveToNobody(const std::string& path) {
    if (::chown(path.c_str(), NobodyId, NobodyId) != 0)
        throw std::runtime_error("cannot give " + path + " to nobody: " + std::strerror(errno));
}

// Answers -1 when fork fails; otherwise the child exits at once and is reaped before its id is
// returned.
pid_t GonePid() {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
    return pid;
}

} // namespace zemtest
