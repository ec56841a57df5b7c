#include "Platform/Tensor/PackedWeightsBF16.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <new>
#include <utility>

namespace quarn {
namespace {

using Kernel = PackedWeightsBF16::Kernel;
constexpr std::size_t kPanel = PackedWeightsBF16::kPanel;
constexpr std::size_t kHalf = kPanel / 2;
// Depth per pass when the rows fill more than one tile: a panel's slice
// (256 deep, 16 KiB) stays in the first-level cache while every row tile
// goes over it. One tile of rows goes over the whole depth in one pass.
constexpr std::size_t kDepth = 256;

// Where column j of a panel sits in its depth line: columns j and 16 + j side by side.
constexpr std::size_t slot(std::size_t j) { return j < kHalf ? 2 * j : 2 * (j - kHalf) + 1; }

float widen(std::uint16_t value) { return std::bit_cast<float>(std::uint32_t(value) << 16); }

// One kernel call: `rows` rows of x (row stride xStride) times `depth` depth
// lines of one panel, into the first `columns` columns of the tile at out,
// started from the tile itself when `accumulate`, else from bias (or 0).
// A family's one-row kernel may take more columns than a panel: those of
// the panels that follow, panelStride weights apart.
struct Tile {
    const float* x;
    std::size_t xStride;
    const std::uint16_t* panel;
    std::size_t depth;
    float* out;
    std::size_t outStride;
    const float* bias;
    bool accumulate;
    std::size_t columns;
    std::size_t panelStride;
};
using TileKernel = void (*)(const Tile&);

void portableTile(const Tile& t) {
    std::array<float, kPanel> acc{};
    for (std::size_t j = 0; j < t.columns; ++j) acc[j] = t.accumulate ? t.out[j] : t.bias ? t.bias[j] : 0.0f;
    for (std::size_t k = 0; k < t.depth; ++k) {
        const float a = t.x[k];
        const std::uint16_t* line = t.panel + k * kPanel;
        for (std::size_t j = 0; j < kPanel; ++j) acc[j] += a * widen(line[slot(j)]);
    }
    std::copy_n(acc.begin(), t.columns, t.out);
}

// The AVX2 tiles. One 32-byte half of a depth line widens (a shift, a
// mask) to two vectors of 8 columns: half h holds columns 8h..8h+7 and
// 16+8h..16+8h+7. The column mask of the vector of 8 columns from `first`.
__attribute__((target("avx2"))) __m256i avx2Mask(std::size_t first, std::size_t columns) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(columns) - static_cast<int>(first)), lanes);
}

// Rows by one half of the panel: 2 vectors per row, so up to 6 rows keep 12
// accumulators, the widened pair and a broadcast in the 16 registers; each
// widened vector serves every row.
template <std::size_t Rows>
__attribute__((target("avx2,fma"))) void avx2HalfTile(const Tile& t, std::size_t half) {
    const std::size_t first[2] = {8 * half, kHalf + 8 * half};
    const __m256i masks[2] = {avx2Mask(first[0], t.columns), avx2Mask(first[1], t.columns)};
    __m256 acc[Rows][2];
#pragma GCC unroll 6
    for (std::size_t r = 0; r < Rows; ++r)
        for (std::size_t g = 0; g < 2; ++g) {
            const float* start = t.accumulate ? t.out + r * t.outStride : t.bias;
            acc[r][g] = start ? _mm256_maskload_ps(start + first[g], masks[g]) : _mm256_setzero_ps();
        }
    // A pointer per row: each broadcast is then one addressed load, with no
    // address arithmetic in the loop, which issues near the FMAs' rate.
    const float* x[Rows];
    for (std::size_t r = 0; r < Rows; ++r) x[r] = t.x + r * t.xStride;
    const auto* lines = reinterpret_cast<const __m256i*>(t.panel) + half;
    const std::size_t depth = t.depth;
#pragma GCC unroll 2
    for (std::size_t k = 0; k < depth; ++k) {
        const __m256i line = _mm256_load_si256(lines + 2 * k);
        const __m256 low = _mm256_castsi256_ps(_mm256_slli_epi32(line, 16));
        const __m256 high = _mm256_castsi256_ps(_mm256_and_si256(line, _mm256_set1_epi32(static_cast<int>(0xFFFF0000u))));
#pragma GCC unroll 6
        for (std::size_t r = 0; r < Rows; ++r) {
            const __m256 a = _mm256_broadcast_ss(x[r] + k);
            acc[r][0] = _mm256_fmadd_ps(a, low, acc[r][0]);
            acc[r][1] = _mm256_fmadd_ps(a, high, acc[r][1]);
        }
    }
#pragma GCC unroll 6
    for (std::size_t r = 0; r < Rows; ++r)
        for (std::size_t g = 0; g < 2; ++g) _mm256_maskstore_ps(t.out + r * t.outStride + first[g], masks[g], acc[r][g]);
}

