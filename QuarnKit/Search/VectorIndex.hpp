// VectorIndex: every chunk vector of one embedding space in memory, searched by
// exact brute-force cosine similarity of the vectors centred on their mean.
//
// Invariants:
//   1. matrix holds ids.size() x dim values, row-major, one row per id, the
//      rows as stored (not centred), ids ascending; a matrix of another size
//      yields an index whose searches answer nothing.
//   2. mean is the rows' mean from exact fixed-point sums of their values, so
//      it depends only on which rows there are, never on the order in which
//      they came and went. inverseNorms[i] is 1 / |row i - mean|, or 0 when
//      that length is at most 1e-9 (such a row scores 0).
//   3. A score is (row . q - mean . q) x inverseNorm of the row: the cosine of
//      the centred row and the centred query q, scaled to unit length.
//   4. An index brought up to date by update() equals, member for member, the
//      index built from the same rows.
//
// Thread safety: search may run concurrently; update() needs the index alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QuarnKit/Index/IndexStore.hpp"

namespace quarn {

struct VectorHit {
    int64_t id = 0;
    float score = 0;

    bool operator==(const VectorHit&) const = default;
};

struct VectorIndex {
    std::vector<int64_t> ids;
    int dim = 0;
    std::vector<float> matrix;
    // dim values (zeros without rows); empty when dim is not positive.
    std::vector<float> mean;
    std::vector<float> inverseNorms;  // one per row
    // The version of the vectors table the rows are of; no identity when the
    // index was built from rows alone.
    IndexStore::VectorsVersion version;

    VectorIndex() = default;
    // Builds the index over the rows (invariant 2).
    VectorIndex(std::vector<int64_t> ids, int dim, std::vector<float> matrix);

    // Every vector of `space` in the store, as an index: from the space's
    // snapshot beside the database when it is current, otherwise from the
    // vector rows, then kept as the new snapshot unless the snapshot there was
    // written less than 30 s ago. Either way the index is the same.
    // Throws: SQLiteError.
    static VectorIndex load(IndexStore& store, const std::string& space);

    // Brings the index to the store's current vectors of `space` by reading
    // only the rows changed since `version`; true iff it did. False, leaving
    // the index as it was, when the store cannot tell what changed since (no
    // version, another database, a version older than its log of changes), or
    // when the rows changed could make a new load decide otherwise (another
    // dim, a malformed row, rows skipped when the index was loaded).
    // Throws: SQLiteError.
    bool update(IndexStore& store, const std::string& space);

    // The `topK` rows nearest to `query`, best first. Empty for an empty index,
    // a query of another length, a broken matrix, or topK <= 0.
    std::vector<VectorHit> search(const std::vector<float>& query, int topK) const;

    // The `k` highest scores with their ids, best first; equal scores keep row
    // order, and a score equal to the current k-th best does not displace it.
    static std::vector<VectorHit> topK(int k, const std::vector<int64_t>& ids, const std::vector<float>& scores);

private:
    bool isSearchable() const;
    // The mean and the inverse norms from sums_ and the rows.
    void finish();

    std::vector<__int128> sums_;  // per column, the rows' values in units of 2^-40
    bool complete_ = false;       // no row was skipped when the rows were read
};

}  // namespace quarn
