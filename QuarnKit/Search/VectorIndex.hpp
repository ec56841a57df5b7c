// VectorIndex: every chunk vector of one embedding space, searched by exact
// brute-force cosine similarity of the vectors centred on their mean. Its
// rows lie in blocks of kRowsPerBlock rows, each block contiguous, each one
// product of a search; a block is the index's own or read in place from the
// space's snapshot file (VectorSnapshot), mapped into memory: then the
// process keeps no copy of it. load() maps a current snapshot; rows read from
// the vector rows (loadRows) are written as the new snapshot and mapped from
// it, and so are rows brought up to date (updated) once keptAsSnapshot() is
// asked, unless the snapshot there was written less than 30 s ago: while the
// vectors keep changing, writing the whole file on every change costs more
// than it saves. Such rows, and rows whose snapshot could not be written, stay
// where they are until an update finds the snapshot old enough and writes it;
// for good when no snapshot can be kept (a database without a file of its
// own, rows skipped at load).
//
// Invariants:
//   1. The rows are ids().size() x dim values, row-major, one row per id, in
//      blocks of kRowsPerBlock rows (rowBlock; fewer in the last): row i is in
//      block i / kRowsPerBlock, wherever the block lies. They are the rows as
//      stored (not centred), ids ascending; a matrix of another size yields an
//      index whose searches answer nothing.
//   2. mean is the rows' mean from exact fixed-point sums of their values, so
//      it depends only on which rows there are, never on the order in which
//      they came and went. inverseNorms()[i] is 1 / |row i - mean|, or 0 when
//      that length is at most 1e-9 (such a row scores 0).
//   3. A score is (row . q - mean . q) x inverseNorm of the row: the cosine of
//      the centred row and the centred query q, scaled to unit length. Each
//      block is one product, and the BLAS kernel may round a row's product by
//      where the row sits in its call: so the blocks are cut by position, as
//      a load cuts them, and a score depends only on the rows, never on where
//      a block's memory lies.
//   4. An index brought up to date by updated(), or read from a snapshot,
//      equals, member for member, the index built from the same rows.
//   5. The rows of a mapped index are checked against the snapshot's
//      checksums by rowsAreIntact(), not at load; until they are, only
//      rowsChecked() tells that they may still turn out damaged.
//   6. Rows, whether the index's own or mapped, are never changed once the
//      index holds them: copies of an index share them, and an update shares
//      the memory of every new block whose rows lay one after another in this
//      index's memory (so an update copies only the blocks around the rows
//      that went or came) and builds the others anew beside them.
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

    // The rows of one product of a search, and of one checksum of a snapshot.
    static constexpr std::size_t kRowsPerBlock = VectorSnapshot::kRowsPerBlock;

    std::span<const int64_t> ids() const;
    std::span<const float> inverseNorms() const;  // one per row
    // The blocks of rows (invariant 1); none when the matrix had another size.
    std::size_t rowBlockCount() const;
    // Requires: block < rowBlockCount().
    std::span<const float> rowBlock(std::size_t block) const;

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
    // blocks of rows kept in place are shared with this index (invariant 6),
    // and the sums are taken from this index, so the cost is a copy of the
    // blocks around the changed rows and a pass over the rows for their
    // inverse norms (the mean moved), not a rebuild. Nothing when the store
    // cannot tell what changed since (no version, another database, a
    // version older than its log of changes), when the rows changed could
    // make a new load decide otherwise (another dim, a malformed row, rows
    // skipped when the index was loaded), or when the rows are not checked
    // (rowsChecked()). Shared blocks stay where they are, mapped or not;
    // blocks built anew are the new index's own (see keptAsSnapshot).
    // Throws: SQLiteError.
    std::optional<VectorIndex> updated(IndexStore& store, const std::string& space) const;

    // This index reading its rows from a snapshot of them written now, as
    // loadRows() keeps its rows: nothing when the index is read whole from
    // its snapshot already, rows were skipped at load, the index cannot be
    // searched, or the snapshot of `space` beside the database at
    // `databasePath` was written less than 30 s ago or cannot be written. Leaves this index as it is, so that it
    // may run beside its searches. Never throws but std::bad_alloc.
    std::optional<VectorIndex> keptAsSnapshot(const std::string& databasePath, const std::string& space) const;

    // The pages of the snapshots the index reads in place leave this
    // process's resident memory (MappedFile::release); the next search maps
    // them back from the page cache. Rows of the index's own stay.
    void releaseMappedPages() const;

    // The `topK` rows nearest to `query`, best first. Empty for an empty index,
    // a query of another length, a broken matrix, or topK <= 0.
    std::vector<VectorHit> search(const std::vector<float>& query, int topK) const;

    // The `k` highest scores with their ids, best first; equal scores keep row
    // order, and a score equal to the current k-th best does not displace it.
    static std::vector<VectorHit> topK(int k, std::span<const int64_t> ids, std::span<const float> scores);

private:
    // Where the rows lie, block by block (VectorIndex.cpp).
    struct Rows;

    // An index reading its rows from `mapped`, unchecked.
    static VectorIndex mappedIndex(VectorSnapshot::Mapped mapped, const IndexStore::VectorsVersion& version);
    bool isSearchable() const;
    // The mean from sums_, and the inverse norms of `rows`, which become the
    // index's own.
    void finish(std::shared_ptr<Rows> rows);
    // The rows of this index without those of the chunks changed, with their
    // current ones, in id order.
    VectorIndex merged(const IndexStore::VectorChanges& changes) const;
    // When the index holds complete, searchable rows and is not read whole
    // from its snapshot: writes them as the snapshot of `space` of the
    // database at `databasePath` unless it was written less than 30 s ago,
    // then reads them from it, checked; does nothing when either fails.
    void maybeKeepAsSnapshot(const std::string& databasePath, const std::string& space);

    std::shared_ptr<const Rows> rows_;
    // The snapshot the ids, inverse norms and every block are read from, when
    // the index is read from one whole.
    std::shared_ptr<const VectorSnapshot::Mapped> mapped_;
    // Per column, the rows' values in units of 2^-40; empty while the rows of
    // a mapped index are unchecked.
    std::vector<__int128> sums_;
    bool complete_ = false;  // no row was skipped when the rows were read
    bool rowsChecked_ = true;
};

}  // namespace quarn
