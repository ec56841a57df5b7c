/*
 * Keeps a copy of the index's vectors in a file beside the database, one file per space, and reads
 * it back through a memory mapping. write and read both take their offsets from Layout, so a
 * change there changes the file format. read accepts a file only when its generation, identity,
 * space, size and head checksum agree with what is asked, and otherwise returns nothing. The rows
 * are not verified at that point: blockIsIntact checks them block by block against the sums stored
 * in the head.
 */
#include "QuarnKit/Index/VectorSnapshot.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Platform/Linux/PrivateFiles.hpp"
#include "QuarnKit/Support/Checksum.hpp"

namespace quarn {
namespace {

constexpr std::string_view kInfix = ".vectors-";
// 3: mapped in place, with the inverse lengths and a checksum per block of
// rows; the files of formats 1 and 2 are never read as such.
constexpr char kMagic[8] = {'Q', 'V', 'E', 'C', 'S', 'N', 'P', '3'};
constexpr std::uint32_t kByteOrder = 0x01020304;  // a snapshot of another byte order never matches
// Bounds the identity and the space name separately, so both lengths fit the header's 32-bit
// fields and so does their sum.
constexpr std::uint32_t kMaxNameBytes = 4096;
// Bounds rows x dim, so that the 64-bit products in Layout cannot overflow, whatever a damaged
// header claims.
constexpr std::uint64_t kMaxFloats = std::uint64_t{1} << 40;
// The rows start on a page of their own, so that read-ahead hints cover them alone.
constexpr std::uint64_t kRowsAlignment = 4096;

// Copied to and from the file as raw bytes, so the order and width of the fields are the format.
// The fields add up to the asserted 64 bytes, which leaves no room for padding of unknown content.
struct Header {
    char magic[8];
    std::uint64_t checksum;  // of everything before the rows, this field 0
    std::int64_t generation;
    std::uint64_t rows;
    std::uint32_t dim;
    std::uint32_t identityBytes;
    std::uint32_t spaceBytes;
    std::uint32_t byteOrder;
    std::uint64_t reserved[2];
};
static_assert(sizeof(Header) == 64);

// Rounds up to a multiple of alignment: 77 with alignment 8 gives 84 / 8 = 10, times 8 = 80.
std::uint64_t alignedUp(std::uint64_t at, std::uint64_t alignment) { return (at + alignment - 1) / alignment * alignment; }

// Rounds up, since the last block may hold fewer rows than the others.
std::uint64_t blockCount(std::uint64_t rows) {
    return (rows + VectorSnapshot::kRowsPerBlock - 1) / VectorSnapshot::kRowsPerBlock;
}

// Where each part of a file starts: the names, ids, mean, inverse lengths and
// block checksums, each aligned for its values, then the rows.
struct Layout {
    // Members are initialised in the order declared here, and each offset is computed from earlier
    // ones, so this order must stay that of the file.
    std::uint64_t names, ids, mean, inverseNorms, blockSums, matrix, end;

