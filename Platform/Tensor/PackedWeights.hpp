// PackedWeights: a fully connected layer's weight matrix W (outFeatures x
// inFeatures, as models store it), laid out once, at load, for the product
// x * W^T + bias that the layer computes.
//
// On a processor with AVX-512, or with AVX2 and FMA (checked when the
// program starts), the columns of W^T are copied into panels of 32 (16 on
// AVX2), each panel stored depth-major, and the product runs on the
// micro-kernels of TileKernel (tiles of 12 rows by one panel on AVX-512, of
// 6 rows by one panel on AVX2, up to 2048 deep at a time): the widest instructions this processor has, whatever OpenBLAS was told to use
// (OPENBLAS_CORETYPE picks an older kernel family on some machines), and no
// repacking of W in each call as sgemm does. Elsewhere the matrix stays as it
// was and the product is OpenBLAS's sgemm.
//
// Invariants:
//   1. On the own micro-kernels each output row is computed on its own,
//      with the same order of operations whatever the number of rows and
//      the row's place among them, so a row's result does not depend on the
//      batch it is in. OpenBLAS may sum a row in another order by the rows
//      around it: there a row's result moves within the rounding of its sums.
//   2. multiply() runs on the calling thread; callers split the rows.
//
// Thread safety: immutable after construction; multiply() may be called from
// any number of threads at once.
#pragma once

#include <cstddef>
#include <vector>

#include "Platform/Tensor/PanelBuffer.hpp"
#include "Platform/Tensor/Tensor.hpp"
#include "Platform/Tensor/TensorOps.hpp"

namespace quarn {

class PackedWeights {
public:
    PackedWeights() = default;
    // Takes `weight` (a view of a mapped file, or owned); keeps it only where
    // the product falls back to OpenBLAS.
    explicit PackedWeights(Tensor weight);

    std::size_t outFeatures() const { return outFeatures_; }
    std::size_t inFeatures() const { return inFeatures_; }

    // out = x * W^T + bias, x.rows rows written with row stride `outStride`;
    // with a `residual` (x.rows rows of outFeatures() floats, row stride
    // `residualStride`, which may not overlap `out`), out = (x * W^T + bias)
    // + residual, the sum added as each row is stored.
    // Requires: x.cols == inFeatures(), bias holds outFeatures() floats.
    void multiply(const TensorOps::MatrixView& x, const Tensor& bias, float* out, std::size_t outStride,
                  const float* residual = nullptr, std::size_t residualStride = 0) const;

    // Whether this process multiplies on its own micro-kernels.
    static bool usesOwnKernels();

    // The bytes the layout of an outFeatures x inFeatures matrix takes in
    // this process (its panels, or the float32 matrix the fallback keeps).
    static std::size_t residentBytes(std::size_t outFeatures, std::size_t inFeatures);

private:
    std::size_t outFeatures_ = 0;
    std::size_t inFeatures_ = 0;
    Tensor original_;            // the fallback's operand; empty when packed
    PanelBuffer panels_;         // panel p, depth k, column j at (p * inFeatures_ + k) * width + j
};

}  // namespace quarn
