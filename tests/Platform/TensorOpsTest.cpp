/*
 * Exercises the tensor kernels, the thread-splitting loops, the buffer pool and the tensor's own
 * storage rules. Kernel tests feed small seeded matrices or hand-written values to TensorOps and
 * compare the output with a plain loop in double or with known numbers. Thread tests change a
 * static setting of TensorOps, so they read it first and put it back at the end. Pool tests work
 * on a local BufferPool with a limit of 1000 floats, while the tensor test measures the shared
 * pool relative to its state on entry, because other tensors may be holding buffers there.
 */
#include "Platform/Tensor/TensorOps.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>

#include "Platform/Tensor/BufferPool.hpp"
#include "support/RandomTensor.hpp"

namespace quarn {
namespace {

using test::randomTensor;

// The weight has one row per output and one column per input, so y[r][o] is b[o] plus the dot
// product of row r of x with row o of w. The 3x5 input and 4x5 weight therefore give 3x4.
TEST(TensorOpsTest, LinearMultipliesByTheTransposedWeightAndAddsTheBias) {
    // Non-square shapes, so a transposed or swapped operand cannot pass.
    const Tensor x = randomTensor(3, 5, 1), w = randomTensor(4, 5, 2), b = randomTensor(1, 4, 3);
    const Tensor y = TensorOps::linear(x, w, b);
    ASSERT_EQ(y.rows(), 3u);
    ASSERT_EQ(y.cols(), 4u);
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t o = 0; o < 4; ++o) {
            double expected = b.data()[o];
            for (std::size_t i = 0; i < 5; ++i) expected += double(x.row(r)[i]) * w.row(o)[i];
            EXPECT_NEAR(y.row(r)[o], expected, 1e-5);
        }
}

TEST(TensorOpsTest, MatmulReadsStridedWindows) {
    // Columns 1..2 of a 3x4 matrix times the rows of a 2x3 window.
    const Tensor a = randomTensor(3, 4, 4), b = randomTensor(2, 5, 5);
    std::vector<float> out(3 * 3);
    // A window is pointer, rows, columns and stride. Starting at a.data() + 1 with stride 4
    // selects columns 1 and 2 of all three rows, and stride 5 skips the last two columns of b. The
    // 2.0f scales the product, as the expected value shows.
    TensorOps::matmul({a.data() + 1, 3, 2, 4}, {b.data(), 2, 3, 5}, false, 2.0f, out.data(), 3);
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c) {
            const double expected = 2.0 * (double(a.row(r)[1]) * b.row(0)[c] + double(a.row(r)[2]) * b.row(1)[c]);
            EXPECT_NEAR(out[r * 3 + c], expected, 1e-5);
        }
}

// With gamma 2 and beta 0.5 in all columns, (x - 0.5) / 2 undoes the final step and leaves the
// normalised values, whose mean and variance are then measured per row. The epsilon of 1e-12 is
// too small to move the variance noticeably.
TEST(TensorOpsTest, LayerNormGivesZeroMeanUnitVarianceThenScalesAndShifts) {
    Tensor x = randomTensor(2, 6, 6);
    Tensor gamma(1, 6), beta(1, 6);
    for (std::size_t c = 0; c < 6; ++c) {
        gamma.mutableData()[c] = 2.0f;
        beta.mutableData()[c] = 0.5f;
    }
    TensorOps::layerNorm(x, gamma, beta, 1e-12f);
    for (std::size_t r = 0; r < 2; ++r) {
        double mean = 0, variance = 0;
        for (std::size_t c = 0; c < 6; ++c) mean += (x.row(r)[c] - 0.5) / 2;
        mean /= 6;
        for (std::size_t c = 0; c < 6; ++c) variance += std::pow((x.row(r)[c] - 0.5) / 2 - mean, 2);
        EXPECT_NEAR(mean, 0.0, 1e-6);
        EXPECT_NEAR(variance / 6, 1.0, 1e-5);
    }
}

// Exact GELU is x times the normal distribution function: -1 * 0.15865525 and 2 * 0.97724987. The
// common tanh approximation is off by about 1e-4 at these points, so the 1e-6 tolerance tells the
// two apart.
TEST(TensorOpsTest, GeluUsesTheErrorFunction) {
    Tensor x(1, 3);
    x.mutableData()[0] = -1.0f;
    x.mutableData()[1] = 0.0f;
    x.mutableData()[2] = 2.0f;
    TensorOps::gelu(x);
    EXPECT_NEAR(x.data()[0], -0.15865525, 1e-6);
    EXPECT_EQ(x.data()[1], 0.0f);
    EXPECT_NEAR(x.data()[2], 1.95449974, 1e-6);
}