// The vectors of 8 columns of a panel in the order its two halves widen to.
constexpr std::array<std::size_t, 4> kAvx2Groups{0, 16, 8, 24};

// One row by Panels whole panels side by side (a decoding step, bound by
// the weights' stream from memory): 4 Panels independent sums in flight,
// and as many streams of depth lines, for the loads to overlap.
template <std::size_t Panels>
__attribute__((target("avx2,fma"))) void avx2RowTile(const Tile& t) {
    __m256 acc[Panels][4];
#pragma GCC unroll 4
    for (std::size_t q = 0; q < Panels; ++q)
        for (std::size_t g = 0; g < 4; ++g) {
            const float* start = t.accumulate ? t.out : t.bias;
            const std::size_t first = q * kPanel + kAvx2Groups[g];
            acc[q][g] = start ? _mm256_maskload_ps(start + first, avx2Mask(first, t.columns)) : _mm256_setzero_ps();
        }
    for (std::size_t k = 0; k < t.depth; ++k) {
        const __m256 a = _mm256_broadcast_ss(t.x + k);
#pragma GCC unroll 4
        for (std::size_t q = 0; q < Panels; ++q) {
            const auto* line = reinterpret_cast<const __m256i*>(t.panel + q * t.panelStride + k * kPanel);
            const __m256i high = _mm256_set1_epi32(static_cast<int>(0xFFFF0000u));
            const __m256i first = _mm256_load_si256(line), second = _mm256_load_si256(line + 1);
            acc[q][0] = _mm256_fmadd_ps(a, _mm256_castsi256_ps(_mm256_slli_epi32(first, 16)), acc[q][0]);
            acc[q][1] = _mm256_fmadd_ps(a, _mm256_castsi256_ps(_mm256_and_si256(first, high)), acc[q][1]);
            acc[q][2] = _mm256_fmadd_ps(a, _mm256_castsi256_ps(_mm256_slli_epi32(second, 16)), acc[q][2]);
            acc[q][3] = _mm256_fmadd_ps(a, _mm256_castsi256_ps(_mm256_and_si256(second, high)), acc[q][3]);
        }
    }
#pragma GCC unroll 4
    for (std::size_t q = 0; q < Panels; ++q)
        for (std::size_t g = 0; g < 4; ++g) {
            const std::size_t first = q * kPanel + kAvx2Groups[g];
            _mm256_maskstore_ps(t.out + first, avx2Mask(first, t.columns), acc[q][g]);
        }
}

// Panels the AVX2 one-row kernel takes at once.
constexpr std::size_t kAvx2RowPanels = 2;

__attribute__((target("avx2,fma"))) void avx2OneRow(const Tile& t) {
    static_assert(kAvx2RowPanels == 2);
    if (t.columns > kPanel)
        avx2RowTile<2>(t);
    else
        avx2RowTile<1>(t);
}

