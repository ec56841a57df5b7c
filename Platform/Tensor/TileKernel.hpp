// TileKernel: the micro-kernels that PackedWeights and HeadAttention
// multiply with (an internal header of Platform/Tensor), in two families
// chosen when the program starts: AVX-512 where the processor has it, else
// AVX2 with FMA.
//
// A call adds a tile of rows of A times one panel of B to a tile of C: the
// panel is panelWidth() columns wide, stored depth-major with `panelStride`
// floats between depths (columns past B's last are zeros), and the kernel
// keeps the tile's accumulators in registers for the whole depth. An AVX-512
// call takes up to kRowTile rows by a panel of kPanel columns (2 x Rows
// vectors of 16); an AVX2 call, with half the registers and half their
// width, up to kHalfRowTile rows by a panel of kHalfPanel (2 x Rows vectors
// of 8), so that a panel's depth is one cache line on both. A is read where
// it is: row r of depth k at r * rowStride + k.
//
// Invariant: each row of C gets the same operations in the same order
// whatever the number of rows in its tile, so a row's result does not
// depend on the rows computed beside it.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace quarn::TileKernel {

inline constexpr std::size_t kPanel = 32;       // AVX-512 panel: two vectors of 16
inline constexpr std::size_t kRowTile = 12;     // rows per AVX-512 call: 24 of the 32 registers
inline constexpr std::size_t kHalfPanel = 16;   // AVX2 panel: two vectors of 8
inline constexpr std::size_t kHalfRowTile = 6;  // rows per AVX2 call: 12 of the 16 registers

// Where the tile of C starts from.
enum class Start { zero, bias, accumulate };

struct Operand {
    const float* data;
    std::size_t rowStride;  // floats between rows
};

// Rows added to a tile of C as it is stored (after the products: each
// element is the same sum as without them, plus the addend); none when
// `data` is null.
struct Addend {
    const float* data = nullptr;  // the tile's first row's first column
    std::size_t stride = 0;
};

struct Target {
    float* data;
    std::size_t stride;
    const float* bias;  // the tile's first column's bias, for Start::bias
    Start start;
    std::size_t columns;  // the real columns from the tile's first, at least 1
    Addend addend = {};
};

inline std::array<__mmask16, 2> columnMasks(std::size_t columns) {
    const auto low = static_cast<__mmask16>(columns >= 16 ? 0xFFFF : (1u << columns) - 1);
    const auto high = static_cast<__mmask16>(columns >= 32 ? 0xFFFF : columns <= 16 ? 0 : (1u << (columns - 16)) - 1);
    return {low, high};
}

template <std::size_t Rows>
__attribute__((target("avx512f"))) void tile(Operand a, const float* panel, std::size_t panelStride, std::size_t depth,
                                             const Target& c) {
    const auto masks = columnMasks(c.columns);
    __m512 acc[Rows][2];
#pragma GCC unroll 12
    for (std::size_t r = 0; r < Rows; ++r)
        for (std::size_t h = 0; h < 2; ++h)
            acc[r][h] = c.start == Start::zero   ? _mm512_setzero_ps()
                        : c.start == Start::bias ? _mm512_maskz_loadu_ps(masks[h], c.bias + h * 16)
                                                 : _mm512_maskz_loadu_ps(masks[h], c.data + r * c.stride + h * 16);
    for (std::size_t k = 0; k < depth; ++k) {
        const __m512 b0 = _mm512_loadu_ps(panel + k * panelStride), b1 = _mm512_loadu_ps(panel + k * panelStride + 16);
#pragma GCC unroll 12
        for (std::size_t r = 0; r < Rows; ++r) {
            const __m512 x = _mm512_set1_ps(a.data[r * a.rowStride + k]);
            acc[r][0] = _mm512_fmadd_ps(x, b0, acc[r][0]);
            acc[r][1] = _mm512_fmadd_ps(x, b1, acc[r][1]);
        }
    }
    if (c.addend.data)
#pragma GCC unroll 12
        for (std::size_t r = 0; r < Rows; ++r)
            for (std::size_t h = 0; h < 2; ++h)
                acc[r][h] = _mm512_add_ps(acc[r][h], _mm512_maskz_loadu_ps(masks[h], c.addend.data + r * c.addend.stride + h * 16));
#pragma GCC unroll 12
    for (std::size_t r = 0; r < Rows; ++r)
        for (std::size_t h = 0; h < 2; ++h) _mm512_mask_storeu_ps(c.data + r * c.stride + h * 16, masks[h], acc[r][h]);
}

// The lanes of C's two vectors of 8 that hold one of `columns` real columns.
struct HalfMasks {
    __m256i lanes[2];
};

__attribute__((target("avx2"), always_inline)) inline HalfMasks halfMasks(std::size_t columns) {
    const __m256i count = _mm256_set1_epi32(static_cast<int>(std::min<std::size_t>(columns, kHalfPanel)));
    return {{_mm256_cmpgt_epi32(count, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)),
             _mm256_cmpgt_epi32(count, _mm256_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15))}};
}

