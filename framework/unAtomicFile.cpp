#include "unAtomicFile.h"

#include "unKivTypes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

namespace kiv {

namespace {

namespace fs = std::filesystem;

std::string ErrnoText(int err) {
    return std::strerror(err);
}

// The middle of a temporary file's name: <file>.tmp-<process>-<start>-<counter>,
// where <start> is when the process started, so that a later process given the
// same id does not take a killed one's leftovers for its own. Older versions
// wrote <file>.tmp-<process>-<counter>.
constexpr std::string_view TempInfix = ".tmp-";

// When the process started, in clock ticks since boot (field 22 of
// /proc/<pid>/stat); nullopt when that cannot be told.
std::optional<std::uint64_t> ProcessStart(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!in || !std::getline(in, stat))
        return std::nullopt;
    // The command name in parentheses may hold anything: fields follow the last ')'.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int n = 3; n <= 22; ++n)
        if (!(fields >> field))
            return std::nullopt;
    if (field.empty() || field.size() > 18 ||
        !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoull(field);
}

// This process's part of its temporaries' names, "<pid>-<start>". Worked out
// again when the id changes: a forked child must not write under its parent's.
std::string OwnMark() {
    static std::mutex lock;
    static pid_t markedPid = 0;
    static std::string mark;
    const pid_t pid = ::getpid();
    const std::lock_guard<std::mutex> guard(lock);
    if (pid != markedPid) {
        // Without a start time, the older form: nothing then tells a reuse.
        const std::optional<std::uint64_t> start = ProcessStart(pid);
        mark = std::to_string(pid) + (start ? "-" + std::to_string(*start) : std::string());
        markedPid = pid;
    }
    return mark;
}

[[noreturn]] void CannotWrite(const std::string& fileName, int err) {
    throw EKivError("Cannot write \"" + fileName + "\": " + ErrnoText(err));
}

bool WriteAllAt(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Rewrites the file through its own inode, for a folder that takes no new
// file. The old contents stay in memory until the new ones are on disk, and go
// back when the write fails half-way (a full disk).
void WriteInPlace(const std::string& fileName, const std::string& target, const char* data,
                  std::size_t size) {
    const int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        CannotWrite(fileName, errno);
    std::string old;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            CannotWrite(fileName, err);
        }
        if (n == 0)
            break;
        old.append(buf, static_cast<std::size_t>(n));
    }
    if (WriteAllAt(fd, data, size) && ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
        ::fsync(fd) == 0) {
        if (::close(fd) != 0)
            CannotWrite(fileName, errno);
        return;
    }
    const int err = errno;
    if (WriteAllAt(fd, old.data(), old.size()))
        (void)::ftruncate(fd, static_cast<off_t>(old.size()));
    (void)::fsync(fd);
    ::close(fd);
    CannotWrite(fileName, err);
}

// The file a save replaces: a link's target, not the link.
std::string SaveTarget(const std::string& fileName) {
    std::error_code ec;
    if (fs::is_symlink(fileName, ec)) {
        fs::path resolved = fs::weakly_canonical(fileName, ec);
        if (!ec)
            return resolved.string();
    }
    return fileName;
}

// A new temporary file beside the target, its name in `temp`; -1 with errno
// saying why when none could be made.
int CreateTemporary(const std::string& target, std::string& temp) {
    static std::atomic<unsigned> counter{0};
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target + std::string(TempInfix) + OwnMark() + "-" +
               std::to_string(counter.fetch_add(1));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    return fd;
}

// Makes a rename in the target's folder durable; a failure here loses nothing
// already written.
void SyncFolderOf(const std::string& target) {
    const std::string folder = fs::path(target).parent_path().string();
    const int dir =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

// Replaces the file with the bytes. Where the folder allows, a temporary file
// beside the target is written, flushed to disk and renamed over it, so readers
// see the old file or the new one; where only the file is writable, it is
// rewritten in place. A file that its owner made read-only is never replaced:
// the write fails as writing into it would.
void WriteFileWhole(const std::string& fileName, const char* data, std::size_t size) {
    const std::string target = SaveTarget(fileName);
    struct stat old {};
    const bool hadFile = ::stat(target.c_str(), &old) == 0;
    if (hadFile && S_ISDIR(old.st_mode))
        CannotWrite(fileName, EISDIR);
    if (hadFile && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        CannotWrite(fileName, errno);

    std::string temp;
    const int fd = CreateTemporary(target, temp);
    if (fd < 0) {
        // A folder that takes no new file (read-only folder, writable file).
        if (hadFile && (errno == EACCES || errno == EPERM))
            return WriteInPlace(fileName, target, data, size);
        CannotWrite(fileName, errno);
    }

    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        CannotWrite(fileName, err);
    };
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (hadFile)
        (void)::fchmod(fd, old.st_mode & 07777);
    if (::fsync(fd) != 0)
        fail(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        CannotWrite(fileName, err);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        // A file that cannot be replaced whole (a mount point) is written in place.
        if (hadFile && (err == EACCES || err == EPERM || err == EBUSY))
            return WriteInPlace(fileName, target, data, size);
        CannotWrite(fileName, err);
    }
    SyncFolderOf(target);
}

} // namespace

std::vector<std::string> RemoveStaleSaveFiles(const std::string& fileName) {
    std::vector<std::string> removed;
    std::error_code ec;
    fs::path target(fileName);
    if (fs::is_symlink(target, ec)) {
        fs::path resolved = fs::weakly_canonical(target, ec);
        if (ec)
            return removed;
        target = resolved;
    }
    const std::string prefix = target.filename().string() + std::string(TempInfix);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        // "<pid>-<start>-<counter>", or "<pid>-<counter>" of older versions; digits only.
        std::vector<std::string_view> parts;
        for (std::string_view rest = std::string_view(name).substr(prefix.size());;) {
            const std::size_t dash = rest.find('-');
            parts.push_back(rest.substr(0, dash));
            if (dash == std::string_view::npos)
                break;
            rest.remove_prefix(dash + 1);
        }
        const auto digits = [](std::string_view text) {
            return !text.empty() && text.size() <= 18 &&
                   std::all_of(text.begin(), text.end(),
                               [](char c) { return c >= '0' && c <= '9'; });
        };
        if ((parts.size() != 2 && parts.size() != 3) ||
            !std::all_of(parts.begin(), parts.end(), digits))
            continue;
        const long long pid = std::stoll(std::string(parts[0]));
        if (pid <= 0 || pid > INT32_MAX)
            continue;
        const bool gone = ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
        if (parts.size() == 3) {
            // A live id may belong to a later process now: its start tells.
            const std::optional<std::uint64_t> start = ProcessStart(static_cast<pid_t>(pid));
            const bool reused = start && std::to_string(*start) != parts[1];
            if (!gone && !reused)
                continue;
        } else if (pid == ::getpid() || !gone) {
            // A live process (or one that is not ours to signal) may still be saving.
            continue;
        }
        std::error_code removeError;
        if (it->is_regular_file(removeError) && fs::remove(it->path(), removeError))
            removed.push_back(it->path().string());
    }
    return removed;
}

void WriteFileAtomically(const std::string& fileName, std::string_view bytes) {
    WriteFileWhole(fileName, bytes.data(), bytes.size());
}

} // namespace kiv