template <std::size_t Rows>
__attribute__((target("avx2,fma"))) void avx2Tile(const Tile& t) {
    if constexpr (Rows == 1) {
        avx2OneRow(t);
    } else {
        avx2HalfTile<Rows>(t, 0);
        if (t.columns > 8) avx2HalfTile<Rows>(t, 1);
    }
}

template <std::size_t Rows>
__attribute__((target("avx512f"))) void avx512Tile(const Tile& t) {
    const std::uint32_t real = t.columns >= kPanel ? ~0u : (1u << t.columns) - 1;
    const __mmask16 masks[2] = {static_cast<__mmask16>(real & 0xFFFF), static_cast<__mmask16>(real >> 16)};
    const __m512i high = _mm512_set1_epi32(static_cast<int>(0xFFFF0000u));
    __m512 acc[Rows][2];
#pragma GCC unroll 12
    for (std::size_t r = 0; r < Rows; ++r)
        for (std::size_t h = 0; h < 2; ++h) {
            const float* start = t.accumulate ? t.out + r * t.outStride : t.bias;
            acc[r][h] = start ? _mm512_maskz_loadu_ps(masks[h], start + h * kHalf) : _mm512_setzero_ps();
        }
    for (std::size_t k = 0; k < t.depth; ++k) {
        const __m512i line = _mm512_load_si512(t.panel + k * kPanel);
        // The masked shift: the plain one leaves GCC warning about its undefined source.
        const __m512 low = _mm512_castsi512_ps(_mm512_maskz_slli_epi32(0xFFFF, line, 16)), up = _mm512_castsi512_ps(_mm512_and_si512(line, high));
#pragma GCC unroll 12
        for (std::size_t r = 0; r < Rows; ++r) {
            const __m512 a = _mm512_set1_ps(t.x[r * t.xStride + k]);
            acc[r][0] = _mm512_fmadd_ps(a, low, acc[r][0]);
            acc[r][1] = _mm512_fmadd_ps(a, up, acc[r][1]);
        }
    }
#pragma GCC unroll 12
    for (std::size_t r = 0; r < Rows; ++r)
        for (std::size_t h = 0; h < 2; ++h) _mm512_mask_storeu_ps(t.out + r * t.outStride + h * kHalf, masks[h], acc[r][h]);
}

// A kernel family: tile(rows) takes 1..rowTile rows.
struct Family {
    std::size_t rowTile;
    const TileKernel* tiles;
    std::size_t rowPanels;  // panels tile(1) takes at once for a product of one row
};

template <std::size_t... Rows>
constexpr std::array<TileKernel, sizeof...(Rows)> avx512Tiles(std::index_sequence<Rows...>) {
    return {&avx512Tile<Rows + 1>...};
}
template <std::size_t... Rows>
constexpr std::array<TileKernel, sizeof...(Rows)> avx2Tiles(std::index_sequence<Rows...>) {
    return {&avx2Tile<Rows + 1>...};
}
constexpr auto kAvx512Tiles = avx512Tiles(std::make_index_sequence<12>());
constexpr auto kAvx2Tiles = avx2Tiles(std::make_index_sequence<6>());
constexpr std::array<TileKernel, 1> kPortableTiles{&portableTile};

Family family(Kernel kernel) {
    switch (kernel) {
        case Kernel::Avx512: return {kAvx512Tiles.size(), kAvx512Tiles.data(), 1};
        case Kernel::Avx2: return {kAvx2Tiles.size(), kAvx2Tiles.data(), kAvx2RowPanels};
        case Kernel::Portable: break;
    }
    return {kPortableTiles.size(), kPortableTiles.data(), 1};
}

// Read before main: the processor's features must be loaded first.
const std::vector<Kernel> kRunnable = [] {
    __builtin_cpu_init();
    std::vector<Kernel> kernels{Kernel::Portable};
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) kernels.push_back(Kernel::Avx2);
    if (__builtin_cpu_supports("avx512f")) kernels.push_back(Kernel::Avx512);
    return kernels;
}();

}  // namespace