    // With 13 bytes of names and 2 rows of 3 values in one block: names 64, ids 80, mean 96,
    // inverseNorms 108, blockSums 120 (116 rounded up), matrix 4096 and end 4120.
    explicit Layout(const Header& h)
        : names(sizeof(Header)), ids(alignedUp(names + h.identityBytes + h.spaceBytes, 8)),
          mean(ids + h.rows * sizeof(std::int64_t)), inverseNorms(mean + std::uint64_t{h.dim} * sizeof(float)),
          blockSums(alignedUp(inverseNorms + h.rows * sizeof(float), 8)),
          matrix(alignedUp(blockSums + blockCount(h.rows) * sizeof(std::uint64_t), kRowsAlignment)),
          end(matrix + h.rows * h.dim * sizeof(float)) {}
};

// The checksum of the header (its checksum field 0) and the bytes after it up to the rows.
std::uint64_t headChecksum(Header header, const std::byte* afterHeader, std::size_t size) {
    // The header came by value, so this clears a copy. Writer and reader thus sum the same bytes,
    // although one has no checksum yet and the other holds the stored one.
    header.checksum = 0;
    Checksum sum;
    sum.add(&header, sizeof header);
    sum.addInPieces(afterHeader, size);
    return sum.value();
}

std::uint64_t checksumOf(std::span<const float> values) {
    Checksum sum;
    sum.addInPieces(values.data(), values.size_bytes());
    return sum.value();
}

// The rows of `block` among `rows` rows of `dim` values.
std::span<const float> blockOf(std::span<const float> matrix, std::size_t dim, std::size_t block) {
    // Requires a block below the block count: past the end, the subtraction in the next line would
    // wrap around.
    const std::size_t first = block * VectorSnapshot::kRowsPerBlock * dim;
    return matrix.subspan(first, std::min(VectorSnapshot::kRowsPerBlock * dim, matrix.size() - first));
}

// Names such as ":memory:" or a "file:" URI are not plain paths to which a suffix could be added
// to name a file.
bool isUsablePath(const std::string& databasePath) {
    return !databasePath.empty() && databasePath != ":memory:" && !databasePath.starts_with("file:");
}

// Makes any space name fit for a file name: "a/b" becomes "612f62", without the slash. The
// unsigned char keeps bytes above 127 from giving a negative index.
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
    // The order matters: dim is known to be positive before it divides, and rows x dim is bounded
    // before Layout multiplies them. The exact match of the file size then guarantees that every
    // part lies inside the mapping.
    return std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 && h.byteOrder == kByteOrder &&
           h.generation == version.generation && h.identityBytes == version.identity.size() &&
           h.spaceBytes == space.size() && h.dim > 0 && h.rows > 0 && h.rows <= kMaxFloats / h.dim &&
           fileSize == Layout(h).end;
}

// Everything but the rows: a View's or a Parts'.
template <class Contents>
bool headIsWellFormed(const Contents& c) {
    // The ids must rise strictly: adjacent_find looks for a neighbour that is not greater, so 3,
    // 7, 7 is refused. This excludes duplicates as well as disorder.
    return c.dim > 0 && !c.ids.empty() && c.mean.size() == static_cast<std::size_t>(c.dim) &&
           c.inverseNorms.size() == c.ids.size() &&
           std::adjacent_find(c.ids.begin(), c.ids.end(), std::greater_equal<>()) == c.ids.end();
}

bool isWellFormed(const VectorSnapshot::View& v) {
    return headIsWellFormed(v) && v.matrix.size() == v.ids.size() * static_cast<std::size_t>(v.dim);
}

bool isWellFormed(const VectorSnapshot::Parts& p) {
    // The number of blocks is checked first, so that first stays below the number of ids in the
    // loop and the subtraction there cannot wrap.
    if (!headIsWellFormed(p) || p.rowBlocks.size() != blockCount(p.ids.size())) return false;
    const std::size_t dim = static_cast<std::size_t>(p.dim);
    for (std::size_t block = 0; block < p.rowBlocks.size(); ++block) {
        const std::size_t first = block * VectorSnapshot::kRowsPerBlock;
        // Every block but the last must be full, because blockOf finds a block by its number
        // alone.
        if (p.rowBlocks[block].size() != std::min(VectorSnapshot::kRowsPerBlock, p.ids.size() - first) * dim)
            return false;
    }
    return true;
}

// Views the bytes in place, without a copy, so offset must be a multiple of T's alignment; Layout
// sees to that.
template <class T>
std::span<const T> arrayAt(const std::byte* file, std::uint64_t offset, std::uint64_t count) {
    return {reinterpret_cast<const T*>(file + offset), static_cast<std::size_t>(count)};
}

template <class T>
void append(std::string& bytes, std::span<const T> values) {
    bytes.append(reinterpret_cast<const char*>(values.data()), values.size_bytes());
}

}  // namespace

bool VectorSnapshot::Mapped::blockIsIntact(std::size_t block) const {
    // The range test comes first, as it guards both blockOf and the index into blockSums. The sum
    // runs over all values of the block, so a call costs a read of the whole block.
    return block < blocks() &&
           checksumOf(blockOf(contents.matrix, static_cast<std::size_t>(contents.dim), block)) == blockSums[block];
}