// The first row shares its weight between the two unmasked ones, 0.5 each. The second has nothing
// left to share, where the plain formula would divide zero by zero and give NaN; zeros are
// required instead.
TEST(TensorOpsTest, SoftmaxIgnoresMaskedEntriesAndZeroesFullyMaskedRows) {
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> rows{1.0f, -inf, 1.0f, -inf, -inf, -inf};
    TensorOps::softmaxRows(rows.data(), 2, 3, 3);
    EXPECT_FLOAT_EQ(rows[0], 0.5f);
    EXPECT_EQ(rows[1], 0.0f);
    EXPECT_FLOAT_EQ(rows[2], 0.5f);
    for (int i = 3; i < 6; ++i) EXPECT_EQ(rows[i], 0.0f);
}

TEST(TensorOpsTest, GatherRowsCopiesTheNamedRows) {
    const Tensor table = randomTensor(5, 3, 7);
    // Row 4 is named twice and out of order, so the output must follow the ids and may repeat a
    // row.
    const std::vector<std::int32_t> ids{4, 0, 4};
    const Tensor out = TensorOps::gatherRows(table, ids);
    ASSERT_EQ(out.rows(), 3u);
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(out.row(r)[c], table.row(static_cast<std::size_t>(ids[r]))[c]);
}

// parallelFor: at most one contiguous range per thread, each at least the
// grain. parallelChunks: chunks of exactly the chunk size, the last cut short.
TEST(TensorOpsTest, ParallelLoopsCoverEveryItemOnceWhateverTheThreadCount) {
    const int saved = TensorOps::computeThreads();
    struct Row {
        bool chunked;
        int threads;
        std::size_t count, size;  // size: the grain or the chunk
    };
    // The cases include more threads than items (8 for 3), a grain that leaves no room for two
    // full ranges (60 of 100), a chunk larger than the whole count (64 for 5) and no items at all.
    const std::vector<Row> rows{{false, 1, 100, 1}, {false, 4, 100, 1}, {false, 4, 100, 60}, {false, 8, 3, 1},
                                {false, 4, 0, 1},   {true, 1, 100, 7},   {true, 4, 100, 7},    {true, 4, 5, 64},
                                {true, 8, 1000, 1}, {true, 4, 0, 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.chunked ? "chunks, " : "ranges, ") + std::to_string(row.threads) + " threads, " +
                     std::to_string(row.count) + " items");
        TensorOps::setComputeThreads(row.threads);
        // Bodies may run at the same time, so the counters are atomic; plain ints would be a data
        // race.
        std::vector<std::atomic<int>> seen(row.count);
        std::atomic<int> ranges{0};
        const auto body = [&](std::size_t begin, std::size_t end) {
            ++ranges;
            if (row.chunked) {
                // With 100 items in chunks of 7, the last chunk begins at 98 and ends at 100, not
                // 105.
                EXPECT_EQ(begin % row.size, 0u);
                EXPECT_EQ(end, std::min(row.count, begin + row.size));
            }
            for (std::size_t i = begin; i < end; ++i) ++seen[i];
        };
        if (row.chunked)
            TensorOps::parallelChunks(row.count, row.size, body);
        else
            TensorOps::parallelFor(row.count, row.size, body);
        // A count of 0 would mean a gap between ranges and 2 an overlap. With no items the loop
        // has nothing to check.
        for (const auto& s : seen) EXPECT_EQ(s.load(), 1);
        if (!row.chunked) {
            // Chunk rows are left out because their number of calls follows from the chunk size:
            // 1000 items in chunks of 1 need 1000 calls on 8 threads.
            EXPECT_LE(ranges.load(), std::max(1, row.threads));
        }
    }
    TensorOps::setComputeThreads(saved);
}

TEST(TensorOpsTest, LinearSplitAcrossThreadsMatchesOneThread) {
    const int saved = TensorOps::computeThreads();
    // The two results are compared within 1e-5 rather than bit for bit, so the split may change
    // the rounding.
    const Tensor x = randomTensor(300, 24, 8), w = randomTensor(40, 24, 9), b = randomTensor(1, 40, 10);
    TensorOps::setComputeThreads(1);
    const Tensor one = TensorOps::linear(x, w, b);
    TensorOps::setComputeThreads(4);
    const Tensor four = TensorOps::linear(x, w, b);
    TensorOps::setComputeThreads(saved);
    for (std::size_t i = 0; i < one.size(); ++i) EXPECT_NEAR(one.data()[i], four.data()[i], 1e-5);
}

