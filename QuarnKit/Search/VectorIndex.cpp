#include "QuarnKit/Search/VectorIndex.hpp"

#include <cblas.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <thread>

#include "Platform/Blas/BlasThreads.hpp"
#include "QuarnKit/Index/IndexFiles.hpp"
#include "QuarnKit/Index/IndexStore.hpp"

namespace quarn {
namespace {

constexpr float kMinLength = 1e-9f;
// A search reads every row once, which takes one core's memory bandwidth
// many milliseconds for a large index; its rows are split over a few threads
// in blocks of kRowsPerBlock (a multiple of any BLAS kernel's column group),
// the blocks a snapshot checks its rows by.
constexpr std::size_t kRowsPerBlock = VectorIndex::kRowsPerBlock;
constexpr std::size_t kMaxSearchThreads = 4;
// The fixed-point sums: each value in units of 2^-40, rounded, so that every
// sum is exact and independent of order. Values beyond +-2^22 (no embedding
// holds such) are taken at that bound and NaN as 0, so that no sum overflows.
constexpr double kUnitsPerOne = 1099511627776.0;  // 2^40
constexpr double kLargest = 4194304.0;            // 2^22

// Rounds as llround does (halves away from zero) without its call, which
// would cost more than the rest of a pass over the rows: the scaled value is
// a whole number plus a fraction, each exact in a double (every float gives
// llround's result; checked for all 2^32 of them).
__int128 fixedPoint(float value) {
    if (std::isnan(value)) return 0;
    const double scaled = std::clamp(static_cast<double>(value), -kLargest, kLargest) * kUnitsPerOne;
    const auto whole = static_cast<std::int64_t>(scaled);  // towards zero
    const double fraction = scaled - static_cast<double>(whole);
    return whole + (fraction >= 0.5) - (fraction <= -0.5);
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

// Calls work(first, end) with the rows [first, end) of each block of
// kRowsPerBlock rows among `rows`, as forEachBlock calls its work.
template <class Work>
void forEachRowBlock(std::size_t rows, const Work& work) {
    forEachBlock((rows + kRowsPerBlock - 1) / kRowsPerBlock, [&](std::size_t block) {
        const std::size_t first = block * kRowsPerBlock;
        work(first, std::min(rows, first + kRowsPerBlock));
    });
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

std::size_t blockCount(std::size_t rows) { return (rows + kRowsPerBlock - 1) / kRowsPerBlock; }

// kRowsPerBlock rows (fewer in the last block) lying one after another.
struct RowBlock {
    const float* rows = nullptr;
    std::shared_ptr<const void> owner;  // keeps `rows` valid
    const MappedFile* file = nullptr;   // the snapshot mapping `rows` lie in, if any (owner keeps it)
};

// The blocks of `count` rows of `dim` values lying one after another at `matrix`.
std::vector<RowBlock> blocksAt(const float* matrix, std::size_t count, std::size_t dim,
                               const std::shared_ptr<const void>& owner, const MappedFile* file) {
    std::vector<RowBlock> blocks;
    blocks.reserve(blockCount(count));
    for (std::size_t first = 0; first < count; first += kRowsPerBlock)
        blocks.push_back({matrix + first * dim, owner, file});
    return blocks;
}

// `values` floats, unset, in huge pages where the system gives them: a block
// is written whole at once, and taking its memory a small page at a time
// costs more than the copy itself.
std::shared_ptr<float> uninitialisedRows(std::size_t values) {
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    const std::size_t bytes = (values * sizeof(float) + kHugePage - 1) / kHugePage * kHugePage;
    std::shared_ptr<float> rows(static_cast<float*>(std::aligned_alloc(kHugePage, bytes)), std::free);
    if (!rows) throw std::bad_alloc();
    ::madvise(rows.get(), bytes, MADV_HUGEPAGE);  // a refused hint only costs time
    return rows;
}

// Rows [to, to + count) of a new index are the rows at `from`, which lie in
// the memory of `source` when they are an old index's (else nullptr: rows
// read just now, to be copied).
struct RowRun {
    std::size_t to = 0;
    const float* from = nullptr;
    std::size_t count = 0;
    const RowBlock* source = nullptr;
};

// The blocks of the rows the runs name, one after another: a block whose
// rows lie in one run of an old index's memory is shared in place; the
// others are copied, a block at a time on a few threads, each stretch of
// them into one piece of memory, so that a later update that moves their
// rows finds them one after another. Requires: the runs are in order and
// cover [0, rows).
std::vector<RowBlock> blocksOf(const std::vector<RowRun>& runs, std::size_t rows, std::size_t dim) {
    auto runAt = [&](std::size_t row) {
        return std::prev(std::upper_bound(runs.begin(), runs.end(), row,
                                          [](std::size_t r, const RowRun& run) { return r < run.to; }));
    };
    std::vector<RowBlock> blocks(blockCount(rows));
    std::vector<std::pair<std::size_t, std::size_t>> stretches;  // [first block, end block) to copy
    for (std::size_t block = 0; block < blocks.size(); ++block) {
        const std::size_t first = block * kRowsPerBlock, end = std::min(rows, first + kRowsPerBlock);
        const auto run = runAt(first);
        if (run->source && run->to + run->count >= end) {
            blocks[block] = {run->from + (first - run->to) * dim, run->source->owner, run->source->file};
        } else if (!stretches.empty() && stretches.back().second == block) {
            ++stretches.back().second;
        } else {
            stretches.emplace_back(block, block + 1);
        }
    }
    std::vector<std::pair<std::size_t, float*>> copies;  // each block to copy, and where to
    for (const auto& [from, to] : stretches) {
        const std::size_t firstRow = from * kRowsPerBlock;
        std::shared_ptr<float> memory = uninitialisedRows((std::min(rows, to * kRowsPerBlock) - firstRow) * dim);
        for (std::size_t block = from; block < to; ++block) {
            float* at = memory.get() + (block * kRowsPerBlock - firstRow) * dim;
            blocks[block] = {at, memory, nullptr};
            copies.emplace_back(block, at);
        }
    }
    forEachBlock(copies.size(), [&](std::size_t copy) {
        const auto [block, at] = copies[copy];
        const std::size_t first = block * kRowsPerBlock, end = std::min(rows, first + kRowsPerBlock);
        auto run = runAt(first);
        for (std::size_t row = first; row < end; ++run) {
            const std::size_t count = std::min(end, run->to + run->count) - row;
            std::memcpy(at + (row - first) * dim, run->from + (row - run->to) * dim, count * dim * sizeof(float));
            row += count;
        }
    });
    return blocks;
}

}  // namespace

// The memory of the rows, a block at a time, and the ids and inverse norms
// unless the index reads them from its snapshot.
struct VectorIndex::Rows {
    std::vector<int64_t> ids;
    std::vector<float> inverseNorms;
    std::vector<RowBlock> blocks;
};

VectorIndex::VectorIndex(std::vector<int64_t> ids, int dim_, std::vector<float> matrix) : dim(dim_) {
    auto rows = std::make_shared<Rows>();
    rows->ids = std::move(ids);
    if (dim <= 0) {
        rows_ = std::move(rows);
        return;
    }
    const std::size_t d = static_cast<std::size_t>(dim), count = rows->ids.size();
    sums_.assign(d, 0);
    if (matrix.size() == count * d) {
        for (std::size_t row = 0; row < count; ++row) addRow(sums_, &matrix[row * d], 1);
        auto read = std::make_shared<const std::vector<float>>(std::move(matrix));
        rows->blocks = blocksAt(read->data(), count, d, read, nullptr);
    }
    finish(std::move(rows));
}

std::span<const int64_t> VectorIndex::ids() const {
    if (mapped_) return mapped_->contents.ids;
    return rows_ ? std::span<const int64_t>(rows_->ids) : std::span<const int64_t>();
}

std::span<const float> VectorIndex::inverseNorms() const {
    if (mapped_) return mapped_->contents.inverseNorms;
    return rows_ ? std::span<const float>(rows_->inverseNorms) : std::span<const float>();
}

std::size_t VectorIndex::rowBlockCount() const { return rows_ ? rows_->blocks.size() : 0; }

std::span<const float> VectorIndex::rowBlock(std::size_t block) const {
    const std::size_t first = block * kRowsPerBlock, rows = std::min(kRowsPerBlock, ids().size() - first);
    return {rows_->blocks[block].rows, rows * static_cast<std::size_t>(dim)};
}

void VectorIndex::finish(std::shared_ptr<Rows> rows) {
    const std::size_t d = sums_.size(), count = rows->ids.size();
    mean.assign(d, 0.0f);
    rows->inverseNorms.clear();
    if (count > 0 && rows->blocks.size() == blockCount(count)) {
        const double n = static_cast<double>(count);
        for (std::size_t c = 0; c < d; ++c) mean[c] = static_cast<float>(static_cast<double>(sums_[c]) / kUnitsPerOne / n);
        rows->inverseNorms.resize(count);
        // Each row's length on its own: the same on any number of threads.
        forEachRowBlock(count, [&](std::size_t first, std::size_t end) {
            const float* block = rows->blocks[first / kRowsPerBlock].rows;
            for (std::size_t row = first; row < end; ++row) {
                const float length = centredLength(block + (row - first) * d, mean.data(), d);
                rows->inverseNorms[row] = length > kMinLength ? 1.0f / length : 0.0f;
            }
        });
    }
    rows_ = std::move(rows);
    mapped_.reset();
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
    auto rows = std::make_shared<Rows>();
    rows->blocks = blocksAt(index.mapped_->contents.matrix.data(), index.mapped_->contents.ids.size(),
                            static_cast<std::size_t>(index.dim), index.mapped_, index.mapped_->file.get());
    index.rows_ = std::move(rows);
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
    if (mapped_ || !complete_ || !isSearchable() || IndexFiles::isTooYoungToRewrite(snapshot.path()))
        return;
    VectorSnapshot::Parts parts{ids(), dim, mean, inverseNorms(), {}};
    for (std::size_t block = 0; block < rowBlockCount(); ++block) parts.rowBlocks.push_back(rowBlock(block));
    if (!snapshot.write(version, parts)) return;
    // The rows just written are in the page cache: read in place from there,
    // the blocks held so far go. They are what was checked when written, and
    // their sums stay what they were.
    std::optional<VectorSnapshot::Mapped> mapped = snapshot.read(version);
    if (!mapped) return;
    std::vector<__int128> sums = std::move(sums_);
    *this = mappedIndex(std::move(*mapped), version);
    sums_ = std::move(sums);
    rowsChecked_ = true;
}

bool VectorIndex::rowsAreIntact() {
    if (rowsChecked_) return true;
    const std::size_t d = static_cast<std::size_t>(dim);
    const std::span<const float> matrix = mapped_->contents.matrix;
    std::vector<std::vector<__int128>> blockSums(mapped_->blocks(), std::vector<__int128>(d, 0));
    std::atomic<bool> intact{true};
    forEachRowBlock(ids().size(), [&](std::size_t first, std::size_t end) {
        const std::size_t block = first / kRowsPerBlock;
        // Relaxed: the threads are joined before the flag is read.
        if (!mapped_->blockIsIntact(block)) intact.store(false, std::memory_order_relaxed);
        for (std::size_t row = first; row < end; ++row) addRow(blockSums[block], &matrix[row * d], 1);
    });
    rowsChecked_ = intact.load(std::memory_order_relaxed);
    // Integers: the total is the same whichever thread summed which block.
    sums_.assign(d, 0);
    for (const std::vector<__int128>& sums : blockSums) {
        for (std::size_t c = 0; c < d; ++c) sums_[c] += sums[c];
    }
    return rowsChecked_;
}

std::optional<VectorIndex> VectorIndex::updated(IndexStore& store, const std::string& space) const {
    if (!complete_ || version.identity.empty() || !isSearchable() || !rowsChecked_) return std::nullopt;
    std::optional<IndexStore::VectorChanges> changes = store.vectorChangesSince(version, space);
    if (!changes || changes->rows.skipped > 0 || (!changes->rows.ids.empty() && changes->rows.dim != dim))
        return std::nullopt;
    // Unchanged rows are shared with this index, not copied.
    VectorIndex next = changes->changed.empty() ? *this : merged(*changes);
    next.version = changes->version;
    return next;
}

std::optional<VectorIndex> VectorIndex::keptAsSnapshot(const std::string& databasePath,
                                                       const std::string& space) const {
    if (mapped_) return std::nullopt;
    VectorIndex kept = *this;  // shares the rows
    kept.maybeKeepAsSnapshot(databasePath, space);
    if (!kept.mapped_) return std::nullopt;
    return kept;
}

VectorIndex VectorIndex::merged(const IndexStore::VectorChanges& changes) const {
    const std::size_t d = static_cast<std::size_t>(dim);
    const std::span<const int64_t> ids = this->ids();
    const std::vector<RowBlock>& blocks = rows_->blocks;
    const std::vector<int64_t>& added = changes.rows.ids;
    const std::vector<float>& addedRows = changes.rows.matrix;
    VectorIndex next;
    next.dim = dim;
    next.sums_ = sums_;
    auto rows = std::make_shared<Rows>();
    rows->ids.reserve(ids.size() + added.size());
    // Which rows go where, as runs of rows lying one after another in one
    // piece of memory; then the blocks, shared or copied.
    std::vector<RowRun> runs;
    auto take = [&](std::span<const int64_t> rowIDs, const float* from, const RowBlock* source) {
        const bool follows = !runs.empty() && runs.back().from + runs.back().count * d == from &&
                             (runs.back().source ? source && runs.back().source->owner == source->owner : !source);
        if (follows) {
            runs.back().count += rowIDs.size();
        } else {
            runs.push_back({rows->ids.size(), from, rowIDs.size(), source});
        }
        rows->ids.insert(rows->ids.end(), rowIDs.begin(), rowIDs.end());
    };
    // The rows of changed chunks go; the current ones come in id order.
    std::size_t nextAdded = 0;
    auto addBefore = [&](std::optional<int64_t> id) {
        for (; nextAdded < added.size() && (!id || added[nextAdded] < *id); ++nextAdded) {
            take({&added[nextAdded], 1}, &addedRows[nextAdded * d], nullptr);
            addRow(next.sums_, &addedRows[nextAdded * d], 1);
        }
    };
    // A stretch of kept rows at a time: up to the next changed or added id,
    // within one block.
    auto changed = changes.changed.begin();
    auto before = [&](std::size_t row, std::size_t end, int64_t id) {
        return static_cast<std::size_t>(std::lower_bound(ids.begin() + row, ids.begin() + end, id) - ids.begin());
    };
    for (std::size_t row = 0; row < ids.size();) {
        const RowBlock& block = blocks[row / kRowsPerBlock];
        const float* values = block.rows + row % kRowsPerBlock * d;
        changed = std::lower_bound(changed, changes.changed.end(), ids[row]);
        if (changed != changes.changed.end() && *changed == ids[row]) {
            addRow(next.sums_, values, -1);
            ++row;
            continue;
        }
        addBefore(ids[row]);
        std::size_t end = std::min(ids.size(), (row / kRowsPerBlock + 1) * kRowsPerBlock);
        if (changed != changes.changed.end()) end = before(row, end, *changed);
        if (nextAdded < added.size()) end = before(row, end, added[nextAdded]);
        take(ids.subspan(row, end - row), values, &block);
        row = end;
    }
    addBefore(std::nullopt);
    if (rows->ids.empty()) {
        // Without rows a load takes no dim either.
        next = VectorIndex({}, 0, {});
    } else {
        rows->blocks = blocksOf(runs, rows->ids.size(), d);
        next.finish(std::move(rows));
    }
    next.complete_ = true;
    return next;
}

void VectorIndex::releaseMappedPages() const {
    if (!rows_) return;
    std::vector<const MappedFile*> released;
    for (const RowBlock& block : rows_->blocks) {
        if (!block.file || std::find(released.begin(), released.end(), block.file) != released.end()) continue;
        block.file->release(block.file->bytes());
        released.push_back(block.file);
    }
}

bool VectorIndex::isSearchable() const {
    // The product takes 32-bit signed row counts and dimensions.
    const std::size_t rows = ids().size();
    return rows > 0 && dim > 0 && rows <= static_cast<std::size_t>(INT_MAX) && rowBlockCount() == blockCount(rows) &&
           mean.size() == static_cast<std::size_t>(dim) && inverseNorms().size() == rows;
}

std::vector<VectorHit> VectorIndex::search(const std::vector<float>& query, int k) const {
    if (!isSearchable() || query.size() != static_cast<std::size_t>(dim)) return {};
    const std::span<const int64_t> ids = this->ids();
    const std::span<const float> inverseNorms = this->inverseNorms();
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
    forEachRowBlock(ids.size(), [&](std::size_t first, std::size_t end) {
        cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(end - first), dim, 1.0f,
                    rows_->blocks[first / kRowsPerBlock].rows, dim, q.data(), 1, 0.0f, &scores[first], 1);
        for (std::size_t row = first; row < end; ++row) scores[row] = (scores[row] - offset) * inverseNorms[row];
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