// The database "a.db" and the space "m1" give "a.db.vectors-6d31". A database without a usable
// path leaves path_ empty.
VectorSnapshot::VectorSnapshot(const std::string& databasePath, const std::string& space)
    : space_(space), path_(isUsablePath(databasePath) ? databasePath + std::string(kInfix) + hexOf(space) : "") {}

// Compares names only and does not look at the file or decode the space. At least one character
// has to follow the infix.
bool VectorSnapshot::isSnapshotOf(std::string_view databasePath, std::string_view path) {
    return path.size() > databasePath.size() + kInfix.size() && path.starts_with(databasePath) &&
           path.substr(databasePath.size()).starts_with(kInfix);
}

std::optional<VectorSnapshot::Mapped> VectorSnapshot::read(const IndexStore::VectorsVersion& version) const {
    if (!isAvailable() || version.identity.empty() || version.identity.size() > kMaxNameBytes ||
        space_.size() > kMaxNameBytes)
        return std::nullopt;
    std::shared_ptr<const MappedFile> file = MappedFile::tryOpen(path_);
    if (!file || file->bytes().size() < sizeof(Header)) return std::nullopt;
    const std::byte* bytes = file->bytes().data();
    Header header{};
    std::memcpy(&header, bytes, sizeof header);
    // Has to pass before Layout is used, since the offsets come from numbers in the file.
    if (!headerIsPlausible(header, version, space_, file->bytes().size())) return std::nullopt;
    const Layout at(header);
    const std::string_view names(reinterpret_cast<const char*>(bytes + at.names), header.identityBytes + header.spaceBytes);
    // Holds the mapping together with the spans into it, so the spans stay valid as long as the
    // file is held.
    Mapped mapped{file,
                  {arrayAt<std::int64_t>(bytes, at.ids, header.rows), static_cast<int>(header.dim),
                   arrayAt<float>(bytes, at.mean, header.dim), arrayAt<float>(bytes, at.inverseNorms, header.rows),
                   arrayAt<float>(bytes, at.matrix, header.rows * header.dim)},
                  arrayAt<std::uint64_t>(bytes, at.blockSums, blockCount(header.rows))};
    // The checksum shows that the head is undamaged, the names that it belongs to this identity
    // and space: the header check compared only their lengths.
    if (headChecksum(header, bytes + sizeof header, at.matrix - sizeof header) != header.checksum ||
        names.substr(0, header.identityBytes) != version.identity || names.substr(header.identityBytes) != space_ ||
        !isWellFormed(mapped.contents))
        return std::nullopt;
    file->advise(file->bytes().subspan(at.matrix), MappedFile::Access::sequential);
    return mapped;
}

bool VectorSnapshot::write(const IndexStore::VectorsVersion& version, const Parts& contents) const {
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
    const Layout at(header);
    // Everything before the rows, built whole: a small part of the file.
    std::string head(sizeof header, '\0');
    head += version.identity + space_;
    head.resize(at.ids, '\0');
    append(head, contents.ids);
    append(head, contents.mean);
    append(head, contents.inverseNorms);
    // An odd number of 4-byte values can end off an 8-byte boundary; the zeros fill the gap up to
    // the sums.
    head.resize(at.blockSums, '\0');
    for (std::span<const float> rows : contents.rowBlocks) {
        const std::uint64_t sum = checksumOf(rows);
        head.append(reinterpret_cast<const char*>(&sum), sizeof sum);
    }
    head.resize(at.matrix, '\0');
    // Taken once the head has its full length, so that the padding is covered too, just as read
    // sums it.
    header.checksum = headChecksum(header, reinterpret_cast<const std::byte*>(head.data()) + sizeof header,
                                   head.size() - sizeof header);
    std::memcpy(head.data(), &header, sizeof header);

    // The pieces are views, so the rows are not copied into one buffer; head must not change from
    // here on, and the callers' row blocks must live until replace returns.
    std::vector<std::string_view> pieces{head};
    for (std::span<const float> rows : contents.rowBlocks)
        pieces.emplace_back(reinterpret_cast<const char*>(rows.data()), rows.size_bytes());
    return PrivateFiles::replace(path_, pieces);
}

}  // namespace quarn
