/*
 * Cuts whole-tensor operations into row ranges and runs them on the shared ComputePool, while
 * matmul, softmaxRows and the row-range forms make no use of the pool themselves. parallelFor
 * derives its range size from the thread count and then goes through parallelChunks, which linear
 * calls directly with a fixed block. The ranges never overlap, so the bodies write their own rows
 * of one output without locking.
 */
#include "Platform/Tensor/TensorOps.hpp"

#include "Platform/Blas/BlasThreads.hpp"
#include "Platform/Tensor/ComputePool.hpp"
#include "Platform/Tensor/VectorMath.hpp"

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <limits>

namespace quarn::TensorOps {
namespace {

// Work below these sizes is not worth a thread of its own.
constexpr std::size_t kRowGrain = 64;
constexpr std::size_t kElementGrain = 1 << 16;
// Rows of a product one thread takes at a time: enough for sgemm's full
// rate, and enough blocks that the threads end together.
constexpr std::size_t kLinearRowBlock = 256;

// Relaxed: the count is a tuning value read at the start of each operation;
// nothing else is published through it.
std::atomic<int> threadCount{1};

// How many threads share `count` items taken `grain` at a time.
std::size_t partsFor(std::size_t count, std::size_t grain) {
    // Rounds up, and a grain of 0 counts as 1. With 640 rows, a grain of 64 and 4 threads, most is
    // 10 and the result 4; the outer max keeps it at least 1, because parallelFor divides by it.
    const std::size_t most = grain == 0 ? count : (count + grain - 1) / grain;
    return std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(computeThreads()), most));
}

}  // namespace

void setComputeThreads(int threads) {
    BlasThreads::holdToOneThread();
    // Zero and negative requests become 1, which also keeps the cast to an unsigned type in
    // partsFor valid.
    threadCount.store(std::max(1, threads), std::memory_order_relaxed);
}

int computeThreads() { return threadCount.load(std::memory_order_relaxed); }

void parallelFor(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body) {
    if (count == 0) return;
    const std::size_t parts = partsFor(count, grain);
    // Rounding the chunk up can leave fewer ranges than parts: 9 items over 4 parts give chunks of
    // 3, hence 3 ranges.
    parallelChunks(count, (count + parts - 1) / parts, body);
}

void parallelChunks(std::size_t count, std::size_t chunk, const std::function<void(std::size_t, std::size_t)>& body) {
    assert(chunk > 0);
    // Repeated here because a body may call sgemm although setComputeThreads was never called.
    BlasThreads::holdToOneThread();
    // For 600 rows in chunks of 256 this makes 3 parts, and the min below cuts the last one to
    // [512, 600).
    ComputePool::shared().run((count + chunk - 1) / chunk, [&](std::size_t part) {
        body(part * chunk, std::min(count, (part + 1) * chunk));
    });
}

void matmul(const MatrixView& a, const MatrixView& b, bool transposeB, float alpha, float* out,
            std::size_t outStride) {
    const std::size_t n = transposeB ? b.rows : b.cols;
    assert(a.cols == (transposeB ? b.cols : b.rows));
    // With beta 0, sgemm overwrites out without using its old contents, so the caller may pass
    // uninitialised memory.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans,
                static_cast<int>(a.rows), static_cast<int>(n), static_cast<int>(a.cols), alpha, a.data,
                static_cast<int>(a.stride), b.data, static_cast<int>(b.stride), 0.0f, out,
                static_cast<int>(outStride));
}

void linearRows(const MatrixView& x, const Tensor& weight, const Tensor& bias, float* out, std::size_t outStride) {
    assert(x.cols == weight.cols() && bias.size() == weight.rows());
    for (std::size_t r = 0; r < x.rows; ++r) std::memcpy(out + r * outStride, bias.data(), bias.size() * sizeof(float));
    // out = 1 * x * W^T + 1 * out: the bias rows are the accumulator.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(x.rows), static_cast<int>(weight.rows()),
                static_cast<int>(x.cols), 1.0f, x.data, static_cast<int>(x.stride), weight.data(),
                static_cast<int>(weight.cols()), 1.0f, out, static_cast<int>(outStride));
}

