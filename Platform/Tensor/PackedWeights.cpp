#include "Platform/Tensor/PackedWeights.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

#include "Platform/Tensor/TileKernel.hpp"

namespace quarn {
namespace {

// Depth per pass: a panel's slice (kDepth x 32 floats, 32 KiB, or x 16 on
// AVX2) stays in the first-level cache while every row tile of the block
// goes over it.
constexpr std::size_t kDepth = 256;

}  // namespace

bool PackedWeights::usesOwnKernels() { return TileKernel::available(); }

PackedWeights::PackedWeights(Tensor weight) : outFeatures_(weight.rows()), inFeatures_(weight.cols()) {
    if (!usesOwnKernels()) {
        original_ = std::move(weight);
        return;
    }
    panels_.resize(TileKernel::panels(outFeatures_) * inFeatures_ * TileKernel::panelWidth());
    TileKernel::packPanels(weight.data(), outFeatures_, inFeatures_, inFeatures_, 1, 1.0f, panels_.data());
}

void PackedWeights::multiply(const TensorOps::MatrixView& x, const Tensor& bias, float* out, std::size_t outStride) const {
    assert(x.cols == inFeatures_ && bias.size() == outFeatures_);
    if (!usesOwnKernels()) {
        TensorOps::linearRows(x, original_, bias, out, outStride);
        return;
    }
    const std::size_t width = TileKernel::panelWidth();
    for (std::size_t depth0 = 0; depth0 < inFeatures_; depth0 += kDepth) {
        const std::size_t depth = std::min(kDepth, inFeatures_ - depth0);
        TileKernel::multiply(x.data + depth0, x.rows, depth, x.stride, panels_.data() + depth0 * width, inFeatures_ * width,
                             outFeatures_, depth0 == 0 ? TileKernel::Start::bias : TileKernel::Start::accumulate, bias.data(),
                             out, outStride);
    }
}

}  // namespace quarn
