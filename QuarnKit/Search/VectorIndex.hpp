// VectorIndex: every chunk vector of one embedding space in memory, searched by
// exact brute-force cosine similarity.
//
// Invariants:
//   1. matrix holds ids.size() x dim values, row-major, one row per id; a
//      matrix of another size yields an index whose searches answer nothing.
//   2. Rows are stored centred on `mean` and scaled to unit length (a row whose
//      centred length is at most 1e-9 stays centred but unscaled); queries are
//      centred on the same mean, so a score is the cosine of centred vectors.
//
// Thread safety: immutable after construction; search may run concurrently.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarn {

class IndexStore;

struct VectorHit {
    int64_t id = 0;
    float score = 0;

    bool operator==(const VectorHit&) const = default;
};

struct VectorIndex {
    std::vector<int64_t> ids;
    int dim = 0;
    std::vector<float> matrix;
    // The mean subtracted from every row: dim zeros when nothing was centred,
    // empty when dim is not positive.
    std::vector<float> mean;

    VectorIndex() = default;
    // Builds the index, centring and normalising the rows.
    VectorIndex(std::vector<int64_t> ids, int dim, std::vector<float> matrix);

    // Every vector of `space` in the store, as an index: from the space's
    // snapshot beside the database when it is current, otherwise from the
    // vector rows, then kept as the new snapshot unless the snapshot there was
    // written less than 30 s ago. Either way the index is the same.
    // Throws: SQLiteError.
    static VectorIndex load(IndexStore& store, const std::string& space);

    // The `topK` rows nearest to `query`, best first. Empty for an empty index,
    // a query of another length, a broken matrix, or topK <= 0.
    std::vector<VectorHit> search(const std::vector<float>& query, int topK) const;

    // The `k` highest scores with their ids, best first; equal scores keep row
    // order, and a score equal to the current k-th best does not displace it.
    static std::vector<VectorHit> topK(int k, const std::vector<int64_t>& ids, const std::vector<float>& scores);

private:
    bool isSearchable() const;
};

}  // namespace quarn
