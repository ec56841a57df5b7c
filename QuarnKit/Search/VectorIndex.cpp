#include "QuarnKit/Search/VectorIndex.hpp"

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "Platform/Blas/BlasThreads.hpp"
#include "QuarnKit/Index/IndexFiles.hpp"
#include "QuarnKit/Index/IndexStore.hpp"

namespace quarn {
namespace {

constexpr float kMinLength = 1e-9f;
// A search reads every row once, which takes one core's memory bandwidth
// many milliseconds for a large index; its rows are split over a few threads
// in blocks of this many (a multiple of any BLAS kernel's column group), the
// blocks a snapshot checks its rows by.
constexpr std::size_t kRowsPerBlock = VectorSnapshot::kRowsPerBlock;
constexpr std::size_t kMaxSearchThreads = 4;
// The fixed-point sums: each value in units of 2^-40, rounded, so that every
// sum is exact and independent of order. Values beyond +-2^22 (no embedding
// holds such) are taken at that bound and NaN as 0, so that no sum overflows.
constexpr double kUnitsPerOne = 1099511627776.0;  // 2^40
constexpr double kLargest = 4194304.0;            // 2^22

__int128 fixedPoint(float value) {
    if (std::isnan(value)) return 0;
    const double bounded = std::clamp(static_cast<double>(value), -kLargest, kLargest);
    return static_cast<__int128>(std::llround(bounded * kUnitsPerOne));
}

void addRow(std::vector<__int128>& sums, const float* row, int sign) {
    for (std::size_t c = 0; c < sums.size(); ++c) sums[c] += sign * fixedPoint(row[c]);
}

// |row - mean| in eight independent lanes, which the compiler keeps in one
// vector register; the same sum wherever the row came from.
float centredLength(const float* row, const float* mean, std::size_t n) {
    float lanes[8] = {};
    std::size_t c = 0;
    for (; c + 8 <= n; c += 8) {
        for (std::size_t j = 0; j < 8; ++j) {
            const float d = row[c + j] - mean[c + j];
            lanes[j] += d * d;
        }
    }
    for (; c < n; ++c) {
        const float d = row[c] - mean[c];
        lanes[0] += d * d;
    }
    float sum = 0;
    for (float lane : lanes) sum += lane;
    return std::sqrt(sum);
}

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

// Calls work(b) for every block b < blocks, on this thread and a few others.
template <class Work>
void forEachBlock(std::size_t blocks, const Work& work) {
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t b; (b = next.fetch_add(1)) < blocks;) work(b);
    };
    const std::size_t threads =
        std::min<std::size_t>({kMaxSearchThreads, std::max(1u, std::thread::hardware_concurrency()), blocks});
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(worker);
    worker();
}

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

VectorIndex::VectorIndex(std::vector<int64_t> ids, int dim_, std::vector<float> matrix)
    : dim(dim_), ids_(std::move(ids)), matrix_(std::move(matrix)) {
    if (dim <= 0) return;
    const std::size_t d = static_cast<std::size_t>(dim);
    sums_.assign(d, 0);
    if (matrix_.size() == ids_.size() * d) {
        for (std::size_t row = 0; row < ids_.size(); ++row) addRow(sums_, &matrix_[row * d], 1);
    }
    finish();
}

std::span<const int64_t> VectorIndex::ids() const { return mapped_ ? mapped_->contents.ids : ids_; }
std::span<const float> VectorIndex::matrix() const { return mapped_ ? mapped_->contents.matrix : matrix_; }
std::span<const float> VectorIndex::inverseNorms() const {
    return mapped_ ? mapped_->contents.inverseNorms : inverseNorms_;
}

void VectorIndex::finish() {
    const std::size_t d = sums_.size();
    mean.assign(d, 0.0f);
    inverseNorms_.clear();
    if (ids_.empty() || matrix_.size() != ids_.size() * d) return;
    const double rows = static_cast<double>(ids_.size());
    for (std::size_t c = 0; c < d; ++c) mean[c] = static_cast<float>(static_cast<double>(sums_[c]) / kUnitsPerOne / rows);
    inverseNorms_.resize(ids_.size());
    for (std::size_t row = 0; row < ids_.size(); ++row) {
        const float length = centredLength(&matrix_[row * d], mean.data(), d);
        inverseNorms_[row] = length > kMinLength ? 1.0f / length : 0.0f;
    }
}

