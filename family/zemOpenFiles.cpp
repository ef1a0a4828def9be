#include "zemOpenFiles.h"

#include "unAtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
    fs::path normal = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec)
        normal = fs::path(path).lexically_normal();
    return normal.string();
}

// Whether the name still stands for the open file (a reader may have taken a
// lock file for a gone window's and removed it).
bool SameFile(int fd, const std::string& name) {
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && ::stat(name.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Takes the lock of a window whose lock file is `lock` when that window is
// gone: answers the locked descriptor, or -1 while it lives (or cannot be
// told, which counts as living).
int LockIfGone(const std::string& lock, bool* missing) {
    *missing = false;
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *missing = errno == ENOENT;
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !SameFile(fd, lock)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::vector<std::string> ReadList(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> paths;
    std::size_t from = 0;
    for (std::size_t end; (end = bytes.find('\0', from)) != std::string::npos; from = end + 1)
        paths.push_back(bytes.substr(from, end - from));
    return paths;
}

} // namespace

TOpenFiles::TOpenFiles(std::string folder) : folder_(std::move(folder)) {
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
    if (lockFd_ >= 0)
        return;
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec)
        throw EKivError("Cannot create the folder \"" + folder_ + "\": " + ec.message());
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string owner =
            std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        const std::string lock = folder_ + owner + LockSuffix;
        // A new name each time: a gone window's files may still be there.
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            throw EKivError("Cannot create \"" + lock + "\": " + std::strerror(errno));
        // Between its creation and the lock, another window may have taken it
        // for a gone one's and removed it.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !SameFile(fd, lock)) {
            ::close(fd);
            continue;
        }
        owner_ = owner;
        lockFd_ = fd;
        return;
    }
    throw EKivError("Cannot create a lock file in \"" + folder_ + "\"");
}

kiv::Status TOpenFiles::Set(const std::vector<std::string>& paths) {
    return kiv::SafeCall([&] {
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
        bool missing = false;
        const int fd = LockIfGone(lock, &missing);
        if (fd >= 0 || missing) {
            // A gone window: its lock is free, or it never got to make one.
            fs::remove(folder_ + owner + ListSuffix, ec);
            if (fd >= 0) {
                fs::remove(lock, ec);
                ::close(fd);
            }
            continue;
        }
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
    fs::remove(ListFile(), ec);
    fs::remove(folder_ + owner_ + LockSuffix, ec);
    ::close(lockFd_);
    lockFd_ = -1;
    owner_.clear();
}
