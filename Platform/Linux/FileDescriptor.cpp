/*
 * Closes an owned descriptor on destruction or before another is moved in, and writes whole
 * buffers to a plain descriptor.
 */
#include "Platform/Linux/FileDescriptor.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace quarn {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // A write interrupted before it moved anything returns -1 with EINTR, so the same bytes
        // are offered again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace quarn
