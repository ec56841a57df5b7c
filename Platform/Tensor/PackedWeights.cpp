#include "Platform/Tensor/PackedWeights.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <utility>

namespace quarn {
namespace {

constexpr std::size_t kPanel = 32;    // output columns per panel: two vectors of 16
constexpr std::size_t kRowTile = 12;  // rows per micro-kernel call: 24 accumulators
// Depth per pass: a panel's slice (kDepth x 32 floats, 32 KiB) stays in the
// first-level cache while every row tile of the block goes over it.
constexpr std::size_t kDepth = 256;

// One row tile against one panel slice: Rows rows of x, packed depth-major
// (row r of depth k at k * kRowTile + r), times `depth` rows of the panel,
// added to the tile of out (row stride ldc), or to the bias when `fromBias`.
// `masks` select the panel's real columns.
template <std::size_t Rows>
__attribute__((target("avx512f"))) void tileKernel(const float* x, const float* panel, std::size_t depth,
                                                   float* out, std::size_t ldc, const float* bias, bool fromBias,
                                                   std::array<__mmask16, 2> masks) {
    __m512 acc[Rows][2];
#pragma GCC unroll 12
    for (std::size_t r = 0; r < Rows; ++r)
        for (std::size_t h = 0; h < 2; ++h)
            acc[r][h] = _mm512_maskz_loadu_ps(masks[h], (fromBias ? bias : out + r * ldc) + h * 16);
    for (std::size_t k = 0; k < depth; ++k) {
        const __m512 b0 = _mm512_loadu_ps(panel + k * kPanel), b1 = _mm512_loadu_ps(panel + k * kPanel + 16);
#pragma GCC unroll 12
        for (std::size_t r = 0; r < Rows; ++r) {
            const __m512 a = _mm512_set1_ps(x[k * kRowTile + r]);
            acc[r][0] = _mm512_fmadd_ps(a, b0, acc[r][0]);
            acc[r][1] = _mm512_fmadd_ps(a, b1, acc[r][1]);
        }
    }
#pragma GCC unroll 12
    for (std::size_t r = 0; r < Rows; ++r)
        for (std::size_t h = 0; h < 2; ++h) _mm512_mask_storeu_ps(out + r * ldc + h * 16, masks[h], acc[r][h]);
}

using Kernel = void (*)(const float*, const float*, std::size_t, float*, std::size_t, const float*, bool, std::array<__mmask16, 2>);

template <std::size_t... Rows>
constexpr std::array<Kernel, sizeof...(Rows)> kernels(std::index_sequence<Rows...>) {
    return {&tileKernel<Rows + 1>...};
}
constexpr auto kKernels = kernels(std::make_index_sequence<kRowTile>());

std::array<__mmask16, 2> columnMasks(std::size_t columns) {
    const auto low = static_cast<__mmask16>(columns >= 16 ? 0xFFFF : (1u << columns) - 1);
    const auto high = static_cast<__mmask16>(columns >= 32 ? 0xFFFF : columns <= 16 ? 0 : (1u << (columns - 16)) - 1);
    return {low, high};
}

// Read before main: the processor's features must be loaded first.
const bool kOwnKernels = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
}();

}  // namespace

bool PackedWeights::usesOwnKernels() { return kOwnKernels; }

PackedWeights::PackedWeights(Tensor weight) : outFeatures_(weight.rows()), inFeatures_(weight.cols()) {
    if (!kOwnKernels) {
        original_ = std::move(weight);
        return;
    }
    const std::size_t panels = (outFeatures_ + kPanel - 1) / kPanel;
    panels_.assign(panels * inFeatures_ * kPanel, 0.0f);  // columns past the last are zeros
    for (std::size_t n = 0; n < outFeatures_; ++n) {
        float* panel = panels_.data() + (n / kPanel) * inFeatures_ * kPanel + n % kPanel;
        const float* row = weight.row(n);
        for (std::size_t k = 0; k < inFeatures_; ++k) panel[k * kPanel] = row[k];
    }
}

void PackedWeights::multiply(const TensorOps::MatrixView& x, const Tensor& bias, float* out, std::size_t outStride) const {
    assert(x.cols == inFeatures_ && bias.size() == outFeatures_);
    if (!kOwnKernels) {
        TensorOps::linearRows(x, original_, bias, out, outStride);
        return;
    }
    // The slice of x's rows that a pass reads, packed as the kernels read it:
    // each tile's depth-major block, its missing rows left as they are.
    thread_local std::vector<float> packed;
    const std::size_t tiles = (x.rows + kRowTile - 1) / kRowTile;
    packed.resize(tiles * kRowTile * kDepth);
    for (std::size_t depth0 = 0; depth0 < inFeatures_; depth0 += kDepth) {
        const std::size_t depth = std::min(kDepth, inFeatures_ - depth0);
        for (std::size_t r = 0; r < x.rows; ++r) {
            float* target = packed.data() + (r / kRowTile) * kRowTile * depth + r % kRowTile;
            const float* source = x.data + r * x.stride + depth0;
            for (std::size_t k = 0; k < depth; ++k) target[k * kRowTile] = source[k];
        }
        for (std::size_t column = 0; column < outFeatures_; column += kPanel) {
            const float* panel = panels_.data() + (column / kPanel) * inFeatures_ * kPanel + depth0 * kPanel;
            const auto masks = columnMasks(outFeatures_ - column);
            for (std::size_t t = 0; t < tiles; ++t) {
                const std::size_t rows = std::min(kRowTile, x.rows - t * kRowTile);
                kKernels[rows - 1](packed.data() + t * kRowTile * depth, panel, depth, out + t * kRowTile * outStride + column,
                                   outStride, bias.data() + column, depth0 == 0, masks);
            }
        }
    }
}

}  // namespace quarn
