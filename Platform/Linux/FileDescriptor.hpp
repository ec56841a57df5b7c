// FileDescriptor: an owned POSIX file descriptor, closed when it goes away.
#pragma once

#include <string_view>
#include <utility>

namespace quarn {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

private:
    int fd_ = -1;
};

// Writes all of `bytes` to `fd`, going on after partial writes and
// interruptions. Returns whether everything was written.
[[nodiscard]] bool writeAll(int fd, std::string_view bytes);

}  // namespace quarn
