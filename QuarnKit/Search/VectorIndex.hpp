// VectorIndex: every chunk vector of one embedding space, searched by exact
// brute-force cosine similarity of the vectors centred on their mean. Its
// rows are either its own or read in place from the space's snapshot file
// (VectorSnapshot), mapped into memory: then the process keeps no copy of
// them. load() maps a current snapshot; rows read from the vector rows
// (loadRows) are written as the new snapshot and mapped from it, and so are
// rows brought up to date (updated) once keptAsSnapshot() is asked, unless
// the snapshot there was written less than 30 s ago: while the vectors keep
// changing, writing the whole file on every change costs more than it saves. Such rows, and rows whose snapshot could
// not be written, stay the index's own until an update finds the snapshot
// old enough and writes it; for good when no snapshot can be kept (a
// database without a file of its own, rows skipped at load).
//
// Invariants:
//   1. matrix() holds ids().size() x dim values, row-major, one row per id,
//      the rows as stored (not centred), ids ascending; a matrix of another
//      size yields an index whose searches answer nothing.
//   2. mean is the rows' mean from exact fixed-point sums of their values, so
//      it depends only on which rows there are, never on the order in which
//      they came and went. inverseNorms()[i] is 1 / |row i - mean|, or 0 when
//      that length is at most 1e-9 (such a row scores 0).
//   3. A score is (row . q - mean . q) x inverseNorm of the row: the cosine of
//      the centred row and the centred query q, scaled to unit length.
//   4. An index brought up to date by updated(), or read from a snapshot,
//      equals, member for member, the index built from the same rows.
//   5. The rows of a mapped index are checked against the snapshot's
//      checksums by rowsAreIntact(), not at load; until they are, only
//      rowsChecked() tells that they may still turn out damaged.
//   6. Rows, whether the index's own or mapped, are never changed once the
//      index holds them: copies of an index share them, and an update builds
//      its rows anew beside them.
//
// Thread safety: search() and updated() may run concurrently; rowsAreIntact()
// needs the index alone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Index/VectorSnapshot.hpp"

namespace quarn {

struct VectorHit {
    int64_t id = 0;
    float score = 0;

    bool operator==(const VectorHit&) const = default;
};

struct VectorIndex {
    int dim = 0;
    // dim values (zeros without rows); empty when dim is not positive.
    std::vector<float> mean;
    // The version of the vectors table the rows are of; no identity when the
    // index was built from rows alone.
    IndexStore::VectorsVersion version;

    VectorIndex() = default;
    // Builds the index over the rows (invariant 2).
    VectorIndex(std::vector<int64_t> ids, int dim, std::vector<float> matrix);

    std::span<const int64_t> ids() const;
    std::span<const float> matrix() const;
    std::span<const float> inverseNorms() const;  // one per row

    // Every vector of `space` in the store, as an index: the space's snapshot
    // beside the database mapped when it is current, otherwise loadRows().
    // Either way the index is the same. Reads none of a snapshot's rows.
    // Throws: SQLiteError.
    static VectorIndex load(IndexStore& store, const std::string& space);

    // Every vector of `space` from the vector rows, whatever snapshot there
    // is, then kept as the new snapshot unless the snapshot there was written
    // less than 30 s ago; an index kept so reads its rows from the new
    // snapshot (checked: rowsChecked()), and the process keeps no copy of
    // them. Throws: SQLiteError.
    static VectorIndex loadRows(IndexStore& store, const std::string& space);

    // False iff the rows come from a snapshot and have not been checked yet.
    bool rowsChecked() const { return rowsChecked_; }
    // Checks a mapped index's rows against the snapshot's checksums, once
    // (reads every row, a few threads at a time, and sums them for a later
    // update); true iff they are intact. An index that is not intact must not
    // be searched: load its rows again.
    bool rowsAreIntact();

    // This index brought to the store's current vectors of `space` by reading
    // only the rows changed since `version`, leaving this one as it is: the
    // rows kept are copied once, beside the added ones, and the sums are
    // taken from this index, so the cost is a pass over the rows, not a
    // rebuild. Nothing when the store cannot tell what changed since (no
    // version, another database, a version older than its log of changes),
    // when the rows changed could make a new load decide otherwise (another
    // dim, a malformed row, rows skipped when the index was loaded), or when
    // the rows are not checked (rowsChecked()). A mapped index whose rows did
    // not change stays mapped; changed rows are the new index's own (see
    // keptAsSnapshot). Throws: SQLiteError.
    std::optional<VectorIndex> updated(IndexStore& store, const std::string& space) const;

    // This index reading its rows from a snapshot of them written now, as
    // loadRows() keeps its rows: nothing when the rows are mapped already,
    // rows were skipped at load, the index cannot be searched, or the snapshot
    // of `space` beside the database at `databasePath` was written less than
    // 30 s ago or cannot be written. Leaves this index as it is, so that it
    // may run beside its searches. Never throws but std::bad_alloc.
    std::optional<VectorIndex> keptAsSnapshot(const std::string& databasePath, const std::string& space) const;

    // The pages of a mapped index's snapshot leave this process's resident
    // memory (MappedFile::release); the next search maps them back from the
    // page cache. Rows of the index's own stay.
    void releaseMappedPages() const;

    // The `topK` rows nearest to `query`, best first. Empty for an empty index,
    // a query of another length, a broken matrix, or topK <= 0.
    std::vector<VectorHit> search(const std::vector<float>& query, int topK) const;

    // The `k` highest scores with their ids, best first; equal scores keep row
    // order, and a score equal to the current k-th best does not displace it.
    static std::vector<VectorHit> topK(int k, std::span<const int64_t> ids, std::span<const float> scores);

private:
    // Rows the index holds itself (VectorIndex.cpp).
    struct OwnRows;

    // An index reading its rows from `mapped`, unchecked.
    static VectorIndex mappedIndex(VectorSnapshot::Mapped mapped, const IndexStore::VectorsVersion& version);
    bool isSearchable() const;
    // The mean from sums_, and the inverse norms of `rows`, which become the
    // index's own.
    void finish(std::shared_ptr<OwnRows> rows);
    // The rows of this index without those of the chunks changed, with their
    // current ones, in id order.
    VectorIndex merged(const IndexStore::VectorChanges& changes) const;
    // When the index holds complete, searchable rows of its own: writes them
    // as the snapshot of `space` of the database at `databasePath` unless it
    // was written less than kMinSnapshotAgeSeconds ago, then reads them from
    // it, checked; does nothing when either fails.
    void maybeKeepAsSnapshot(const std::string& databasePath, const std::string& space);

    std::shared_ptr<const OwnRows> own_;                    // the rows when the index holds them itself
    std::shared_ptr<const VectorSnapshot::Mapped> mapped_;  // the snapshot the rows are read from
    // Per column, the rows' values in units of 2^-40; empty while the rows of
    // a mapped index are unchecked.
    std::vector<__int128> sums_;
    bool complete_ = false;  // no row was skipped when the rows were read
    bool rowsChecked_ = true;
};

}  // namespace quarn