VectorIndex VectorIndex::load(IndexStore& store, const std::string& space) {
    // The version is read before the rows, so a snapshot is never labelled
    // newer than what it holds.
    const IndexStore::VectorsVersion version = store.vectorsVersion();
    if (std::optional<VectorSnapshot::Mapped> mapped = VectorSnapshot(store.path(), space).read(version))
        return mappedIndex(std::move(*mapped), version);
    return loadRows(store, space);
}

VectorIndex VectorIndex::mappedIndex(VectorSnapshot::Mapped mapped, const IndexStore::VectorsVersion& version) {
    VectorIndex index;
    index.dim = mapped.contents.dim;
    index.mean.assign(mapped.contents.mean.begin(), mapped.contents.mean.end());
    index.mapped_ = std::make_shared<const VectorSnapshot::Mapped>(std::move(mapped));
    index.version = version;
    index.complete_ = true;  // only complete loads are kept
    index.rowsChecked_ = false;
    return index;
}

VectorIndex VectorIndex::loadRows(IndexStore& store, const std::string& space) {
    const IndexStore::VectorsVersion version = store.vectorsVersion();
    IndexStore::VectorMatrix rows = store.loadVectorMatrix(space);
    VectorIndex index(std::move(rows.ids), rows.dim, std::move(rows.matrix));
    index.version = version;
    index.complete_ = rows.skipped == 0;
    index.maybeKeepAsSnapshot(store.path(), space);
    return index;
}

void VectorIndex::maybeKeepAsSnapshot(const std::string& databasePath, const std::string& space) {
    // A snapshot that cannot be written only costs the next opening time and
    // this process its copy of the rows, until a later update writes one.
    const VectorSnapshot snapshot(databasePath, space);
    if (mapped_ || !complete_ || !isSearchable() || IndexFiles::isTooYoungToRewrite(snapshot.path()) ||
        !snapshot.write(version, {ids_, dim, mean, inverseNorms_, matrix_}))
        return;
    // The rows just written are in the page cache: read in place from there,
    // the process's own copy goes. They are what was checked when written.
    std::optional<VectorSnapshot::Mapped> mapped = snapshot.read(version);
    if (!mapped) return;
    *this = mappedIndex(std::move(*mapped), version);
    rowsChecked_ = true;
}

bool VectorIndex::rowsAreIntact() {
    if (rowsChecked_) return true;
    std::atomic<bool> intact{true};
    forEachBlock(mapped_->blocks(), [&](std::size_t block) {
        // Relaxed: the threads are joined before the flag is read.
        if (!mapped_->blockIsIntact(block)) intact.store(false, std::memory_order_relaxed);
    });
    rowsChecked_ = intact.load(std::memory_order_relaxed);
    return rowsChecked_;
}

void VectorIndex::ownRows() {
    const VectorSnapshot::View& rows = mapped_->contents;
    ids_.assign(rows.ids.begin(), rows.ids.end());
    matrix_.assign(rows.matrix.begin(), rows.matrix.end());
    inverseNorms_.assign(rows.inverseNorms.begin(), rows.inverseNorms.end());
    const std::size_t d = static_cast<std::size_t>(dim);
    sums_.assign(d, 0);
    for (std::size_t row = 0; row < ids_.size(); ++row) addRow(sums_, &matrix_[row * d], 1);
    mapped_.reset();
}

bool VectorIndex::update(IndexStore& store, const std::string& space) {
    if (!complete_ || version.identity.empty() || !isSearchable() || !rowsAreIntact()) return false;
    std::optional<IndexStore::VectorChanges> changes = store.vectorChangesSince(version, space);
    if (!changes || changes->rows.skipped > 0 || (!changes->rows.ids.empty() && changes->rows.dim != dim))
        return false;
    if (!changes->changed.empty()) apply(*changes);
    version = changes->version;
    // Also rows kept while the snapshot was too young, once it no longer is.
    maybeKeepAsSnapshot(store.path(), space);
    return true;
}

