// TensorOps: the operations a transformer encoder needs, over Tensor, on the
// CPU. Matrix products go to OpenBLAS (cblas_sgemm); exp and erf are the
// vectorised ones of VectorMath.
//
// Parallelism is ours, not OpenBLAS's: OpenBLAS is held to one thread per
// call, and each operation splits its rows over computeThreads() threads of
// the shared ComputePool. Small products (attention heads) then run side by
// side instead of each being split across threads, and a blocked pass
// (linearRows and the row-range steps) runs the element-wise steps that
// follow a product on the thread that computed its rows, while they are
// still in cache.
//
// Thread safety: the operations are reentrant; the thread count is
// process-wide (setComputeThreads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "Platform/Tensor/Tensor.hpp"

namespace quarn::TensorOps {

// Sets how many threads one operation may use (at least 1). Default: 1.
// Parallel callers that already run one per core keep 1 so they do not
// oversubscribe the processors.
void setComputeThreads(int threads);
int computeThreads();

// Runs body(begin, end) over [0, count) split into at most computeThreads()
// contiguous ranges of at least `grain` items, which the calling thread and
// the pool's workers share; returns when all are done.
// Requires: body does not throw.
void parallelFor(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body);

// Runs body(begin, end) over [0, count) in chunks of `chunk` items (the last
// may be shorter), which up to computeThreads() threads (the calling thread
// among them) take in turn until none is left; returns when all are done.
// Uneven chunks, or a thread the system delays, then hold up no one.
// Requires: chunk > 0, body does not throw.
void parallelChunks(std::size_t count, std::size_t chunk, const std::function<void(std::size_t, std::size_t)>& body);

// A strided window of a row-major matrix: element (r, c) is data[r*stride + c].
struct MatrixView {
    const float* data = nullptr;
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::size_t stride = 0;
};

// out = alpha * a * op(b), op(b) = b^T when `transposeB`. `out` is written
// with row stride `outStride`.
// Requires: inner dimensions agree; out holds a.rows rows of op(b).cols.
void matmul(const MatrixView& a, const MatrixView& b, bool transposeB, float alpha, float* out,
            std::size_t outStride);

// The fully connected layer: out = x * weight^T + bias, weight being
// (outFeatures x inFeatures) as models store it, bias 1 x outFeatures.
// Requires: x.cols() == weight.cols(), bias.size() == weight.rows().
[[nodiscard]] Tensor linear(const Tensor& x, const Tensor& weight, const Tensor& bias);

// One thread's block of a fully connected layer: the x.rows rows of
// x * weight^T + bias written to `out` with row stride `outStride`.
// Requires: x.cols == weight.cols(), bias.size() == weight.rows().
void linearRows(const MatrixView& x, const Tensor& weight, const Tensor& bias, float* out, std::size_t outStride);

// Row-range forms of the element-wise steps, for blocked passes that run a
// block of rows through several steps on one thread: rows [begin, end) of
// the tensor only, on the calling thread.
void addRows(Tensor& a, const Tensor& b, std::size_t begin, std::size_t end);
void layerNormRows(Tensor& x, const Tensor& gamma, const Tensor& beta, float eps, std::size_t begin, std::size_t end);
void geluRows(Tensor& x, std::size_t begin, std::size_t end);

// a += b, element-wise. Requires: same shape, a owned.
void addInPlace(Tensor& a, const Tensor& b);

// Each row normalised to zero mean and unit variance (biased variance, `eps`
// added), then scaled by gamma and shifted by beta. Requires: gamma and beta
// hold x.cols() floats, x owned.
void layerNorm(Tensor& x, const Tensor& gamma, const Tensor& beta, float eps);

// GELU with the exact error function: x * (1 + erf(x / sqrt 2)) / 2.
void gelu(Tensor& x);

// Each of `rows` rows of `cols` floats at `data` (row stride `stride`)
// replaced by its softmax; rows of -infinity only become all zeros.
void softmaxRows(float* data, std::size_t rows, std::size_t cols, std::size_t stride);

// out row i = table row ids[i]. Requires: every id < table.rows().
[[nodiscard]] Tensor gatherRows(const Tensor& table, std::span<const std::int32_t> ids);

}  // namespace quarn::TensorOps