PackedWeightsBF16::Kernel PackedWeightsBF16::bestKernel() { return kRunnable.back(); }

std::vector<PackedWeightsBF16::Kernel> PackedWeightsBF16::runnableKernels() { return kRunnable; }

PackedWeightsBF16::PackedWeightsBF16(const std::byte* stored, std::size_t outFeatures, std::size_t inFeatures)
    : outFeatures_(outFeatures), inFeatures_(inFeatures) {
    const std::size_t panels = (outFeatures + kPanel - 1) / kPanel;
    // 64-byte lines: each depth line of a panel is one cache line and one
    // aligned load (and aligned_alloc takes whole multiples of the alignment).
    constexpr std::size_t kLine = kPanel * sizeof(std::uint16_t);
    panels_.reset(static_cast<std::uint16_t*>(std::aligned_alloc(kLine, std::max<std::size_t>(1, panels * inFeatures) * kLine)));
    if (!panels_) throw std::bad_alloc();
    // Panel by panel, row by row: each stored row is read in order, and its
    // writes go 64 bytes apart into the one panel, which stays in cache.
    for (std::size_t p = 0; p < panels; ++p) {
        std::uint16_t* panel = panels_.get() + p * inFeatures * kPanel;
        for (std::size_t j = 0; j < kPanel; ++j) {
            const std::size_t n = p * kPanel + j;
            std::uint16_t* column = panel + slot(j);
            if (n >= outFeatures) {
                for (std::size_t k = 0; k < inFeatures; ++k) column[k * kPanel] = 0;  // columns past the last are zeros
                continue;
            }
            const std::byte* row = stored + 2 * n * inFeatures;
            for (std::size_t k = 0; k < inFeatures; ++k) std::memcpy(column + k * kPanel, row + 2 * k, 2);  // little-endian file and host
        }
    }
}

void PackedWeightsBF16::multiply(const TensorOps::MatrixView& x, const float* bias, float* out, std::size_t outStride,
                                 std::size_t columnBegin, std::size_t columnEnd, Kernel kernel) const {
    assert(x.cols == inFeatures_ && columnBegin % kPanel == 0 && columnBegin < columnEnd && columnEnd <= outFeatures_);
    const Family kernels = family(kernel);
    const std::size_t depthPass = x.rows <= kernels.rowTile ? std::max<std::size_t>(inFeatures_, 1) : kDepth;
    for (std::size_t depth0 = 0; depth0 < std::max<std::size_t>(inFeatures_, 1); depth0 += depthPass) {
        const std::size_t depth = std::min(depthPass, inFeatures_ - depth0);
        const std::size_t span = (x.rows == 1 ? kernels.rowPanels : 1) * kPanel;
        for (std::size_t column = columnBegin; column < columnEnd; column += span) {
            const std::uint16_t* panel = panels_.get() + ((column / kPanel) * inFeatures_ + depth0) * kPanel;
            for (std::size_t r0 = 0; r0 < x.rows; r0 += kernels.rowTile) {
                const std::size_t rows = std::min(kernels.rowTile, x.rows - r0);
                const Tile tile{x.data + r0 * x.stride + depth0,
                                x.stride,
                                panel,
                                depth,
                                out + r0 * outStride + column,
                                outStride,
                                bias ? bias + column : nullptr,
                                depth0 > 0,
                                std::min(span, columnEnd - column),
                                inFeatures_ * kPanel};
                kernels.tiles[rows - 1](tile);
            }
        }
    }
}

void PackedWeightsBF16::copyRow(std::size_t n, float* out) const {
    assert(n < outFeatures_);
    const std::uint16_t* panel = panels_.get() + (n / kPanel) * inFeatures_ * kPanel + slot(n % kPanel);
    for (std::size_t k = 0; k < inFeatures_; ++k) out[k] = widen(panel[k * kPanel]);
}

}  // namespace quarn
