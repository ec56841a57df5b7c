/*
 * Multiplies input rows by a weight matrix and reads single matrix rows back as float32. Both
 * methods branch on packed_ first: packed bfloat16 does its own work, and a float32 tensor goes
 * through BLAS or a plain copy.
 */
#include "Platform/VisionLanguage/WeightMatrix.hpp"

#include <cblas.h>

#include <cassert>
#include <cstring>

namespace quarn {

void WeightMatrix::multiply(const float* x, std::size_t rows, std::size_t xStride, const float* bias, float* out,
                            std::size_t outStride, std::size_t columnBegin, std::size_t columnEnd) const {
    assert(columnBegin % kColumnBlock == 0 && columnBegin < columnEnd && columnEnd <= this->rows());
    if (packed_) {
        bfloat16_.multiply({x, rows, cols(), xStride}, bias, out, outStride, columnBegin, columnEnd);
        return;
    }
    // Output column j is the product with row j of W, so a column range needs only those rows of
    // W, from row(columnBegin) on. Columns outside the range are not written.
    const std::size_t columns = columnEnd - columnBegin, inner = cols();
    float* target = out + columnBegin;
    if (bias)
        for (std::size_t r = 0; r < rows; ++r) std::memcpy(target + r * outStride, bias + columnBegin, columns * sizeof(float));
    // The bias rows, when there are any, are the accumulator.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(rows), static_cast<int>(columns), static_cast<int>(inner),
                1.0f, x, static_cast<int>(xStride), float32_.row(columnBegin), static_cast<int>(inner), bias ? 1.0f : 0.0f, target,
                static_cast<int>(outStride));
}

void WeightMatrix::copyRow(std::size_t n, float* out) const {
    assert(n < rows());
    if (packed_) {
        bfloat16_.copyRow(n, out);
        return;
    }
    std::memcpy(out, float32_.row(n), cols() * sizeof(float));
}

}  // namespace quarn
