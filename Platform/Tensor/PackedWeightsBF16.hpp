// PackedWeightsBF16: a fully connected layer's weight matrix W (outFeatures x
// inFeatures, as models store it) kept in bfloat16, as models ship it, and
// laid out once, at load, for the product x * W^T (+ bias) in float32.
//
// A bfloat16 is the upper half of a float32, so every weight widens to float
// exactly (a 16-bit shift, in registers) and the products and sums are
// float32 FMAs: the result is the float32 product of the same weights up to
// the order of the sums, from half the bytes. A product of one row (a
// decoding step) is bound by the memory the weights stream from, so half the
// bytes is close to half the time; there is no float32 copy at all.
//
// Layout: the columns of W^T in panels of kPanel (32), each panel
// depth-major, the 32 weights of one depth in one 64-byte line, columns j and
// 16 + j side by side, so that one shift and one mask widen a line into the
// two vectors of 16 columns; a partial last panel is padded with zeros.
//
// Kernels: AVX-512 tiles of 12 rows by a panel; AVX2 tiles of 6 rows by
// each half of a panel's depth lines in turn (16 columns: 12 accumulators,
// each widened vector used by every row), and for a product of one row (a
// decoding step) one row by two panels at once, two streams of weights in
// flight; and a portable loop of one row. The widest the processor runs is
// chosen when the program starts, and a caller (a test) may name another.
//
// Invariants:
//   1. Output (r, c) is the sum over depth, in increasing order of depth,
//      of x[r][k] * W[c][k], started from the bias (or 0): it does not
//      depend on the other rows or columns asked for, nor on the thread.
//   2. multiply() runs on the calling thread; callers split rows and panels.
//
// Thread safety: immutable after construction; multiply() and copyRow() may
// be called from any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Platform/Tensor/TensorOps.hpp"

namespace quarn {

class PackedWeightsBF16 {
public:
    static constexpr std::size_t kPanel = 32;

    enum class Kernel { Portable, Avx2, Avx512 };
    // The widest kernel this processor runs.
    static Kernel bestKernel();
    // Every kernel this processor runs, Portable first.
    static std::vector<Kernel> runnableKernels();

    PackedWeightsBF16() = default;
    // Packs outFeatures x inFeatures little-endian bfloat16 values at `stored`
    // (row-major, any alignment); `stored` is not kept.
    PackedWeightsBF16(const std::byte* stored, std::size_t outFeatures, std::size_t inFeatures);

    std::size_t outFeatures() const { return outFeatures_; }
    std::size_t inFeatures() const { return inFeatures_; }

    // Columns [columnBegin, columnEnd) of x * W^T (+ bias when not null) for
    // the x.rows rows, written to out, which points at column 0 of row 0 and
    // has row stride outStride; other columns are left as they are.
    // Requires: x.cols == inFeatures(), columnBegin a multiple of kPanel,
    // columnBegin < columnEnd <= outFeatures(), bias null or outFeatures()
    // floats, `kernel` among runnableKernels().
    void multiply(const TensorOps::MatrixView& x, const float* bias, float* out, std::size_t outStride, std::size_t columnBegin,
                  std::size_t columnEnd, Kernel kernel = bestKernel()) const;

    // Row n of W, widened to float32, into out (inFeatures() floats).
    // Requires: n < outFeatures().
    void copyRow(std::size_t n, float* out) const;

private:
    struct Free {
        void operator()(std::uint16_t* p) const { std::free(p); }
    };

    std::size_t outFeatures_ = 0;
    std::size_t inFeatures_ = 0;
    // Panel p, depth k, column j at (p * inFeatures_ + k) * kPanel + slot(j).
    std::unique_ptr<std::uint16_t[], Free> panels_;
};

}  // namespace quarn
