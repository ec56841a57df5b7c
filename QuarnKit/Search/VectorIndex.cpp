#include "QuarnKit/Search/VectorIndex.hpp"

#include <cblas.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "Platform/Blas/BlasThreads.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Index/VectorSnapshot.hpp"

namespace quarn {
namespace {

constexpr float kMinLength = 1e-9f;
// While the index keeps changing (a watcher batch, a reopen, the next batch),
// writing a 100 MB snapshot on every reopen costs more than it saves: one
// written less than this long ago is left as it is.
constexpr double kMinSnapshotAgeSeconds = 30;

// Scales `v` (length n) to unit length when its length exceeds 1e-9.
void normalise(float* v, std::size_t n) {
    float sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += v[i] * v[i];
    float length = std::sqrt(sum);
    if (length > kMinLength) {
        float scale = 1.0f / length;
        for (std::size_t i = 0; i < n; ++i) v[i] *= scale;
    }
}

bool byScoreDescending(const VectorHit& a, const VectorHit& b) { return a.score > b.score; }

// Min-heap of hits by score, as an array; moves strictly smaller scores up.
void siftUp(std::vector<VectorHit>& heap, std::size_t i) {
    while (i > 0) {
        std::size_t parent = (i - 1) / 2;
        if (!(heap[i].score < heap[parent].score)) break;
        std::swap(heap[i], heap[parent]);
        i = parent;
    }
}

void siftDown(std::vector<VectorHit>& heap, std::size_t i) {
    while (true) {
        std::size_t left = 2 * i + 1, right = left + 1, smallest = i;
        if (left < heap.size() && heap[left].score < heap[smallest].score) smallest = left;
        if (right < heap.size() && heap[right].score < heap[smallest].score) smallest = right;
        if (smallest == i) return;
        std::swap(heap[i], heap[smallest]);
        i = smallest;
    }
}

}  // namespace

VectorIndex::VectorIndex(std::vector<int64_t> ids_, int dim_, std::vector<float> matrix_)
    : ids(std::move(ids_)), dim(dim_), matrix(std::move(matrix_)) {
    if (dim <= 0) return;
    const std::size_t d = static_cast<std::size_t>(dim);
    mean.assign(d, 0.0f);
    if (ids.empty() || matrix.size() != ids.size() * d) return;
    for (std::size_t row = 0; row < ids.size(); ++row) {
        const float* v = &matrix[row * d];
        for (std::size_t c = 0; c < d; ++c) mean[c] += v[c];
    }
    const float inverse = static_cast<float>(1.0 / static_cast<double>(ids.size()));
    for (float& m : mean) m *= inverse;
    for (std::size_t row = 0; row < ids.size(); ++row) {
        float* v = &matrix[row * d];
        for (std::size_t c = 0; c < d; ++c) v[c] -= mean[c];
        normalise(v, d);
    }
}

VectorIndex VectorIndex::load(IndexStore& store, const std::string& space) {
    // The version is read before the rows, so a snapshot is never labelled
    // newer than what it holds.
    const IndexStore::VectorsVersion version = store.vectorsVersion();
    const VectorSnapshot snapshot(store.path(), space);
    if (std::optional<VectorSnapshot::Contents> kept = snapshot.read(version)) {
        VectorIndex index;
        index.ids = std::move(kept->ids);
        index.dim = kept->dim;
        index.mean = std::move(kept->mean);
        index.matrix = std::move(kept->matrix);
        return index;
    }
    IndexStore::VectorMatrix rows = store.loadVectorMatrix(space);
    VectorIndex index(std::move(rows.ids), rows.dim, std::move(rows.matrix));
    // A snapshot that cannot be written only costs the next opening time.
    const std::optional<double> age = snapshot.age();
    if (index.isSearchable() && (!age || *age >= kMinSnapshotAgeSeconds))
        snapshot.write(version, {index.ids, index.dim, index.mean, index.matrix});
    return index;
}

bool VectorIndex::isSearchable() const {
    // The product takes 32-bit signed row counts and dimensions.
    return !ids.empty() && dim > 0 && ids.size() <= static_cast<std::size_t>(INT_MAX) &&
           matrix.size() == ids.size() * static_cast<std::size_t>(dim) &&
           mean.size() == static_cast<std::size_t>(dim);
}

std::vector<VectorHit> VectorIndex::search(const std::vector<float>& query, int k) const {
    if (!isSearchable() || query.size() != static_cast<std::size_t>(dim)) return {};
    std::vector<float> q(query);
    for (std::size_t c = 0; c < q.size(); ++c) q[c] -= mean[c];
    normalise(q.data(), q.size());
    std::vector<float> scores(ids.size());
    BlasThreads::holdToOneThread();
    cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(ids.size()), dim, 1.0f, matrix.data(), dim,
                q.data(), 1, 0.0f, scores.data(), 1);
    return topK(std::min(static_cast<int>(ids.size()), k), ids, scores);
}

std::vector<VectorHit> VectorIndex::topK(int k, const std::vector<int64_t>& ids, const std::vector<float>& scores) {
    if (k <= 0 || ids.empty()) return {};
    const std::size_t n = std::min(ids.size(), scores.size());
    std::vector<VectorHit> hits;
    if (static_cast<std::size_t>(k) < n) {
        hits.reserve(static_cast<std::size_t>(k));
        for (std::size_t i = 0; i < n; ++i) {
            if (hits.size() < static_cast<std::size_t>(k)) {
                hits.push_back({ids[i], scores[i]});
                siftUp(hits, hits.size() - 1);
            } else if (scores[i] > hits.front().score) {
                hits.front() = {ids[i], scores[i]};
                siftDown(hits, 0);
            }
        }
    } else {
        hits.reserve(n);
        for (std::size_t i = 0; i < n; ++i) hits.push_back({ids[i], scores[i]});
    }
    std::stable_sort(hits.begin(), hits.end(), byScoreDescending);
    return hits;
}

}  // namespace quarn
