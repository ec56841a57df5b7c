#include "Platform/Tensor/TileKernel.hpp"

#include <algorithm>

namespace quarn::TileKernel {
namespace {

enum class Family { none, avx2, avx512 };

// Read before main: the processor's features must be loaded first.
const Family kFamily = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return Family::avx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return Family::avx2;
    return Family::none;
}();

// Asks for the lines of a tile of C (`rows` rows of `columns` floats) ahead
// of the call that reads or writes them: in the wide layers, C is far
// larger than the core's caches.
void prefetchTile(const float* c, std::size_t stride, std::size_t rows, std::size_t columns) {
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t j = 0; j < columns; j += 64 / sizeof(float))
            _mm_prefetch(reinterpret_cast<const char*>(c + r * stride + j), _MM_HINT_T0);
}

// to[j] = scale * from[j], j < n, eight at a time (both families have AVX2).
__attribute__((target("avx2"))) void scaledCopy(const float* from, std::size_t n, float scale, float* to) {
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8) _mm256_storeu_ps(to + j, _mm256_mul_ps(_mm256_set1_ps(scale), _mm256_loadu_ps(from + j)));
    for (; j < n; ++j) to[j] = scale * from[j];
}

// Eight rows of 8 floats, each at from + i * stride, transposed: to + i *
// toStride gets element i of every row, times `scale`.
__attribute__((target("avx2"))) void transposeScaled8(const float* from, std::size_t stride, float scale, float* to,
                                                      std::size_t toStride) {
    __m256 r[8], t[8];
    for (std::size_t i = 0; i < 8; ++i) r[i] = _mm256_mul_ps(_mm256_set1_ps(scale), _mm256_loadu_ps(from + i * stride));
    for (std::size_t i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
    }
    for (std::size_t i = 0; i < 8; i += 4)
        for (std::size_t h = 0; h < 2; ++h) {
            r[i + h] = _mm256_shuffle_ps(t[i + h], t[i + h + 2], _MM_SHUFFLE(1, 0, 1, 0));
            r[i + h + 2] = _mm256_shuffle_ps(t[i + h], t[i + h + 2], _MM_SHUFFLE(3, 2, 3, 2));
        }
    // r[0], r[2], r[1], r[3] now hold depths 0 to 3 of rows 0-3 in their low
    // lanes and depths 4 to 7 in their high ones; r[4] to r[7] those of rows 4-7.
    constexpr std::size_t kOrder[4] = {0, 2, 1, 3};
    for (std::size_t i = 0; i < 4; ++i) {
        const __m256 a = r[kOrder[i]], b = r[4 + kOrder[i]];
        _mm256_storeu_ps(to + i * toStride, _mm256_permute2f128_ps(a, b, 0x20));
        _mm256_storeu_ps(to + (i + 4) * toStride, _mm256_permute2f128_ps(a, b, 0x31));
    }
}

// packPanels for a source whose columns are contiguous along the depth
// (kStride 1): blocks of 8 columns by 8 depths go through a transpose in
// registers (a block never straddles two panels: the width is a multiple of
// 8), the edges one float at a time.
__attribute__((target("avx2"))) void packColumns(const float* source, std::size_t columns, std::size_t depth, std::size_t jStride, float scale,
                 std::size_t width, float* out) {
    for (std::size_t first = 0; first < columns; first += 8) {
        const std::size_t n = std::min<std::size_t>(8, columns - first);
        float* to = out + (first / width) * depth * width + first % width;
        const float* from = source + first * jStride;
        std::size_t k = 0;
        if (n == 8)
            for (; k + 8 <= depth; k += 8) transposeScaled8(from + k, jStride, scale, to + k * width, width);
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t kk = k; kk < depth; ++kk) to[kk * width + j] = scale * from[j * jStride + kk];
    }
}

}  // namespace

bool available() { return kFamily != Family::none; }

std::size_t panelWidth() { return kFamily == Family::avx512 ? kPanel : kHalfPanel; }

std::size_t packPanels(const float* source, std::size_t columns, std::size_t depth, std::size_t jStride,
                       std::size_t kStride, float scale, float* out) {
    const std::size_t width = panelWidth(), size = panels(columns) * depth * width;
    if (columns % width) std::fill_n(out + size - depth * width, depth * width, 0.0f);  // the last panel's columns past B's
    // Along the source's rows, whichever way they run: a pass down the
    // strided direction reads a cache line per float.
    if (kStride == 1) {
        packColumns(source, columns, depth, jStride, scale, width, out);
    } else {
        for (std::size_t first = 0; first < columns; first += width) {
            const std::size_t n = std::min(width, columns - first);
            for (std::size_t k = 0; k < depth; ++k) {
                const float* from = source + k * kStride + first * jStride;
                float* to = out + ((first / width) * depth + k) * width;
                if (jStride == 1)
                    scaledCopy(from, n, scale, to);
                else
                    for (std::size_t j = 0; j < n; ++j) to[j] = scale * from[j * jStride];
            }
        }
    }
    return size;
}

void multiply(const float* a, std::size_t rows, std::size_t depth, std::size_t aStride, const float* panels,
              std::size_t panelSize, std::size_t columns, Start start, const float* bias, float* out, std::size_t outStride,
              Addend addend) {
    const bool wide = kFamily == Family::avx512;
    const std::size_t width = panelWidth(), rowTile = wide ? kRowTile : kHalfRowTile;
    // One panel at a time, so that its slice stays in the first-level cache
    // for every row tile.
    for (std::size_t column = 0; column < columns; column += width) {
        const float* panel = panels + (column / width) * panelSize;
        const Target target{out + column, outStride, bias ? bias + column : nullptr, start, columns - column,
                            {addend.data ? addend.data + column : nullptr, addend.stride}};
        for (std::size_t row = 0; row < rows; row += rowTile) {
            const std::size_t tileRows = std::min(rowTile, rows - row);
            Target tile = target;
            tile.data += row * outStride;
            if (tile.addend.data) tile.addend.data += row * addend.stride;
            if (row + rowTile < rows)
                prefetchTile(tile.data + rowTile * outStride, outStride, std::min(rowTile, rows - row - rowTile), width);
            (wide ? kernel(tileRows) : halfKernel(tileRows))({a + row * aStride, aStride}, panel, width, depth, tile);
        }
    }
}

}  // namespace quarn::TileKernel
