/*
 * Rearranges the encoder's patch rows in memory and then applies one matrix product; load() fixes
 * the grid side, the scale and the projection, and forward() runs shuffle() before projecting.
 */
#include "Platform/VisionLanguage/Connector.hpp"

#include <cstring>

#include "Platform/VisionLanguage/VisionLanguageKernels.hpp"
#include "Platform/VisionLanguage/VisionLanguageWeights.hpp"

namespace quarn {

Connector Connector::load(const VisionLanguageConfiguration& configuration, const VisionLanguageWeights& weights) {
    Connector connector;
    connector.side_ = configuration.vision.patchesPerSide();
    connector.scale_ = configuration.scaleFactor;
    // Must equal the width of a shuffle() row: a hidden size of 768 with scale 4 makes 768 * 16 =
    // 12288 inputs.
    const std::size_t in = configuration.vision.hiddenSize * connector.scale_ * connector.scale_;
    connector.projection_ =
        weights.matrix(VisionLanguageWeights::Part::Connector, "modality_projection.proj.weight", configuration.text.hiddenSize, in);
    return connector;
}

Tensor Connector::shuffle(const Tensor& patches) const {
    // Integer division, so the side must be a multiple of s for every patch to be used: 32 / 4
    // gives 8 x 8 squares.
    const std::size_t s = scale_, hidden = patches.cols(), groups = side_ / s;
    Tensor out(groups * groups, hidden * s * s);
    for (std::size_t gy = 0; gy < groups; ++gy)
        for (std::size_t gx = 0; gx < groups; ++gx) {
            // With side 32 and s = 4, square (1, 2) fills row 10, and its patch (1, 3) comes from
            // row 5 * 32 + 8 + 3 = 171.
            float* row = out.mutableRow(gy * groups + gx);
            for (std::size_t dy = 0; dy < s; ++dy)
                for (std::size_t dx = 0; dx < s; ++dx)
                    std::memcpy(row + (dy * s + dx) * hidden, patches.row((gy * s + dy) * side_ + gx * s + dx), hidden * sizeof(float));
        }
    return out;
}

Tensor Connector::forward(const Tensor& patches) const {
    const Tensor shuffled = shuffle(patches);
    Tensor out(shuffled.rows(), projection_.rows());
    VisionLanguageKernels::project(shuffled.data(), shuffled.rows(), shuffled.cols(), projection_, nullptr, out.mutableData(),
                                   out.cols());
    return out;
}

}  // namespace quarn
