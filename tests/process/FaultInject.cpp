// Loaded into the built Zem_Developer by the fault sweep (LD_PRELOAD): it
// counts the writes, syncs and renames whose file lies under ZEM_FAULT_ROOT
// and fails the ZEM_FAULT_AT-th of them (ZEM_FAULT_MODE=once) or every one
// from it on (ZEM_FAULT_MODE=from) with ZEM_FAULT_ERRNO (EIO or ENOSPC). The
// count so far is kept in the 8 bytes of ZEM_FAULT_COUNTER, shared memory that
// outlives an exit without cleanup. ZEM_FAULT_CALLS=sync counts and fails only
// the syncs. Without ZEM_FAULT_ROOT it only passes calls on.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Settings read once from the environment. An empty Root turns every wrapper into a plain
// pass-through, and Counter points either at Local or at the shared eight bytes.
struct TConfig {
    std::string Root; // ends with '/'
    // One-based number of the counted call to fail. Zero or less counts calls without failing any.
    long At = 0;
    bool From = false;
    bool SyncsOnly = false;
    int Errno = EIO;
    std::atomic<std::int64_t>* Counter = nullptr;
    std::atomic<std::int64_t> Local{0};
};

// Looks up the next definition of `name` after this library, normally the C library's, so a call
// that is not failed still happens.
template <class F> F Next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

TConfig& Config() {
    // Built on first use and never freed, so wrappers called late in process exit still find it.
    static TConfig* config = [] {
        auto* c = new TConfig;
        const char* root = std::getenv("ZEM_FAULT_ROOT");
        if (!root || !*root)
            return c;
        c->Root = root;
        // The trailing slash keeps a root of /h from matching /h2/x.
        if (c->Root.back() != '/')
            c->Root += '/';
        if (const char* at = std::getenv("ZEM_FAULT_AT"))
            c->At = std::atol(at);
        if (const char* mode = std::getenv("ZEM_FAULT_MODE"))
            c->From = std::strcmp(mode, "from") == 0;
        if (const char* calls = std::getenv("ZEM_FAULT_CALLS"))
            c->SyncsOnly = std::strcmp(calls, "sync") == 0;
        if (const char* code = std::getenv("ZEM_FAULT_ERRNO"))
            c->Errno = std::strcmp(code, "ENOSPC") == 0 ? ENOSPC : EIO;
        c->Counter = &c->Local;
        // A fresh file is zero-filled by ftruncate, so the count starts at 0. Through MAP_SHARED
        // each increment lands in the file, where the test reads it after the process ends. If
        // opening or mapping fails, the count stays in Local.
        if (const char* counter = std::getenv("ZEM_FAULT_COUNTER")) {
            const int fd = ::open(counter, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0 && ::ftruncate(fd, sizeof(std::int64_t)) == 0) {
                void* map = ::mmap(nullptr, sizeof(std::int64_t), PROT_READ | PROT_WRITE,
                                   MAP_SHARED, fd, 0);
                if (map != MAP_FAILED)
                    c->Counter = static_cast<std::atomic<std::int64_t>*>(map);
            }
            // Closing the descriptor leaves the mapping in place.
            if (fd >= 0)
                ::close(fd);
        }
        return c;
    }();
    return *config;
}

bool Under(const std::string& path) {
    const TConfig& c = Config();
    return !c.Root.empty() && path.compare(0, c.Root.size(), c.Root) == 0;
}

std::string PathOfFd(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    // readlink does not add a terminating zero, so the length it returns bounds the string. A
    // failure gives "", which Under never matches.
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

std::string Absolute(int dirFd, const char* path) {
    if (!path)
        return {};
    if (path[0] == '/')
        return path;
    // If getcwd fails, base stays empty and the result becomes "/" plus the relative path.
    std::string base;
    if (dirFd == AT_FDCWD) {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd))
            base = cwd;
    } else {
        base = PathOfFd(dirFd);
    }
    return base + "/" + path;
}

// Whether this call, one under the root, is to fail; counts it.
bool Fails(const std::string& path, bool sync = false) {
    if (!Under(path))
        return false;
    TConfig& c = Config();
    if (c.SyncsOnly && !sync)
        return false;
    // The call is counted before At is checked, so a run with At=0 still reports how many points
    // there are. For example, with At=3, "once" fails only the third call and "from" fails the
    // third and every later one.
    const std::int64_t n = c.Counter->fetch_add(1) + 1;
    if (c.At <= 0)
        return false;
    if (c.From ? n >= c.At : n == c.At) {
        errno = c.Errno;
        return true;
    }
    return false;
}

bool FdFails(int fd, bool sync = false) {
    // The Root check comes first, so with faults off no /proc lookup is made.
    return !Config().Root.empty() && Fails(PathOfFd(fd), sync);
}

} // namespace

extern "C" {

ssize_t write(int fd, const void* buffer, size_t size) {
    static auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
    // On a failed call nothing is written, and errno is the one Fails set.
    return FdFails(fd) ? -1 : next(fd, buffer, size);
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset) {
    static auto next = Next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    return FdFails(fd) ? -1 : next(fd, buffer, size, offset);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
    static auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return FdFails(fd) ? -1 : next(fd, buffer, size, offset);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
    static auto next = Next<ssize_t (*)(int, const struct iovec*, int)>("writev");
    return FdFails(fd) ? -1 : next(fd, parts, count);
}

int fsync(int fd) {
    static auto next = Next<int (*)(int)>("fsync");
    // sync=true lets syncs be counted and failed even when ZEM_FAULT_CALLS=sync excludes the other
    // calls.
    return FdFails(fd, true) ? -1 : next(fd);
}

int fdatasync(int fd) {
    static auto next = Next<int (*)(int)>("fdatasync");
    return FdFails(fd, true) ? -1 : next(fd);
}

int rename(const char* from, const char* to) {
    static auto next = Next<int (*)(const char*, const char*)>("rename");
    // A rename is judged by its destination path only, taken relative to the working folder.
    return !Config().Root.empty() && Fails(Absolute(AT_FDCWD, to)) ? -1 : next(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    static auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
    // The destination is resolved against toDir, so a rename into the root through a directory
    // descriptor is counted too.
    return !Config().Root.empty() && Fails(Absolute(toDir, to)) ? -1
                                                                : next(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    static auto next = Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return !Config().Root.empty() && Fails(Absolute(toDir, to))
               ? -1
               : next(fromDir, from, toDir, to, flags);
}

} // extern "C"
