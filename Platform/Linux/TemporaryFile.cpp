/*
 * Creates a uniquely named file, fills it and ties its lifetime to an object. write() takes a name
 * from uuidString(), opens the file exclusively and hands the path to a TemporaryFile before
 * writing, so each later failure return deletes the file through the destructor. Ownership is just
 * the non-empty path_: moves empty the source, and remove() does nothing on an empty path.
 */
#include "Platform/Linux/TemporaryFile.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "Platform/Linux/FileDescriptor.hpp"

namespace quarn {
namespace {

// getrandom() may be interrupted or deliver fewer bytes than asked, so the loop advances past what
// arrived and asks for the rest.
bool fillRandom(std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::getrandom(bytes, count, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::filesystem::path TemporaryFile::folder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? std::filesystem::path(folder) : std::filesystem::path("/tmp");
}

std::string TemporaryFile::uuidString() {
    std::array<std::uint8_t, 16> bytes{};
    if (!fillRandom(bytes.data(), bytes.size())) return {};
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Two digits a byte and a dash before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and
        // 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return text;
}

std::optional<TemporaryFile> TemporaryFile::write(std::string_view prefix, std::string_view suffix,
                                                  std::string_view bytes) {
    const std::string uuid = uuidString();
    if (uuid.empty()) return std::nullopt;
    std::filesystem::path path = folder() / (std::string(prefix) + uuid + std::string(suffix));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    TemporaryFile file(std::move(path));  // from here on the file is ours, and removed on failure
    // The result is kept rather than returned on at once, so that the descriptor is closed after a
    // failed write too.
    const bool written = writeAll(fd, bytes);
    // A write-back failure can surface only at close.
    if (::close(fd) != 0 || !written) return std::nullopt;
    return file;
}

// A plain move leaves the source path unspecified; the exchange empties it, so the source's
// destructor cannot delete the file now owned here.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

TemporaryFile::~TemporaryFile() { remove(); }

void TemporaryFile::remove() noexcept {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

}  // namespace quarn
