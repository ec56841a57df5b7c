#include "Platform/Tensor/TensorOps.hpp"

#include "Platform/Blas/BlasThreads.hpp"

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace quarn::TensorOps {
namespace {

// Work below these sizes is not worth a thread of its own.
constexpr std::size_t kRowGrain = 64;
constexpr std::size_t kElementGrain = 1 << 16;

void layerNormRows(Tensor& x, const Tensor& gamma, const Tensor& beta, float eps, std::size_t begin, std::size_t end) {
    const std::size_t n = x.cols();
    for (std::size_t r = begin; r < end; ++r) {
        float* row = x.mutableRow(r);
        double mean = 0;
        for (std::size_t c = 0; c < n; ++c) mean += row[c];
        mean /= static_cast<double>(n);
        double variance = 0;
        for (std::size_t c = 0; c < n; ++c) variance += (row[c] - mean) * (row[c] - mean);
        variance /= static_cast<double>(n);
        const auto scale = static_cast<float>(1.0 / std::sqrt(variance + eps));
        const auto shift = static_cast<float>(mean);
        for (std::size_t c = 0; c < n; ++c)
            row[c] = (row[c] - shift) * scale * gamma.data()[c] + beta.data()[c];
    }
}

// Relaxed: the count is a tuning value read at the start of each operation;
// nothing else is published through it.
std::atomic<int> threadCount{1};

}  // namespace

void setComputeThreads(int threads) {
    BlasThreads::holdToOneThread();
    threadCount.store(std::max(1, threads), std::memory_order_relaxed);
}

int computeThreads() { return threadCount.load(std::memory_order_relaxed); }

void parallelFor(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body) {
    BlasThreads::holdToOneThread();
    const std::size_t most = grain == 0 ? count : (count + grain - 1) / grain;
    const std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(computeThreads()), most));
    if (parts == 1) {
        if (count > 0) body(0, count);
        return;
    }
    const std::size_t step = (count + parts - 1) / parts;
    std::vector<std::jthread> helpers;
    helpers.reserve(parts - 1);
    for (std::size_t begin = step; begin < count; begin += step)
        helpers.emplace_back([&body, begin, end = std::min(count, begin + step)] { body(begin, end); });
    body(0, std::min(count, step));
}

void matmul(const MatrixView& a, const MatrixView& b, bool transposeB, float alpha, float* out,
            std::size_t outStride) {
    const std::size_t n = transposeB ? b.rows : b.cols;
    assert(a.cols == (transposeB ? b.cols : b.rows));
    cblas_sgemm(CblasRowMajor, CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans,
                static_cast<int>(a.rows), static_cast<int>(n), static_cast<int>(a.cols), alpha, a.data,
                static_cast<int>(a.stride), b.data, static_cast<int>(b.stride), 0.0f, out,
                static_cast<int>(outStride));
}

Tensor linear(const Tensor& x, const Tensor& weight, const Tensor& bias) {
    assert(x.cols() == weight.cols() && bias.size() == weight.rows());
    Tensor out(x.rows(), weight.rows());
    float* base = out.mutableData();
    parallelFor(x.rows(), kRowGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) std::memcpy(base + r * out.cols(), bias.data(), bias.size() * sizeof(float));
        // out = 1 * x * W^T + 1 * out: the bias rows are the accumulator.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(end - begin),
                    static_cast<int>(weight.rows()), static_cast<int>(x.cols()), 1.0f, x.row(begin),
                    static_cast<int>(x.cols()), weight.data(), static_cast<int>(weight.cols()), 1.0f,
                    base + begin * out.cols(), static_cast<int>(out.cols()));
    });
    return out;
}

void addInPlace(Tensor& a, const Tensor& b) {
    assert(a.rows() == b.rows() && a.cols() == b.cols());
    float* dst = a.mutableData();
    const float* src = b.data();
    parallelFor(a.size(), kElementGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) dst[i] += src[i];
    });
}

void layerNorm(Tensor& x, const Tensor& gamma, const Tensor& beta, float eps) {
    parallelFor(x.rows(), kRowGrain, [&](std::size_t begin, std::size_t end) { layerNormRows(x, gamma, beta, eps, begin, end); });
}


void gelu(Tensor& x) {
    float* data = x.mutableData();
    constexpr float kInvSqrt2 = 0.70710678118654752f;
    parallelFor(x.size(), kElementGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) data[i] = 0.5f * data[i] * (1.0f + std::erf(data[i] * kInvSqrt2));
    });
}

void softmaxRows(float* data, std::size_t rows, std::size_t cols, std::size_t stride) {
    for (std::size_t r = 0; r < rows; ++r) {
        float* row = data + r * stride;
        const float top = *std::max_element(row, row + cols);
        if (top == -std::numeric_limits<float>::infinity()) {
            std::fill_n(row, cols, 0.0f);
            continue;
        }
        for (std::size_t c = 0; c < cols; ++c) row[c] = std::exp(row[c] - top);
        // Eight partial sums: independent additions the processor can overlap.
        float partial[8] = {};
        std::size_t c = 0;
        for (; c + 8 <= cols; c += 8)
            for (std::size_t lane = 0; lane < 8; ++lane) partial[lane] += row[c + lane];
        float sum = 0;
        for (; c < cols; ++c) sum += row[c];
        for (float p : partial) sum += p;
        const float inverse = 1.0f / sum;
        for (std::size_t k = 0; k < cols; ++k) row[k] *= inverse;
    }
}

Tensor gatherRows(const Tensor& table, std::span<const std::int32_t> ids) {
    Tensor out(ids.size(), table.cols());
    float* base = out.mutableData();
    parallelFor(ids.size(), kRowGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            assert(ids[i] >= 0 && static_cast<std::size_t>(ids[i]) < table.rows());
            std::memcpy(base + i * table.cols(), table.row(static_cast<std::size_t>(ids[i])), table.cols() * sizeof(float));
        }
    });
    return out;
}

}  // namespace quarn::TensorOps
