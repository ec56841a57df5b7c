// VectorSnapshot: one space's vector matrix (ids, dim, mean and the rows as
// stored) kept in a file beside the index database, so that opening the index
// reads one file instead of every vector row.
//
// Invariants:
//   1. The file is "<database path>.vectors-<space as lower-case hex>".
//   2. A snapshot is used only when its header names the same format, space,
//      vectors-table identity and generation as asked, its size is exactly what
//      the header implies, its checksum (over header and contents) matches, and
//      its contents are well formed (ids ascending, one mean per column). Any
//      other file is ignored, never partly used.
//   3. write() replaces the file atomically and owner-only (PrivateFiles): the
//      new file is written under a unique name in the same folder, then renamed over the old one.
//
// Thread safety: a VectorSnapshot object holds only its path; read() and
// write() may run concurrently in any processes (a reader sees the old file or
// the new one, whole).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnKit/Index/IndexStore.hpp"

namespace quarn {

class VectorSnapshot {
public:
    struct Contents {
        std::vector<std::int64_t> ids;
        int dim = 0;
        std::vector<float> mean;    // dim values
        std::vector<float> matrix;  // ids.size() x dim, row-major
    };

    struct View {
        std::span<const std::int64_t> ids;
        int dim = 0;
        std::span<const float> mean;
        std::span<const float> matrix;
    };

    VectorSnapshot(const std::string& databasePath, const std::string& space);

    // True iff `path` is a snapshot of the database at `databasePath`, or one
    // being written.
    static bool isSnapshotOf(std::string_view databasePath, std::string_view path);

    // False for databases that have no file of their own (":memory:", "",
    // URIs): those keep no snapshot.
    bool isAvailable() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

    // The contents iff the file is a valid snapshot of `version` (invariant 2);
    // nothing otherwise, also for a version without identity. Never throws
    // except std::bad_alloc.
    std::optional<Contents> read(const IndexStore::VectorsVersion& version) const;

    // Seconds since the file was last written; none when there is no file.
    std::optional<double> age() const;

    // Writes `contents` as the snapshot of `version` (invariant 3); false when
    // the file could not be written (nothing of it remains then), when the
    // version has no identity, or when the contents break their shape.
    bool write(const IndexStore::VectorsVersion& version, const View& contents) const;

private:
    std::string space_;
    std::string path_;
};

}  // namespace quarn