TEST(BufferPoolTest, KeepsFreedBuffersWithinItsLimitAndReusesThem) {
    BufferPool pool;
    pool.setCacheLimit(1000 * sizeof(float));
    auto first = pool.take(600);
    // The address is noted before ownership moves into the pool, to recognise the same buffer when
    // it comes back. Cached bytes count just what the pool holds for reuse, so they fall to 0 once
    // it is taken again.
    float* address = first.get();
    pool.give(std::move(first), 600);
    EXPECT_EQ(pool.cachedBytes(), 600 * sizeof(float));
    auto again = pool.take(600);
    EXPECT_EQ(again.get(), address);
    EXPECT_EQ(pool.cachedBytes(), 0u);

    pool.give(std::move(again), 600);
    pool.give(pool.take(500), 500);  // 1100 floats would exceed the limit: the larger buffer goes
    EXPECT_EQ(pool.cachedBytes(), 500 * sizeof(float));
    pool.give(pool.take(2000), 2000);  // larger than the whole limit: never kept
    EXPECT_EQ(pool.cachedBytes(), 500 * sizeof(float));
    pool.clearCache();
    EXPECT_EQ(pool.cachedBytes(), 0u);
}

TEST(BufferPoolTest, AWorkingSetKeepsEveryFreedBufferUntilTheLastOneCloses) {
    BufferPool pool;
    pool.setCacheLimit(1000 * sizeof(float));
    {
        const BufferPool::WorkingSet outer(pool);
        {
            const BufferPool::WorkingSet inner(pool);
            pool.give(pool.take(2000), 2000);  // beyond the limit, kept while a working set is open
            pool.give(pool.take(600), 600);
        }
        // Closing the inner set has not trimmed anything, because the outer one is still open:
        // 2000 + 600 floats remain against a limit of 1000.
        EXPECT_EQ(pool.cachedBytes(), 2600 * sizeof(float));
        // An unchanged count after the next take shows that the buffer came from the cache and not
        // from a new allocation.
        const std::size_t fresh = pool.freshAllocations();
        auto reused = pool.take(2000);
        EXPECT_EQ(pool.freshAllocations(), fresh);
        EXPECT_EQ(pool.inUseBytes(), 2000 * sizeof(float));
        pool.give(std::move(reused), 2000);
        EXPECT_EQ(pool.inUseBytes(), 0u);
    }
    // Closed: back within the limit, the largest buffer gone first.
    EXPECT_EQ(pool.cachedBytes(), 600 * sizeof(float));
    // With no working set open the limit applies at once, so the 2000 floats are dropped and the
    // 600 stay.
    pool.give(pool.take(2000), 2000);
    EXPECT_EQ(pool.cachedBytes(), 600 * sizeof(float));
}

TEST(TensorTest, UninitializedTensorsComeFromThePoolWithTheirShape) {
    BufferPool& pool = BufferPool::shared();
    const std::size_t before = pool.inUseBytes();
    {
        Tensor t = Tensor::uninitialized(3, 5);
        EXPECT_EQ(t.rows(), 3u);
        EXPECT_EQ(t.cols(), 5u);
        EXPECT_FALSE(t.isView());
        EXPECT_EQ(pool.inUseBytes(), before + 15 * sizeof(float));
        // Filling with ones makes the later check meaningful: if the zero tensor gets this buffer
        // back, it must have cleared it.
        std::fill_n(t.mutableData(), t.size(), 1.0f);
    }
    EXPECT_EQ(pool.inUseBytes(), before);
    const Tensor zeros(3, 5);  // may reuse the buffer just freed, and still reads as zeros
    for (std::size_t i = 0; i < zeros.size(); ++i) EXPECT_EQ(zeros.data()[i], 0.0f);
}

TEST(TensorTest, ViewsKeepTheirKeeperAlive) {
    auto storage = std::make_shared<std::vector<float>>(std::vector<float>{1, 2, 3, 4});
    // The last argument is the keeper: the view points into the vector's memory and shares its
    // ownership. The weak pointer observes that lifetime without extending it.
    Tensor view = Tensor::view(storage->data(), 2, 2, storage);
    std::weak_ptr<std::vector<float>> watch = storage;
    storage.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_TRUE(view.isView());
    EXPECT_EQ(view.row(1)[0], 3.0f);
    // Assigning an empty tensor releases the last owner, so the vector is destroyed here.
    view = Tensor();
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace quarn
