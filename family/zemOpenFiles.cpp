/*
 * Keeps this window's entry in a shared folder and reads the other windows' entries there. Claim
 * makes a held lock file once, under a name built from the process id and a counter. Set writes
 * the window's paths beside that lock file, each ended by a NUL byte. OpenElsewhere walks the
 * folder, probes each other owner's lock, and deletes the files of owners whose lock is gone or
 * missing. Among the live owners it compares the normalised paths in their lists with the wanted
 * one. Clear removes both of this window's files, closes the descriptor and forgets the owner, so
 * the next Set claims a new name.
 */
#include "zemOpenFiles.h"

#include "unAtomicFile.h"
#include "unLockFile.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace fs = std::filesystem;
using kiv::EKivError;

namespace {

// How two names of one file compare: links and "..", followed where they exist.
std::string Normal(const std::string& path) {
    std::error_code ec;
    // When making the path absolute or canonical fails, only a lexical clean-up is done: "a/../b"
    // becomes "b" without following links.
    fs::path normal = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec)
        normal = fs::path(path).lexically_normal();
    return normal.string();
}

std::vector<std::string> ReadList(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> paths;
    std::size_t from = 0;
    // "/a\0/b\0" gives {"/a", "/b"}; bytes after the last NUL are dropped, and a file that cannot
    // be read gives no paths.
    for (std::size_t end; (end = bytes.find('\0', from)) != std::string::npos; from = end + 1)
        paths.push_back(bytes.substr(from, end - from));
    return paths;
}

} // namespace

TOpenFiles::TOpenFiles(std::string folder) : folder_(std::move(folder)) {
    // Paths are built by plain concatenation below, so the slash must be there; an empty folder
    // stays empty.
    if (!folder_.empty() && folder_.back() != '/')
        folder_ += '/';
}

TOpenFiles::~TOpenFiles() {
    Clear();
}

std::string TOpenFiles::ListFile() const {
    return owner_.empty() ? std::string() : folder_ + owner_ + ListSuffix;
}

void TOpenFiles::Claim() {
    // Already claimed: later Sets keep the same owner, so the list keeps its name.
    if (lockFd_ >= 0)
        return;
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec)
        throw EKivError("Cannot create the folder \"" + folder_ + "\": " + ec.message());
    static std::atomic<unsigned> counter{0};
    // The counter is shared by every registry in the process, so two of them never try the same
    // name, e.g. "1234-0" and then "1234-1".
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string owner =
            std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        const std::string lock = folder_ + owner + LockSuffix;
        // A new name each time: a gone window's files may still be there.
        const int fd = kiv::CreateHeldLockFile(lock);
        // This name gave no held lock; the next counter value is tried.
        if (fd < 0)
            continue;
        owner_ = owner;
        lockFd_ = fd;
        return;
    }
    throw EKivError("Cannot create a lock file in \"" + folder_ + "\"");
}

kiv::Status TOpenFiles::Set(const std::vector<std::string>& paths) {
    return kiv::SafeCall([&] {
        // No list is no file open: nothing to make at a start with none.
        if (paths.empty()) {
            Clear();
            return;
        }
        Claim();
        std::string bytes;
        for (const std::string& path : paths) {
            bytes += path;
            bytes += '\0';
        }
        kiv::WriteFileAtomically(ListFile(), bytes);
    });
}

bool TOpenFiles::OpenElsewhere(const std::string& path) {
    std::error_code ec;
    std::set<std::string> names;
    // The names are gathered first so that the removals below do not disturb the walk, and so that
    // an owner's list can be looked up by name; a folder that cannot be read yields no names and
    // the answer false.
    for (fs::directory_iterator it(folder_, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        names.insert(it->path().filename().string());
    const std::string wanted = Normal(path);
    bool found = false;
    for (const std::string& name : names) {
        const bool list = name.ends_with(ListSuffix);
        if (!list && !name.ends_with(LockSuffix))
            continue;
        const std::string owner =
            name.substr(0, name.size() - std::strlen(list ? ListSuffix : LockSuffix));
        if (owner.empty() || owner == owner_)
            continue;
        // A lock file beside its list is looked at with the list.
        if (!list && names.count(owner + ListSuffix))
            continue;
        const std::string lock = folder_ + owner + LockSuffix;
        int fd = -1;
        // When the probe hands back a descriptor, the lock file is removed before that descriptor
        // is closed.
        const kiv::TLockHolder holder = kiv::ProbeLockFile(lock, &fd);
        // One that cannot be told counts as live: asking is the safe side.
        if (holder == kiv::TLockHolder::Gone || holder == kiv::TLockHolder::Missing) {
            // A gone window: its lock is free, or it never got to make one.
            fs::remove(folder_ + owner + ListSuffix, ec);
            if (fd >= 0) {
                fs::remove(lock, ec);
                ::close(fd);
            }
            continue;
        }
        // A lone lock file is only cleaned up. Once a match is found, the remaining lists are
        // still visited, but only to clean up gone windows.
        if (!list || found)
            continue;
        for (const std::string& open : ReadList(folder_ + name))
            if (Normal(open) == wanted)
                found = true;
    }
    return found;
}

void TOpenFiles::Clear() {
    if (lockFd_ < 0)
        return;
    std::error_code ec;
    // ListFile depends on owner_, so the list is removed before owner_ is cleared.
    fs::remove(ListFile(), ec);
    fs::remove(folder_ + owner_ + LockSuffix, ec);
    ::close(lockFd_);
    lockFd_ = -1;
    owner_.clear();
}
