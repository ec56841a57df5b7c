// WeightMatrix: one weight matrix of the vision-language model (outFeatures
// x inFeatures, as models store it) in the form its folder ships it:
// bfloat16 weights stay bfloat16, packed for our own kernels
// (PackedWeightsBF16), so the model holds no float32 copy of them; float32
// and float16 weights are float32 (a Tensor), multiplied by OpenBLAS.
//
// Thread safety: immutable after construction; every member may be called
// from any number of threads at once.
#pragma once

#include <cstddef>
#include <utility>

#include "Platform/Tensor/PackedWeightsBF16.hpp"
#include "Platform/Tensor/Tensor.hpp"

namespace quarn {

class WeightMatrix {
public:
    // A matrix's columns come in blocks of this many: column ranges of
    // multiply() start at a multiple of it.
    static constexpr std::size_t kColumnBlock = PackedWeightsBF16::kPanel;

    WeightMatrix() = default;
    explicit WeightMatrix(Tensor weights) : float32_(std::move(weights)) {}
    explicit WeightMatrix(PackedWeightsBF16 weights) : bfloat16_(std::move(weights)), packed_(true) {}

    std::size_t rows() const { return packed_ ? bfloat16_.outFeatures() : float32_.rows(); }
    std::size_t cols() const { return packed_ ? bfloat16_.inFeatures() : float32_.cols(); }
    bool isBFloat16() const { return packed_; }

    // Columns [columnBegin, columnEnd) of x * W^T (+ bias when not null) for
    // `rows` rows of x (row stride xStride), into out, which points at
    // column 0 of row 0 (row stride outStride). Runs on the calling thread.
    // Requires: columnBegin a multiple of kColumnBlock, columnBegin <
    // columnEnd <= rows(), bias null or rows() floats.
    void multiply(const float* x, std::size_t rows, std::size_t xStride, const float* bias, float* out, std::size_t outStride,
                  std::size_t columnBegin, std::size_t columnEnd) const;

    // Row n of W as float32 into out (cols() floats). Requires: n < rows().
    void copyRow(std::size_t n, float* out) const;

private:
    Tensor float32_;
    PackedWeightsBF16 bfloat16_;
    bool packed_ = false;
};

}  // namespace quarn