void VectorIndex::apply(const IndexStore::VectorChanges& changes) {
    if (mapped_) ownRows();
    const std::size_t d = static_cast<std::size_t>(dim);
    // The rows of changed chunks go, in place; the current ones come back in
    // id order, merged from the end so that each row moves at most once.
    std::size_t kept = 0;
    for (std::size_t row = 0; row < ids_.size(); ++row) {
        if (std::binary_search(changes.changed.begin(), changes.changed.end(), ids_[row])) {
            addRow(sums_, &matrix_[row * d], -1);
            continue;
        }
        if (kept != row) {
            ids_[kept] = ids_[row];
            std::copy_n(&matrix_[row * d], d, &matrix_[kept * d]);
        }
        ++kept;
    }
    const std::vector<int64_t>& added = changes.rows.ids;
    const std::vector<float>& rows = changes.rows.matrix;
    ids_.resize(kept + added.size());
    matrix_.resize(ids_.size() * d);
    for (std::size_t at = ids_.size(), old = kept, next = added.size(); next > 0;) {
        --at;
        if (old > 0 && ids_[old - 1] > added[next - 1]) {
            --old;
            ids_[at] = ids_[old];
            std::copy_n(&matrix_[old * d], d, &matrix_[at * d]);
        } else {
            --next;
            ids_[at] = added[next];
            std::copy_n(&rows[next * d], d, &matrix_[at * d]);
            addRow(sums_, &rows[next * d], 1);
        }
    }
    // Without rows a load takes no dim either.
    if (ids_.empty()) *this = VectorIndex({}, 0, {});
    finish();
    complete_ = true;
}

bool VectorIndex::isSearchable() const {
    // The product takes 32-bit signed row counts and dimensions.
    const std::size_t rows = ids().size();
    return rows > 0 && dim > 0 && rows <= static_cast<std::size_t>(INT_MAX) &&
           matrix().size() == rows * static_cast<std::size_t>(dim) && mean.size() == static_cast<std::size_t>(dim) &&
           inverseNorms().size() == rows;
}

std::vector<VectorHit> VectorIndex::search(const std::vector<float>& query, int k) const {
    if (!isSearchable() || query.size() != static_cast<std::size_t>(dim)) return {};
    const std::span<const int64_t> ids = this->ids();
    const std::span<const float> matrix = this->matrix(), inverseNorms = this->inverseNorms();
    std::vector<float> q(query);
    for (std::size_t c = 0; c < q.size(); ++c) q[c] -= mean[c];
    normalise(q.data(), q.size());
    float offset = 0;
    for (std::size_t c = 0; c < q.size(); ++c) offset += mean[c] * q[c];
    // Every score is written by the product before it is read.
    const auto scores = std::make_unique_for_overwrite<float[]>(ids.size());
    BlasThreads::holdToOneThread();
    // The rows go in blocks of a fixed size, each one product of its own, so
    // every score is the same on any number of threads.
    forEachBlock((ids.size() + kRowsPerBlock - 1) / kRowsPerBlock, [&](std::size_t b) {
        const std::size_t first = b * kRowsPerBlock, rows = std::min(kRowsPerBlock, ids.size() - first);
        cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(rows), dim, 1.0f,
                    &matrix[first * static_cast<std::size_t>(dim)], dim, q.data(), 1, 0.0f, &scores[first], 1);
        for (std::size_t row = first; row < first + rows; ++row)
            scores[row] = (scores[row] - offset) * inverseNorms[row];
    });
    return topK(std::min(static_cast<int>(ids.size()), k), ids, {scores.get(), ids.size()});
}

std::vector<VectorHit> VectorIndex::topK(int k, std::span<const int64_t> ids, std::span<const float> scores) {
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
