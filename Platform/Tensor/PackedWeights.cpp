#include "Platform/Tensor/PackedWeights.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

#include "Platform/Tensor/TileKernel.hpp"

namespace quarn {
namespace {

// The most depth per pass. Each pass reads and writes every tile of the
// output once more, while the kernels stream a panel's slice from the
// second-level cache nearly as fast as from the first: passes as deep as
// that cache holds a slice (2048 x 16 floats, 128 KiB, or x 32 on AVX-512),
// the depth split evenly between them.
constexpr std::size_t kMostDepth = 2048;

}  // namespace

bool PackedWeights::usesOwnKernels() { return TileKernel::available(); }

std::size_t PackedWeights::residentBytes(std::size_t outFeatures, std::size_t inFeatures) {
    const std::size_t columns = usesOwnKernels() ? TileKernel::panels(outFeatures) * TileKernel::panelWidth() : outFeatures;
    return columns * inFeatures * sizeof(float);
}

PackedWeights::PackedWeights(Tensor weight) : outFeatures_(weight.rows()), inFeatures_(weight.cols()) {
    if (!usesOwnKernels()) {
        original_ = std::move(weight);
        return;
    }
    panels_.resize(residentBytes(outFeatures_, inFeatures_) / sizeof(float));
    TileKernel::packPanels(weight.data(), outFeatures_, inFeatures_, inFeatures_, 1, 1.0f, panels_.data());
}

void PackedWeights::multiply(const TensorOps::MatrixView& x, const Tensor& bias, float* out, std::size_t outStride,
                             const float* residual, std::size_t residualStride) const {
    assert(x.cols == inFeatures_ && bias.size() == outFeatures_);
    if (!usesOwnKernels()) {
        TensorOps::linearRows(x, original_, bias, out, outStride);
        for (std::size_t r = 0; residual && r < x.rows; ++r)
            for (std::size_t c = 0; c < outFeatures_; ++c) out[r * outStride + c] += residual[r * residualStride + c];
        return;
    }
    const std::size_t width = TileKernel::panelWidth();
    const std::size_t passes = std::max<std::size_t>(1, (inFeatures_ + kMostDepth - 1) / kMostDepth);
    const std::size_t passDepth = (inFeatures_ + passes - 1) / passes;
    for (std::size_t depth0 = 0; depth0 < inFeatures_; depth0 += passDepth) {
        const std::size_t depth = std::min(passDepth, inFeatures_ - depth0);
        const bool last = depth0 + depth >= inFeatures_;
        TileKernel::multiply(x.data + depth0, x.rows, depth, x.stride, panels_.data() + depth0 * width, inFeatures_ * width,
                             outFeatures_, depth0 == 0 ? TileKernel::Start::bias : TileKernel::Start::accumulate, bias.data(),
                             out, outStride, {last ? residual : nullptr, residualStride});
    }
}

}  // namespace quarn
