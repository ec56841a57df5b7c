#include "Platform/Files/FileReader.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarn::FileReader {

FileDescriptor openRegular(const std::filesystem::path& path, Links links) {
    // Asked before opening: opening a device can have effects of its own (a
    // tape rewinds, a modem line rises). fstat below still guards against a
    // file swapped in between.
    if (!isRegularFile(path, links)) return {};
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (links == Links::Refuse) flags |= O_NOFOLLOW;
    FileDescriptor fd(::open(path.c_str(), flags));
    if (!fd) return {};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return fd;
}

bool isRegularFile(const std::filesystem::path& path, Links links) {
    struct stat st {};
    int rc = links == Links::Refuse ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
    return rc == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> read(const FileDescriptor& fd, std::size_t limit, OverLimit overLimit) {
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::size_t expected = static_cast<std::size_t>(st.st_size);
    // A file already larger than the limit is refused before any of it is read.
    const off_t offset = ::lseek(fd.get(), 0, SEEK_CUR);
    if (overLimit == OverLimit::Refuse && offset >= 0 && offset <= st.st_size &&
        static_cast<std::size_t>(st.st_size - offset) > limit)
        return std::nullopt;
    std::string out;
    out.reserve(std::min(expected, limit));
    // Read one byte past the limit so that a file grown or larger than the
    // limit is noticed without holding more than limit + chunk bytes.
    char buffer[64 * 1024];
    while (out.size() <= limit) {
        std::size_t want = std::min(sizeof buffer, limit + 1 - out.size());
        ssize_t got = ::read(fd.get(), buffer, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    if (out.size() > limit) {
        if (overLimit == OverLimit::Refuse) return std::nullopt;
        out.resize(limit);
    }
    return out;
}

std::optional<std::string> read(const std::filesystem::path& path, std::size_t limit,
                                OverLimit overLimit, Links links) {
    FileDescriptor fd = openRegular(path, links);
    return read(fd, limit, overLimit);
}

}  // namespace quarn::FileReader