Tensor linear(const Tensor& x, const Tensor& weight, const Tensor& bias) {
    assert(x.cols() == weight.cols() && bias.size() == weight.rows());
    Tensor out = Tensor::uninitialized(x.rows(), weight.rows());
    // Each block fills its rows of out completely, bias first and product on top, which is why out
    // can start uninitialised.
    parallelChunks(x.rows(), kLinearRowBlock, [&](std::size_t begin, std::size_t end) {
        linearRows({x.row(begin), end - begin, x.cols(), x.cols()}, weight, bias, out.mutableRow(begin), out.cols());
    });
    return out;
}

void addRows(Tensor& a, const Tensor& b, std::size_t begin, std::size_t end) {
    assert(a.rows() == b.rows() && a.cols() == b.cols());
    float* dst = a.mutableRow(begin);
    const float* src = b.row(begin);
    // Rows of a tensor lie back to back, so the whole range is one flat run.
    for (std::size_t i = 0, n = (end - begin) * a.cols(); i < n; ++i) dst[i] += src[i];
}

void addInPlace(Tensor& a, const Tensor& b) {
    assert(a.rows() == b.rows() && a.cols() == b.cols());
    // Turns a grain in elements into one in rows: 768 columns give 65536 / 768 = 85 rows. The
    // inner max avoids dividing by zero columns, the outer one keeps a row wider than the grain
    // from giving 0.
    const std::size_t grain = std::max<std::size_t>(1, kElementGrain / std::max<std::size_t>(1, a.cols()));
    parallelFor(a.rows(), grain, [&](std::size_t begin, std::size_t end) { addRows(a, b, begin, end); });
}

void layerNormRows(Tensor& x, const Tensor& gamma, const Tensor& beta, float eps, std::size_t begin, std::size_t end) {
    // Every row is normalised on its own with the same gamma and beta, so where the ranges are cut
    // does not matter.
    for (std::size_t r = begin; r < end; ++r)
        VectorMath::layerNormInPlace(x.mutableRow(r), x.cols(), gamma.data(), beta.data(), eps);
}

void layerNorm(Tensor& x, const Tensor& gamma, const Tensor& beta, float eps) {
    parallelFor(x.rows(), kRowGrain, [&](std::size_t begin, std::size_t end) { layerNormRows(x, gamma, beta, eps, begin, end); });
}

void geluRows(Tensor& x, std::size_t begin, std::size_t end) {
    VectorMath::geluInPlace(x.mutableRow(begin), (end - begin) * x.cols());
}

void gelu(Tensor& x) {
    const std::size_t grain = std::max<std::size_t>(1, kElementGrain / std::max<std::size_t>(1, x.cols()));
    parallelFor(x.rows(), grain, [&](std::size_t begin, std::size_t end) { geluRows(x, begin, end); });
}

void softmaxRows(float* data, std::size_t rows, std::size_t cols, std::size_t stride) {
    for (std::size_t r = 0; r < rows; ++r) {
        float* row = data + r * stride;
        // Such a row, as when every position is masked, has exponentials that sum to zero, leaving
        // softmax nothing to divide by.
        if (std::all_of(row, row + cols, [](float x) { return x == -std::numeric_limits<float>::infinity(); })) {
            std::fill_n(row, cols, 0.0f);
            continue;
        }
        VectorMath::softmaxInPlace(row, cols);
    }
}

Tensor gatherRows(const Tensor& table, std::span<const std::int32_t> ids) {
    Tensor out = Tensor::uninitialized(ids.size(), table.cols());
    float* base = out.mutableData();
    parallelFor(ids.size(), kRowGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            // The sign is tested before the cast, which would turn -1 into a huge index.
            assert(ids[i] >= 0 && static_cast<std::size_t>(ids[i]) < table.rows());
            // Row i of out belongs to one range only, so repeated ids merely read the same table
            // row again.
            std::memcpy(base + i * table.cols(), table.row(static_cast<std::size_t>(ids[i])), table.cols() * sizeof(float));
        }
    });
    return out;
}

}  // namespace quarn::TensorOps
