#pragma once

// An open file descriptor that is closed when the object goes.

#include <unistd.h>

#include <utility>

namespace kiv {

class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd = -1) : fd_(fd) {}
    ~TFileDescriptor() { Reset(-1); }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports whether the data reached the file system.
    bool Close() { return ::close(std::exchange(fd_, -1)) == 0; }
    // Closes the one held, then holds `fd`.
    void Reset(int fd) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

} // namespace kiv
