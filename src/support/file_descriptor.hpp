#pragma once
// An owned POSIX file descriptor: a file, a folder or a socket, closed with its owner.
#include <unistd.h>

#include <utility>

namespace tavrin {

/// Owns one descriptor (or none, -1) and closes it when destroyed or reset.
class FileDescriptor {
public:
    /// Owns nothing.
    FileDescriptor() noexcept = default;
    /// Takes `fd`, which may be -1 (a failed open), to own.
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    /// Takes what `other` owned; `other` owns nothing afterwards.
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    /// Closes the owned descriptor and takes what `other` owned.
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~FileDescriptor() { reset(); }

    /// The descriptor, still owned; -1 when none.
    int get() const noexcept { return fd_; }
    /// True when a descriptor is owned.
    explicit operator bool() const noexcept { return fd_ >= 0; }
    /// Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }
    /// Closes the owned descriptor (its error is not seen) and owns `fd` instead.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    /// Closes now, for callers that must know the outcome: 0, or -1 with errno set.
    int close() noexcept { return fd_ >= 0 ? ::close(release()) : 0; }

private:
    int fd_ = -1;
};

}  // namespace tavrin