// AVX2 loads and stores whole vectors when the tile has all its columns:
// masked ones are far slower on some processors.
__attribute__((target("avx2"), always_inline)) inline __m256 loadHalf(const float* from, std::size_t h, bool whole,
                                                                      const HalfMasks& masks) {
    return whole ? _mm256_loadu_ps(from + h * 8) : _mm256_maskload_ps(from + h * 8, masks.lanes[h]);
}

__attribute__((target("avx2"), always_inline)) inline void storeHalf(float* to, std::size_t h, bool whole,
                                                                     const HalfMasks& masks, __m256 value) {
    if (whole)
        _mm256_storeu_ps(to + h * 8, value);
    else
        _mm256_maskstore_ps(to + h * 8, masks.lanes[h], value);
}

template <std::size_t Rows>
__attribute__((target("avx2,fma"))) void halfTile(Operand a, const float* panel, std::size_t panelStride, std::size_t depth,
                                                  const Target& c) {
    const bool whole = c.columns >= kHalfPanel;
    const HalfMasks masks = halfMasks(c.columns);
    // Both loops unrolled, so that the accumulators live in registers only.
    __m256 acc[Rows][2];
#pragma GCC unroll 6
    for (std::size_t r = 0; r < Rows; ++r)
#pragma GCC unroll 2
        for (std::size_t h = 0; h < 2; ++h)
            acc[r][h] = c.start == Start::zero   ? _mm256_setzero_ps()
                        : c.start == Start::bias ? loadHalf(c.bias, h, whole, masks)
                                                 : loadHalf(c.data + r * c.stride, h, whole, masks);
#pragma GCC unroll 2
    for (std::size_t k = 0; k < depth; ++k) {
        const __m256 b0 = _mm256_loadu_ps(panel + k * panelStride), b1 = _mm256_loadu_ps(panel + k * panelStride + 8);
#pragma GCC unroll 6
        for (std::size_t r = 0; r < Rows; ++r) {
            const __m256 x = _mm256_broadcast_ss(a.data + r * a.rowStride + k);
            acc[r][0] = _mm256_fmadd_ps(x, b0, acc[r][0]);
            acc[r][1] = _mm256_fmadd_ps(x, b1, acc[r][1]);
        }
    }
    if (c.addend.data)
#pragma GCC unroll 6
        for (std::size_t r = 0; r < Rows; ++r)
#pragma GCC unroll 2
            for (std::size_t h = 0; h < 2; ++h)
                acc[r][h] = _mm256_add_ps(acc[r][h], loadHalf(c.addend.data + r * c.addend.stride, h, whole, masks));
#pragma GCC unroll 6
    for (std::size_t r = 0; r < Rows; ++r)
#pragma GCC unroll 2
        for (std::size_t h = 0; h < 2; ++h) storeHalf(c.data + r * c.stride, h, whole, masks, acc[r][h]);
}

using Kernel = void (*)(Operand, const float*, std::size_t, std::size_t, const Target&);

template <std::size_t... Rows>
constexpr std::array<Kernel, sizeof...(Rows)> kernels(std::index_sequence<Rows...>) {
    return {&tile<Rows + 1>...};
}

template <std::size_t... Rows>
constexpr std::array<Kernel, sizeof...(Rows)> halfKernels(std::index_sequence<Rows...>) {
    return {&halfTile<Rows + 1>...};
}

// kernel(rows) multiplies a tile of `rows` rows, 1 <= rows <= kRowTile.
inline Kernel kernel(std::size_t rows) {
    static constexpr auto table = kernels(std::make_index_sequence<kRowTile>());
    return table[rows - 1];
}

// halfKernel(rows) multiplies a tile of `rows` rows, 1 <= rows <= kHalfRowTile.
inline Kernel halfKernel(std::size_t rows) {
    static constexpr auto table = halfKernels(std::make_index_sequence<kHalfRowTile>());
    return table[rows - 1];
}

// Whether this processor runs one of the families (AVX-512, or AVX2 and FMA).
bool available();

// The columns per panel of the family this processor runs: kPanel on
// AVX-512, kHalfPanel elsewhere.
std::size_t panelWidth();

// The columns [0, columns) of the `depth` x `columns` matrix whose element
// (k, j) is source[j * jStride + k * kStride], as kernels read B: panels of
// w = panelWidth() columns, panel p of depth k column j at
// (p * depth + k) * w + j, zeros past the last column. Returns the floats
// written, which `out` must hold: panels(columns) * depth * w.
std::size_t packPanels(const float* source, std::size_t columns, std::size_t depth, std::size_t jStride,
                       std::size_t kStride, float scale, float* out);
inline std::size_t panels(std::size_t columns) { return (columns + panelWidth() - 1) / panelWidth(); }

// out (a.rows x columns, row stride `outStride`) = A times B, A's rows read
// in place (a.cols deep, row stride a.stride), B as packPanels lays it out
// with `panelSize` floats from one panel to the next; each tile starts as
// `start` says (from `bias`, one float per column, for Start::bias), and
// gets `addend`'s rows (rows x columns) added as it is stored.
void multiply(const float* a, std::size_t rows, std::size_t depth, std::size_t aStride, const float* panels,
              std::size_t panelSize, std::size_t columns, Start start, const float* bias, float* out, std::size_t outStride,
              Addend addend = {});

}  // namespace quarn::TileKernel
