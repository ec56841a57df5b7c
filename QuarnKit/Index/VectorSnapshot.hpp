// VectorSnapshot: one space's vector index (ids, dim, mean, each row's
// inverse centred length and the rows as stored) kept in a file beside the
// index database, so that opening the index maps one file instead of reading
// every vector row, and a search reads the rows in place.
//
// Invariants:
//   1. The file is "<database path>.vectors-<space as lower-case hex>".
//   2. A snapshot is mapped only when its header names the same format,
//      space, vectors-table identity and generation as asked, its size is
//      exactly what the header implies, the checksum of everything before the
//      rows matches, and that part is well formed (ids ascending, one mean
//      per column, one inverse length per row). The rows are checked by
//      blocks of kRowsPerBlock rows, each against a checksum of its own, when
//      first used (blockIsIntact); a damaged block makes the whole file
//      unusable to its user, never partly used.
//   3. write() replaces the file atomically and owner-only (PrivateFiles): the new file is written under a
//      unique temporary name in the same folder, then renamed over the old
//      one. A file is never written in place, so a mapping of the old file
//      stays valid.
//
// Thread safety: a VectorSnapshot object holds only its path; read() and
// write() may run concurrently in any processes (a reader sees the old file or
// the new one, whole). A Mapped snapshot is immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnKit/Index/IndexStore.hpp"
#include "Platform/Linux/MappedFile.hpp"

namespace quarn {

class VectorSnapshot {
public:
    // The rows of one checksum, and of one product of a search.
    static constexpr std::size_t kRowsPerBlock = 4096;

    struct View {
        std::span<const std::int64_t> ids;
        int dim = 0;
        std::span<const float> mean;
        std::span<const float> inverseNorms;  // one per row
        std::span<const float> matrix;        // ids.size() x dim, row-major
    };

    // What write() keeps: a View's parts with its rows given a block at a
    // time, each block contiguous but the blocks anywhere.
    struct Parts {
        std::span<const std::int64_t> ids;
        int dim = 0;
        std::span<const float> mean;
        std::span<const float> inverseNorms;  // one per row
        // kRowsPerBlock rows each (fewer in the last), dim values a row.
        std::vector<std::span<const float>> rowBlocks;
    };

    // A snapshot mapped into memory: its views point into `file`.
    struct Mapped {
        std::shared_ptr<const MappedFile> file;
        View contents;
        std::span<const std::uint64_t> blockSums;  // one per block of rows

        std::size_t blocks() const { return blockSums.size(); }
        // True iff the rows of `block` match their checksum; reads them.
        bool blockIsIntact(std::size_t block) const;
    };

    VectorSnapshot(const std::string& databasePath, const std::string& space);

    // True iff `path` is a snapshot of the database at `databasePath`, or one
    // being written.
    static bool isSnapshotOf(std::string_view databasePath, std::string_view path);

    // False for databases that have no file of their own (":memory:", "",
    // URIs): those keep no snapshot.
    bool isAvailable() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

    // The file mapped iff it is a snapshot of `version` as invariant 2 checks
    // it at open (the rows are left to blockIsIntact); nothing otherwise, also
    // for a version without identity. Reads the pages before the rows only,
    // and asks the kernel to read the rows ahead. Never throws except
    // std::bad_alloc.
    std::optional<Mapped> read(const IndexStore::VectorsVersion& version) const;

    // Writes `contents` as the snapshot of `version` (invariant 3); false when
    // the file could not be written (nothing of it remains then), when the
    // version has no identity, or when the contents break their shape.
    bool write(const IndexStore::VectorsVersion& version, const Parts& contents) const;

private:
    std::string space_;
    std::string path_;
};

}  // namespace quarn
