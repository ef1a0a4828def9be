/*
 * Creates and probes lock files whose flock is held while the descriptor stays open, so a taken
 * lock marks a running holder. Both paths open without following links. Both end by checking that
 * the name still leads to the locked file.
 */
#include "unLockFile.h"

#include "unKivTypes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kiv {

namespace {

// Whether the name still leads to the open file.
bool StillNamed(int fd, const std::string& path) {
    struct stat open {};
    struct stat named {};
    // lstat looks at the name itself, so a link now standing there never matches the open file's
    // device and inode.
    return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

} // namespace

int CreateHeldLockFile(const std::string& path) {
    // O_EXCL with O_NOFOLLOW fails on any existing name, a link included, so only a newly made
    // file is ever locked here.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return -1;
        throw EKivError("Cannot create \"" + path + "\": " + std::strerror(errno));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !StillNamed(fd, path)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TLockHolder ProbeLockFile(const std::string& path, int* held) {
    *held = -1;
    // O_NONBLOCK keeps the open from waiting on a FIFO at the name; a link there makes the open
    // fail, which answers Untrusted.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? TLockHolder::Missing : TLockHolder::Untrusted;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return TLockHolder::Untrusted;
    }
    // A name that leads elsewhere now was made again by a new holder.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !StillNamed(fd, path)) {
        ::close(fd);
        return TLockHolder::Live;
    }
    *held = fd;
    return TLockHolder::Gone;
}

} // namespace kiv
