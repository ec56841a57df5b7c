#include "Platform/Tensor/TileKernel.hpp"

#include <algorithm>

namespace quarn::TileKernel {
namespace {

// Read before main: the processor's features must be loaded first.
const bool kAvailable = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
}();

}  // namespace

bool available() { return kAvailable; }

std::size_t packPanels(const float* source, std::size_t columns, std::size_t depth, std::size_t jStride,
                       std::size_t kStride, float scale, float* out) {
    const std::size_t size = panels(columns) * depth * kPanel;
    std::fill_n(out, size, 0.0f);
    for (std::size_t j = 0; j < columns; ++j) {
        float* column = out + (j / kPanel) * depth * kPanel + j % kPanel;
        const float* from = source + j * jStride;
        for (std::size_t k = 0; k < depth; ++k) column[k * kPanel] = scale * from[k * kStride];
    }
    return size;
}

void multiply(const float* a, std::size_t rows, std::size_t depth, std::size_t aStride, const float* panels,
              std::size_t panelSize, std::size_t columns, Start start, const float* bias, float* out, std::size_t outStride) {
    for (std::size_t column = 0; column < columns; column += kPanel) {
        const float* panel = panels + (column / kPanel) * panelSize;
        const auto masks = columnMasks(columns - column);
        for (std::size_t row = 0; row < rows; row += kRowTile)
            kernel(std::min(kRowTile, rows - row))({a + row * aStride, aStride}, panel, kPanel, depth,
                                                   {out + row * outStride + column, outStride, bias ? bias + column : nullptr, start, masks});
    }
}

}  // namespace quarn::TileKernel
