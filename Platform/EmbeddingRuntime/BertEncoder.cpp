#include "Platform/EmbeddingRuntime/BertEncoder.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Platform/EmbeddingRuntime/EmbeddingRuntimeError.hpp"
#include "Platform/EmbeddingRuntime/SafeTensors.hpp"
#include "Platform/Tensor/TensorOps.hpp"

namespace quarn {
namespace {

using Kind = EmbeddingRuntimeError::Kind;

// Reads weights under "<prefix><name>", where the prefix is "bert." for
// checkpoints saved from a task model and empty for a bare encoder.
class WeightReader {
public:
    explicit WeightReader(const SafeTensors& weights) : weights_(weights) {
        if (!weights.find("embeddings.word_embeddings.weight") && weights.find("bert.embeddings.word_embeddings.weight"))
            prefix_ = "bert.";
    }

    Tensor operator()(const std::string& name, std::vector<std::size_t> shape) const {
        return weights_.load(prefix_ + name, shape);
    }

private:
    const SafeTensors& weights_;
    std::string prefix_;
};

// Rows of `parts` stacked into one owned matrix.
Tensor stackRows(std::initializer_list<const Tensor*> parts) {
    std::size_t rows = 0;
    for (const Tensor* part : parts) rows += part->rows();
    Tensor out(rows, (*parts.begin())->cols());
    float* cursor = out.mutableData();
    for (const Tensor* part : parts) {
        std::memcpy(cursor, part->data(), part->size() * sizeof(float));
        cursor += part->size();
    }
    return out;
}

// Keys the mask drops get a score of -infinity, so softmax gives them no weight.
void maskKeys(float* scores, const std::uint8_t* mask, std::size_t length) {
    for (std::size_t c = 0; c < length; ++c) {
        if (mask[c]) continue;
        for (std::size_t r = 0; r < length; ++r) scores[r * length + c] = -std::numeric_limits<float>::infinity();
    }
}

}  // namespace

BertEncoder BertEncoder::load(const EncoderConfiguration& configuration, const SafeTensors& weights) {
    const WeightReader read(weights);
    const std::size_t h = configuration.hiddenSize, i = configuration.intermediateSize;
    BertEncoder encoder;
    encoder.configuration_ = configuration;
    encoder.wordEmbeddings_ = read("embeddings.word_embeddings.weight", {configuration.vocabularySize, h});
    encoder.positionEmbeddings_ = read("embeddings.position_embeddings.weight", {configuration.maxPositions, h});
    encoder.typeEmbeddings_ = read("embeddings.token_type_embeddings.weight", {configuration.typeVocabularySize, h});
    encoder.embeddingNormGamma_ = read("embeddings.LayerNorm.weight", {h});
    encoder.embeddingNormBeta_ = read("embeddings.LayerNorm.bias", {h});
    for (std::size_t n = 0; n < configuration.layerCount; ++n) {
        const std::string p = "encoder.layer." + std::to_string(n) + ".";
        Layer layer;
        {
            const Tensor q = read(p + "attention.self.query.weight", {h, h});
            const Tensor k = read(p + "attention.self.key.weight", {h, h});
            const Tensor v = read(p + "attention.self.value.weight", {h, h});
            const Tensor qb = read(p + "attention.self.query.bias", {h});
            const Tensor kb = read(p + "attention.self.key.bias", {h});
            const Tensor vb = read(p + "attention.self.value.bias", {h});
            layer.qkvWeight = stackRows({&q, &k, &v});
            Tensor bias(1, 3 * h);
            for (std::size_t c = 0; c < h; ++c) {
                bias.mutableData()[c] = qb.data()[c];
                bias.mutableData()[h + c] = kb.data()[c];
                bias.mutableData()[2 * h + c] = vb.data()[c];
            }
            layer.qkvBias = std::move(bias);
        }
        layer.outputWeight = read(p + "attention.output.dense.weight", {h, h});
        layer.outputBias = read(p + "attention.output.dense.bias", {h});
        layer.attentionNormGamma = read(p + "attention.output.LayerNorm.weight", {h});
        layer.attentionNormBeta = read(p + "attention.output.LayerNorm.bias", {h});
        layer.intermediateWeight = read(p + "intermediate.dense.weight", {i, h});
        layer.intermediateBias = read(p + "intermediate.dense.bias", {i});
        layer.downWeight = read(p + "output.dense.weight", {h, i});
        layer.downBias = read(p + "output.dense.bias", {h});
        layer.outputNormGamma = read(p + "output.LayerNorm.weight", {h});
        layer.outputNormBeta = read(p + "output.LayerNorm.bias", {h});
        encoder.layers_.push_back(std::move(layer));
    }
    return encoder;
}

void BertEncoder::check(const EncoderInput& input) const {
    const std::size_t cells = input.batch * input.length;
    if (input.ids.size() != cells || input.tokenTypes.size() != cells || input.mask.size() != cells)
        throw EmbeddingRuntimeError(Kind::InvalidInput, "encoder", "input arrays do not match batch x length");
    if (input.length > configuration_.maxPositions)
        throw EmbeddingRuntimeError(Kind::InvalidInput, "encoder",
                                    "sequence of " + std::to_string(input.length) + " tokens exceeds " +
                                        std::to_string(configuration_.maxPositions) + " positions");
    for (std::size_t c = 0; c < cells; ++c) {
        if (input.ids[c] < 0 || static_cast<std::size_t>(input.ids[c]) >= configuration_.vocabularySize)
            throw EmbeddingRuntimeError(Kind::InvalidInput, "encoder", "token id " + std::to_string(input.ids[c]) + " is out of range");
        if (input.tokenTypes[c] < 0 || static_cast<std::size_t>(input.tokenTypes[c]) >= configuration_.typeVocabularySize)
            throw EmbeddingRuntimeError(Kind::InvalidInput, "encoder", "token type is out of range");
    }
}

Tensor BertEncoder::embed(const EncoderInput& input) const {
    Tensor hidden = TensorOps::gatherRows(wordEmbeddings_, input.ids);
    const std::size_t h = configuration_.hiddenSize;
    for (std::size_t r = 0; r < hidden.rows(); ++r) {
        float* row = hidden.mutableRow(r);
        const float* position = positionEmbeddings_.row(r % input.length);
        const float* type = typeEmbeddings_.row(static_cast<std::size_t>(input.tokenTypes[r]));
        for (std::size_t c = 0; c < h; ++c) row[c] += position[c] + type[c];
    }
    TensorOps::layerNorm(hidden, embeddingNormGamma_, embeddingNormBeta_, configuration_.layerNormEpsilon);
    return hidden;
}

Tensor BertEncoder::attend(const Layer& layer, const Tensor& hidden, const EncoderInput& input) const {
    const std::size_t h = configuration_.hiddenSize, d = configuration_.headSize(), len = input.length;
    const Tensor qkv = TensorOps::linear(hidden, layer.qkvWeight, layer.qkvBias);
    Tensor context(hidden.rows(), h);
    float* contextData = context.mutableData();
    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    // One task per (sequence, head); each writes its own block of `context`.
    // Short sequences keep a sequence's heads on one thread: their products
    // take less time than starting a thread.
    const std::size_t grain = len >= 64 ? 1 : configuration_.headCount;
    TensorOps::parallelFor(input.batch * configuration_.headCount, grain, [&](std::size_t begin, std::size_t end) {
        std::vector<float> scores(len * len);
        for (std::size_t task = begin; task < end; ++task) {
            const std::size_t b = task / configuration_.headCount, head = task % configuration_.headCount;
            const float* base = qkv.row(b * len);
            const TensorOps::MatrixView q{base + head * d, len, d, 3 * h};
            const TensorOps::MatrixView k{base + h + head * d, len, d, 3 * h};
            const TensorOps::MatrixView v{base + 2 * h + head * d, len, d, 3 * h};
            TensorOps::matmul(q, k, true, scale, scores.data(), len);
            maskKeys(scores.data(), input.mask.data() + b * len, len);
            TensorOps::softmaxRows(scores.data(), len, len, len);
            TensorOps::matmul({scores.data(), len, len, len}, v, false, 1.0f, contextData + b * len * h + head * d, h);
        }
    });
    return TensorOps::linear(context, layer.outputWeight, layer.outputBias);
}

void BertEncoder::runLayer(const Layer& layer, Tensor& hidden, const EncoderInput& input) const {
    Tensor attended = attend(layer, hidden, input);
    TensorOps::addInPlace(attended, hidden);
    TensorOps::layerNorm(attended, layer.attentionNormGamma, layer.attentionNormBeta, configuration_.layerNormEpsilon);
    Tensor intermediate = TensorOps::linear(attended, layer.intermediateWeight, layer.intermediateBias);
    TensorOps::gelu(intermediate);
    Tensor output = TensorOps::linear(intermediate, layer.downWeight, layer.downBias);
    TensorOps::addInPlace(output, attended);
    TensorOps::layerNorm(output, layer.outputNormGamma, layer.outputNormBeta, configuration_.layerNormEpsilon);
    hidden = std::move(output);
}

Tensor BertEncoder::forward(const EncoderInput& input) const {
    check(input);
    if (input.batch == 0 || input.length == 0) return Tensor(0, configuration_.hiddenSize);
    Tensor hidden = embed(input);
    for (const Layer& layer : layers_) runLayer(layer, hidden, input);
    return hidden;
}

}  // namespace quarn
