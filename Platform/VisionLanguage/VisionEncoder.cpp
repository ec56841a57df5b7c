/*
 * Turns one image tile into a row of hidden values per patch, using weights that load() reads once
 * and that stay unchanged afterwards. forward() drives a pass: embed() makes the first hidden
 * states, runLayer() then updates that one tensor in place for each layer in order, and a last
 * normalisation finishes it. A scratch buffer for attention scores is made once per pass and lent
 * to each layer. The buffers of a pass are locals of the call, and passBytes() adds up their sizes
 * from the configuration alone.
 */
#include "Platform/VisionLanguage/VisionEncoder.hpp"

#include <cassert>
#include <cstring>
#include <string>

#include "Platform/Tensor/BufferPool.hpp"
#include "Platform/Tensor/TensorOps.hpp"
#include "Platform/VisionLanguage/VisionLanguageKernels.hpp"
#include "Platform/VisionLanguage/VisionLanguageWeights.hpp"

namespace quarn {
namespace {

using Part = VisionLanguageWeights::Part;
namespace Kernels = VisionLanguageKernels;

}  // namespace

// Each shape asked for comes from the configuration, so weights that disagree with it are refused
// here and not in the middle of a pass. Layer tensors are found by a numbered prefix, for example
// "encoder.layers.0." for the first.
VisionEncoder VisionEncoder::load(const VisionConfiguration& configuration, const VisionLanguageWeights& weights) {
    const std::size_t h = configuration.hiddenSize, m = configuration.intermediateSize;
    auto read = [&](const std::string& name, std::vector<std::size_t> shape) { return weights.load(Part::Vision, name, shape); };
    auto matrix = [&](const std::string& name, std::size_t rows, std::size_t cols) {
        return weights.matrix(Part::Vision, name, rows, cols);
    };
    VisionEncoder encoder;
    encoder.configuration_ = configuration;
    // The kernel's columns must run in the order in which embed() flattens a patch (row, column,
    // channel), because the convolution is done as a plain matrix product.
    encoder.patchKernel_ =
        WeightMatrix(weights.patchKernel("embeddings.patch_embedding.weight", h, configuration.channels, configuration.patchSize));
    encoder.patchBias_ = read("embeddings.patch_embedding.bias", {h});
    // One row per patch of a full tile, which ties the encoder to a single image size.
    encoder.positions_ = read("embeddings.position_embedding.weight", {configuration.patchCount(), h});
    for (std::size_t n = 0; n < configuration.layerCount; ++n) {
        const std::string p = "encoder.layers." + std::to_string(n) + ".";
        Layer layer;
        layer.norm1Gamma = read(p + "layer_norm1.weight", {h});
        layer.norm1Beta = read(p + "layer_norm1.bias", {h});
        layer.qWeight = matrix(p + "self_attn.q_proj.weight", h, h);
        layer.qBias = read(p + "self_attn.q_proj.bias", {h});
        layer.kWeight = matrix(p + "self_attn.k_proj.weight", h, h);
        layer.kBias = read(p + "self_attn.k_proj.bias", {h});
        layer.vWeight = matrix(p + "self_attn.v_proj.weight", h, h);
        layer.vBias = read(p + "self_attn.v_proj.bias", {h});
        layer.outWeight = matrix(p + "self_attn.out_proj.weight", h, h);
        layer.outBias = read(p + "self_attn.out_proj.bias", {h});
        layer.norm2Gamma = read(p + "layer_norm2.weight", {h});
        layer.norm2Beta = read(p + "layer_norm2.bias", {h});
        // Matrices are output rows by input columns: fc1 widens h to m, and fc2 below goes back
        // from m to h.
        layer.fc1Weight = matrix(p + "mlp.fc1.weight", m, h);
        layer.fc1Bias = read(p + "mlp.fc1.bias", {m});
        layer.fc2Weight = matrix(p + "mlp.fc2.weight", h, m);
        layer.fc2Bias = read(p + "mlp.fc2.bias", {h});
        encoder.layers_.push_back(std::move(layer));
    }
    encoder.postGamma_ = read("post_layernorm.weight", {h});
    encoder.postBeta_ = read("post_layernorm.bias", {h});
    return encoder;
}

Tensor VisionEncoder::embed(std::span<const float> tile) const {
    const VisionConfiguration& c = configuration_;
    const std::size_t side = c.patchesPerSide(), p = c.patchSize, channels = c.channels;
    // The copies below take their offsets from the configuration and not from the span's length,
    // so they rely on this size.
    assert(tile.size() == c.imageSize * c.imageSize * channels);
    // Unfold: patch (py, px) becomes one row of its p rows of p pixels.
    Tensor patches(c.patchCount(), c.patchValues());
    for (std::size_t py = 0; py < side; ++py)
        for (std::size_t px = 0; px < side; ++px) {
            float* row = patches.mutableRow(py * side + px);
            // Example with imageSize 512, p 16 and 3 channels: for py 1, px 2, y 3 the source is
            // pixel row 19, column 32, so float (19 * 512 + 32) * 3 = 29280. It lands 3 * 16 * 3 =
            // 144 floats into patch row 1 * 32 + 2 = 34.
            for (std::size_t y = 0; y < p; ++y)
                std::memcpy(row + y * p * channels, tile.data() + ((py * p + y) * c.imageSize + px * p) * channels,
                            p * channels * sizeof(float));
        }
    Tensor hidden(c.patchCount(), c.hiddenSize);
    // Patches do not overlap, so this product equals a convolution whose stride is the patch size.
    Kernels::project(patches.data(), patches.rows(), patches.cols(), patchKernel_, &patchBias_, hidden.mutableData(), hidden.cols());
    TensorOps::addInPlace(hidden, positions_);
    return hidden;
}

// Updates `hidden` in place. `scores` is scratch space from forward() and must hold the
// scoreFloats() of the same attention shape as the one built below.
void VisionEncoder::runLayer(const Layer& layer, Tensor& hidden, Tensor& scores) const {
    const std::size_t n = hidden.rows(), h = configuration_.hiddenSize;
    // Every buffer below is written whole before it is read.
    Tensor normed = Tensor::uninitialized(n, h);
    // layerNorm() overwrites its argument, so it gets a copy; `hidden` itself must stay
    // unnormalised for the residual sum.
    std::memcpy(normed.mutableData(), hidden.data(), hidden.size() * sizeof(float));
    TensorOps::layerNorm(normed, layer.norm1Gamma, layer.norm1Beta, configuration_.layerNormEpsilon);
    Tensor q = Tensor::uninitialized(n, h), k = Tensor::uninitialized(n, h), v = Tensor::uninitialized(n, h),
           context = Tensor::uninitialized(n, h);
    Kernels::projectAll(normed.data(), n, h,
                        {{layer.qWeight, &layer.qBias, q.mutableData(), h}, {layer.kWeight, &layer.kBias, k.mutableData(), h},
                         {layer.vWeight, &layer.vBias, v.mutableData(), h}});
    // Queries and keys both have n rows and the same head count. forward() and passBytes() build
    // this same shape to size the scores, so a change here must be made there too.
    const Kernels::AttentionShape shape{n, n, 0, false, configuration_.headCount, configuration_.headCount, configuration_.headSize()};
    Kernels::attend(q.data(), h, k.data(), v.data(), h, context.mutableData(), h, shape, scores.mutableData());
    Tensor attended = Tensor::uninitialized(n, h);
    Kernels::project(context.data(), n, h, layer.outWeight, &layer.outBias, attended.mutableData(), h);
    TensorOps::addInPlace(hidden, attended);

    // The second half normalises the sum that already includes the attention result, so this copy
    // must come after the addition above.
    std::memcpy(normed.mutableData(), hidden.data(), hidden.size() * sizeof(float));
    TensorOps::layerNorm(normed, layer.norm2Gamma, layer.norm2Beta, configuration_.layerNormEpsilon);
    Tensor inner = Tensor::uninitialized(n, configuration_.intermediateSize);
    Kernels::project(normed.data(), n, h, layer.fc1Weight, &layer.fc1Bias, inner.mutableData(), inner.cols());
    // The two forms of GELU give slightly different values, so the choice has to follow the
    // model's configuration.
    if (configuration_.tanhGelu)
        Kernels::geluTanh(inner.mutableData(), inner.size());
    else
        TensorOps::gelu(inner);
    // `attended` can be reused as the output because its attention values have already been added
    // to `hidden`.
    Kernels::project(inner.data(), n, inner.cols(), layer.fc2Weight, &layer.fc2Bias, attended.mutableData(), h);
    TensorOps::addInPlace(hidden, attended);
}

// The layer count is no factor, since each layer reuses the same buffers. With 1024 patches and a
// hidden size of 768, the 7 * n * h term is 5505024 floats, or 22020096 bytes. A buffer added to
// embed(), runLayer() or forward() must be counted here as well.
std::uint64_t VisionEncoder::passBytes(const VisionConfiguration& c) {
    const std::uint64_t n = c.patchCount(), h = c.hiddenSize;
    const Kernels::AttentionShape shape{n, n, 0, false, c.headCount, c.headCount, c.headSize()};
    // The patches, then per layer the hidden states, the normed rows, the
    // queries, keys, values, context and attended rows, the MLP's inner rows
    // and the attention scores.
    return sizeof(float) * (n * c.patchValues() + 7 * n * h + n * c.intermediateSize + Kernels::scoreFloats(shape));
}

Tensor VisionEncoder::forward(std::span<const float> tile) const {
    // Each layer takes the same buffers the one before gave back: kept for
    // the pass whatever the pool's limit, they are not faulted in afresh.
    const BufferPool::WorkingSet workingSet;
    Tensor hidden = embed(tile);
    const std::size_t n = hidden.rows();
    const Kernels::AttentionShape shape{n, n, 0, false, configuration_.headCount, configuration_.headCount, configuration_.headSize()};
    // The size depends only on the shape, which is the same for each layer, so one allocation
    // serves them all.
    Tensor scores(1, Kernels::scoreFloats(shape));
    for (const Layer& layer : layers_) runLayer(layer, hidden, scores);
    // No residual sum follows, so this one can normalise `hidden` directly, without a copy.
    TensorOps::layerNorm(hidden, postGamma_, postBeta_, configuration_.layerNormEpsilon);
    return hidden;
}

}  // namespace quarn
