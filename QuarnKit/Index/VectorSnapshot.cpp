#include "QuarnKit/Index/VectorSnapshot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>

#include "Platform/Linux/PrivateFiles.hpp"
#include "QuarnKit/Support/Checksum.hpp"

namespace quarn {
namespace {

constexpr std::string_view kInfix = ".vectors-";
// 2: the rows as stored; the centred rows of format 1 are never read as such.
constexpr char kMagic[8] = {'Q', 'V', 'E', 'C', 'S', 'N', 'P', '2'};
constexpr std::uint32_t kByteOrder = 0x01020304;  // a snapshot of another byte order never matches
constexpr std::uint32_t kMaxNameBytes = 4096;
constexpr std::uint64_t kMaxFloats = std::uint64_t{1} << 40;

struct Header {
    char magic[8];
    std::uint64_t checksum;  // of the header (this field 0) and everything after it
    std::int64_t generation;
    std::uint64_t rows;
    std::uint32_t dim;
    std::uint32_t identityBytes;
    std::uint32_t spaceBytes;
    std::uint32_t byteOrder;
    std::uint64_t reserved[2];
};
static_assert(sizeof(Header) == 64);

std::size_t paddingAfterNames(const Header& h) {
    return (8 - (h.identityBytes + h.spaceBytes) % 8) % 8;
}

std::uint64_t contentBytes(const Header& h) {
    return h.identityBytes + h.spaceBytes + paddingAfterNames(h) + h.rows * sizeof(std::int64_t) +
           (std::uint64_t{h.dim} + h.rows * h.dim) * sizeof(float);
}

Checksum headerChecksum(Header header) {
    header.checksum = 0;
    Checksum sum;
    sum.add(&header, sizeof header);
    return sum;
}

// Closes the descriptor when it goes away.
class File {
public:
    explicit File(int fd) : fd_(fd) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

bool readFully(int fd, void* data, std::size_t size, off_t offset) {
    auto* out = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, out + done, size - done, offset + static_cast<off_t>(done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads [offset, offset + size) into `data` piece by piece, adding each piece
// to `sum` while it is still in the cache.
bool readSummed(int fd, void* data, std::size_t size, off_t offset, Checksum& sum) {
    auto* out = static_cast<char*>(data);
    for (std::size_t at = 0; at < size; at += Checksum::kPiece) {
        const std::size_t piece = std::min(Checksum::kPiece, size - at);
        if (!readFully(fd, out + at, piece, offset + static_cast<off_t>(at))) return false;
        sum.add(out + at, piece);
    }
    return true;
}

std::string_view bytesOf(const void* data, std::size_t size) { return {static_cast<const char*>(data), size}; }

bool isUsablePath(const std::string& databasePath) {
    return !databasePath.empty() && databasePath != ":memory:" && !databasePath.starts_with("file:");
}

std::string hexOf(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

bool headerIsPlausible(const Header& h, const IndexStore::VectorsVersion& version, const std::string& space,
                       std::uint64_t fileSize) {
    return std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 && h.byteOrder == kByteOrder &&
           h.generation == version.generation && h.identityBytes == version.identity.size() &&
           h.spaceBytes == space.size() && h.dim > 0 && h.rows > 0 && h.rows <= kMaxFloats / h.dim &&
           fileSize == sizeof(Header) + contentBytes(h);
}

bool isWellFormed(const VectorSnapshot::View& v) {
    return v.dim > 0 && !v.ids.empty() && v.mean.size() == static_cast<std::size_t>(v.dim) &&
           v.matrix.size() == v.ids.size() * static_cast<std::size_t>(v.dim) &&
           std::adjacent_find(v.ids.begin(), v.ids.end(), std::greater_equal<>()) == v.ids.end();
}

}  // namespace

VectorSnapshot::VectorSnapshot(const std::string& databasePath, const std::string& space)
    : space_(space), path_(isUsablePath(databasePath) ? databasePath + std::string(kInfix) + hexOf(space) : "") {}

bool VectorSnapshot::isSnapshotOf(std::string_view databasePath, std::string_view path) {
    return path.size() > databasePath.size() + kInfix.size() && path.starts_with(databasePath) &&
           path.substr(databasePath.size()).starts_with(kInfix);
}

std::optional<VectorSnapshot::Contents> VectorSnapshot::read(const IndexStore::VectorsVersion& version) const {
    if (!isAvailable() || version.identity.empty() || version.identity.size() > kMaxNameBytes ||
        space_.size() > kMaxNameBytes)
        return std::nullopt;
    File file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    Header header{};
    if (file.fd() < 0 || ::fstat(file.fd(), &status) != 0 ||
        !readFully(file.fd(), &header, sizeof header, 0) ||
        !headerIsPlausible(header, version, space_, static_cast<std::uint64_t>(status.st_size)))
        return std::nullopt;
    std::string names(header.identityBytes + header.spaceBytes + paddingAfterNames(header), '\0');
    Contents contents;
    contents.dim = static_cast<int>(header.dim);
    contents.ids.reserve(IndexStore::VectorMatrix::withRoomToGrow(header.rows));
    contents.ids.resize(header.rows);
    contents.mean.resize(header.dim);
    contents.matrix.reserve(IndexStore::VectorMatrix::withRoomToGrow(header.rows * header.dim));
    contents.matrix.resize(header.rows * header.dim);
    const std::pair<void*, std::size_t> targets[] = {
        {names.data(), names.size()},
        {contents.ids.data(), contents.ids.size() * sizeof(std::int64_t)},
        {contents.mean.data(), contents.mean.size() * sizeof(float)},
        {contents.matrix.data(), contents.matrix.size() * sizeof(float)},
    };
    Checksum sum = headerChecksum(header);
    off_t offset = sizeof header;
    for (auto [data, size] : targets) {
        if (!readSummed(file.fd(), data, size, offset, sum)) return std::nullopt;
        offset += static_cast<off_t>(size);
    }
    if (names.compare(0, header.identityBytes, version.identity) != 0 ||
        names.compare(header.identityBytes, header.spaceBytes, space_) != 0 ||
        sum.value() != header.checksum ||
        !isWellFormed({contents.ids, contents.dim, contents.mean, contents.matrix}))
        return std::nullopt;
    return contents;
}

std::optional<double> VectorSnapshot::age() const {
    std::error_code error;
    const auto written = std::filesystem::last_write_time(path_, error);
    if (!isAvailable() || error) return std::nullopt;
    return std::chrono::duration<double>(std::filesystem::file_time_type::clock::now() - written).count();
}

bool VectorSnapshot::write(const IndexStore::VectorsVersion& version, const View& contents) const {
    if (!isAvailable() || version.identity.empty() || version.identity.size() > kMaxNameBytes ||
        space_.size() > kMaxNameBytes || !isWellFormed(contents))
        return false;
    Header header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.generation = version.generation;
    header.rows = contents.ids.size();
    header.dim = static_cast<std::uint32_t>(contents.dim);
    header.identityBytes = static_cast<std::uint32_t>(version.identity.size());
    header.spaceBytes = static_cast<std::uint32_t>(space_.size());
    header.byteOrder = kByteOrder;
    std::string names = version.identity + space_ + std::string(paddingAfterNames(header), '\0');
    // The byte ranges after the header, in file order.
    const std::string_view segments[] = {
        names,
        bytesOf(contents.ids.data(), contents.ids.size_bytes()),
        bytesOf(contents.mean.data(), contents.mean.size_bytes()),
        bytesOf(contents.matrix.data(), contents.matrix.size_bytes()),
    };
    Checksum sum = headerChecksum(header);
    for (std::string_view segment : segments) sum.addInPieces(segment.data(), segment.size());
    header.checksum = sum.value();

    return PrivateFiles::replace(path_,
                                 {bytesOf(&header, sizeof header), segments[0], segments[1], segments[2], segments[3]});
}

}  // namespace quarn
