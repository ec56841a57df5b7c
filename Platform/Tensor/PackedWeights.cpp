#include "Platform/Tensor/PackedWeights.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

#include "Platform/Tensor/TileKernel.hpp"

namespace quarn {
namespace {

using TileKernel::kPanel;
using TileKernel::kRowTile;
// Depth per pass: a panel's slice (kDepth x 32 floats, 32 KiB) stays in the
// first-level cache while every row tile of the block goes over it.
constexpr std::size_t kDepth = 256;

}  // namespace

bool PackedWeights::usesOwnKernels() { return TileKernel::available(); }

PackedWeights::PackedWeights(Tensor weight) : outFeatures_(weight.rows()), inFeatures_(weight.cols()) {
    if (!usesOwnKernels()) {
        original_ = std::move(weight);
        return;
    }
    panels_.resize(TileKernel::panels(outFeatures_) * inFeatures_ * kPanel);
    TileKernel::packPanels(weight.data(), outFeatures_, inFeatures_, inFeatures_, 1, 1.0f, panels_.data());
}

void PackedWeights::multiply(const TensorOps::MatrixView& x, const Tensor& bias, float* out, std::size_t outStride) const {
    assert(x.cols == inFeatures_ && bias.size() == outFeatures_);
    if (!usesOwnKernels()) {
        TensorOps::linearRows(x, original_, bias, out, outStride);
        return;
    }
    for (std::size_t depth0 = 0; depth0 < inFeatures_; depth0 += kDepth) {
        const std::size_t depth = std::min(kDepth, inFeatures_ - depth0);
        for (std::size_t column = 0; column < outFeatures_; column += kPanel) {
            const float* panel = panels_.data() + (column / kPanel) * inFeatures_ * kPanel + depth0 * kPanel;
            const auto masks = TileKernel::columnMasks(outFeatures_ - column);
            const auto start = depth0 == 0 ? TileKernel::Start::bias : TileKernel::Start::accumulate;
            for (std::size_t row = 0; row < x.rows; row += kRowTile)
                TileKernel::kernel<false>(std::min(kRowTile, x.rows - row))(
                    {x.data + row * x.stride + depth0, x.stride}, panel, kPanel, depth,
                    {out + row * outStride + column, outStride, bias.data() + column, start, masks});
        }
    }
}

}  // namespace quarn
