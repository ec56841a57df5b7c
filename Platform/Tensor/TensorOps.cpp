#include "Platform/Tensor/TensorOps.hpp"

#include <cblas.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

namespace quarn::TensorOps {

void setComputeThreads(int threads) { openblas_set_num_threads(std::max(1, threads)); }

int computeThreads() { return openblas_get_num_threads(); }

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
    for (std::size_t r = 0; r < out.rows(); ++r)
        std::memcpy(out.mutableRow(r), bias.data(), bias.size() * sizeof(float));
    // out = 1 * x * W^T + 1 * out: the bias rows are the accumulator.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(x.rows()),
                static_cast<int>(weight.rows()), static_cast<int>(x.cols()), 1.0f, x.data(),
                static_cast<int>(x.cols()), weight.data(), static_cast<int>(weight.cols()), 1.0f,
                out.mutableData(), static_cast<int>(out.cols()));
    return out;
}

void addInPlace(Tensor& a, const Tensor& b) {
    assert(a.rows() == b.rows() && a.cols() == b.cols());
    float* dst = a.mutableData();
    const float* src = b.data();
    for (std::size_t i = 0; i < a.size(); ++i) dst[i] += src[i];
}

void layerNorm(Tensor& x, const Tensor& gamma, const Tensor& beta, float eps) {
    const std::size_t n = x.cols();
    for (std::size_t r = 0; r < x.rows(); ++r) {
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

void gelu(Tensor& x) {
    float* data = x.mutableData();
    constexpr float kInvSqrt2 = 0.70710678118654752f;
    for (std::size_t i = 0; i < x.size(); ++i) data[i] = 0.5f * data[i] * (1.0f + std::erf(data[i] * kInvSqrt2));
}

void softmaxRows(float* data, std::size_t rows, std::size_t cols, std::size_t stride) {
    for (std::size_t r = 0; r < rows; ++r) {
        float* row = data + r * stride;
        const float top = *std::max_element(row, row + cols);
        if (top == -std::numeric_limits<float>::infinity()) {
            std::fill_n(row, cols, 0.0f);
            continue;
        }
        float sum = 0;
        for (std::size_t c = 0; c < cols; ++c) {
            row[c] = std::exp(row[c] - top);
            sum += row[c];
        }
        const float inverse = 1.0f / sum;
        for (std::size_t c = 0; c < cols; ++c) row[c] *= inverse;
    }
}

Tensor gatherRows(const Tensor& table, std::span<const std::int32_t> ids) {
    Tensor out(ids.size(), table.cols());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        assert(ids[i] >= 0 && static_cast<std::size_t>(ids[i]) < table.rows());
        std::memcpy(out.mutableRow(i), table.row(static_cast<std::size_t>(ids[i])), table.cols() * sizeof(float));
    }
    return out;
}

}  // namespace quarn::TensorOps
