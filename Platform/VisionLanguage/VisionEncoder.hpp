// VisionEncoder: the vision transformer of an Idefics3-family model, on the
// CPU.
//
// Patch embedding: the tile cut into patch x patch squares, each flattened
// (row, column, channel) into one row, and all rows times the convolution
// kernel in one matrix product, plus its bias; then the learned position
// embedding of each patch. Then per layer, pre-norm: LayerNorm, multi-head
// self-attention over all patches (projections with biases), residual sum;
// LayerNorm, MLP (fc1, the configured GELU, fc2), residual sum. Last, the
// post-LayerNorm.
//
// Thread safety: immutable after load(); forward() may run on several
// threads at once.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Platform/Tensor/Tensor.hpp"
#include "Platform/VisionLanguage/VisionLanguageConfiguration.hpp"
#include "Platform/VisionLanguage/WeightMatrix.hpp"

namespace quarn {

class VisionLanguageWeights;

class VisionEncoder {
public:
    // Reads and shape-checks every weight. Throws VisionLanguageError
    // (NotFound, Corrupt, Unsupported).
    static VisionEncoder load(const VisionConfiguration& configuration, const VisionLanguageWeights& weights);

    const VisionConfiguration& configuration() const { return configuration_; }

    // The bytes the buffers of one forward() of `configuration` take.
    static std::uint64_t passBytes(const VisionConfiguration& configuration);

    // The patches' last hidden states, patchCount x hiddenSize, of a tile of
    // imageSize x imageSize x channels floats (rows, then columns, channels
    // last). Requires: tile.size() == imageSize^2 * channels.
    [[nodiscard]] Tensor forward(std::span<const float> tile) const;

private:
    struct Layer {
        Tensor norm1Gamma, norm1Beta, qBias, kBias, vBias, outBias, norm2Gamma, norm2Beta, fc1Bias, fc2Bias;
        WeightMatrix qWeight, kWeight, vWeight, outWeight, fc1Weight, fc2Weight;
    };

    Tensor embed(std::span<const float> tile) const;
    void runLayer(const Layer& layer, Tensor& hidden, Tensor& scores) const;

    VisionConfiguration configuration_;
    WeightMatrix patchKernel_;
    Tensor patchBias_, positions_, postGamma_, postBeta_;
    std::vector<Layer> layers_;
};

}  // namespace quarn
