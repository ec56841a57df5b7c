// TileKernel: the AVX-512 micro-kernels that PackedWeights and HeadAttention
// multiply with (an internal header of Platform/Tensor).
//
// A call adds a tile of up to kRowTile rows of A times one panel of B to a
// tile of C: the panel is kPanel columns wide, stored depth-major with
// `panelStride` floats between depths (columns past B's last are zeros), and
// the kernel keeps the tile's 2 x Rows vectors in registers for the whole
// depth. A is read where it is: row r of depth k at r * rowStride + k.
//
// Invariant: each row of C gets the same operations in the same order
// whatever the number of rows in its tile, so a row's result does not
// depend on the rows computed beside it.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <utility>

namespace quarn::TileKernel {

inline constexpr std::size_t kPanel = 32;    // output columns per panel: two vectors of 16
inline constexpr std::size_t kRowTile = 12;  // rows per call: 24 accumulators

// Where the tile of C starts from.
enum class Start { zero, bias, accumulate };

struct Operand {
    const float* data;
    std::size_t rowStride;  // floats between rows
};

struct Target {
    float* data;
    std::size_t stride;
    const float* bias;  // the tile's first column's bias, for Start::bias
    Start start;
    std::array<__mmask16, 2> masks;  // the panel's real columns
};

template <std::size_t Rows>
__attribute__((target("avx512f"))) void tile(Operand a, const float* panel, std::size_t panelStride, std::size_t depth,
                                             Target c) {
    __m512 acc[Rows][2];
#pragma GCC unroll 12
    for (std::size_t r = 0; r < Rows; ++r)
        for (std::size_t h = 0; h < 2; ++h)
            acc[r][h] = c.start == Start::zero   ? _mm512_setzero_ps()
                        : c.start == Start::bias ? _mm512_maskz_loadu_ps(c.masks[h], c.bias + h * 16)
                                                 : _mm512_maskz_loadu_ps(c.masks[h], c.data + r * c.stride + h * 16);
    for (std::size_t k = 0; k < depth; ++k) {
        const __m512 b0 = _mm512_loadu_ps(panel + k * panelStride), b1 = _mm512_loadu_ps(panel + k * panelStride + 16);
#pragma GCC unroll 12
        for (std::size_t r = 0; r < Rows; ++r) {
            const __m512 x = _mm512_set1_ps(a.data[r * a.rowStride + k]);
            acc[r][0] = _mm512_fmadd_ps(x, b0, acc[r][0]);
            acc[r][1] = _mm512_fmadd_ps(x, b1, acc[r][1]);
        }
    }
#pragma GCC unroll 12
    for (std::size_t r = 0; r < Rows; ++r)
        for (std::size_t h = 0; h < 2; ++h) _mm512_mask_storeu_ps(c.data + r * c.stride + h * 16, c.masks[h], acc[r][h]);
}

using Kernel = void (*)(Operand, const float*, std::size_t, std::size_t, Target);

template <std::size_t... Rows>
constexpr std::array<Kernel, sizeof...(Rows)> kernels(std::index_sequence<Rows...>) {
    return {&tile<Rows + 1>...};
}

// kernel(rows) multiplies a tile of `rows` rows, 1 <= rows <= kRowTile.
inline Kernel kernel(std::size_t rows) {
    static constexpr auto table = kernels(std::make_index_sequence<kRowTile>());
    return table[rows - 1];
}

inline std::array<__mmask16, 2> columnMasks(std::size_t columns) {
    const auto low = static_cast<__mmask16>(columns >= 16 ? 0xFFFF : (1u << columns) - 1);
    const auto high = static_cast<__mmask16>(columns >= 32 ? 0xFFFF : columns <= 16 ? 0 : (1u << (columns - 16)) - 1);
    return {low, high};
}

// Whether this processor runs the kernels (AVX-512).
bool available();

// The columns [0, columns) of the `depth` x `columns` matrix whose element
// (k, j) is source[j * jStride + k * kStride], as kernels read B: panels of
// kPanel columns, panel p of depth k column j at (p * depth + k) * kPanel + j,
// zeros past the last column. Returns the floats written, which `out` must
// hold: panels(columns) * depth * kPanel.
std::size_t packPanels(const float* source, std::size_t columns, std::size_t depth, std::size_t jStride,
                       std::size_t kStride, float scale, float* out);
inline std::size_t panels(std::size_t columns) { return (columns + kPanel - 1) / kPanel; }

// out (a.rows x columns, row stride `outStride`) = A times B, A's rows read
// in place (a.cols deep, row stride a.stride), B as packPanels lays it out
// with `panelSize` floats from one panel to the next; each tile starts as
// `start` says (from `bias`, one float per column, for Start::bias).
void multiply(const float* a, std::size_t rows, std::size_t depth, std::size_t aStride, const float* panels,
              std::size_t panelSize, std::size_t columns, Start start, const float* bias, float* out, std::size_t outStride);

}  // namespace quarn::TileKernel
