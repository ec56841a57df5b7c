// BertEncoder: the forward pass of a BERT text encoder on the CPU.
//
// Embeddings (word + absolute position from 0 + token type, then layer norm),
// then per layer: self-attention over the positions the attention mask keeps,
// output projection, residual sum and layer norm; feed-forward with GELU,
// residual sum and layer norm. Weights are read from a safetensors file under
// the names BERT checkpoints use (with or without a "bert." prefix), each
// checked against the configuration's shapes.
//
// Thread safety: immutable after load(); forward() may run on several threads
// at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/EmbeddingRuntime/EncoderConfiguration.hpp"
#include "Platform/Tensor/Tensor.hpp"

namespace quarn {

class SafeTensors;

// One batch of token sequences, all padded to `length`, row-major
// (batch x length).
struct EncoderInput {
    std::size_t batch = 0;
    std::size_t length = 0;
    std::vector<std::int32_t> ids;
    std::vector<std::int32_t> tokenTypes;
    std::vector<std::uint8_t> mask;  // 1 where a position is attended
};

class BertEncoder {
public:
    // Throws EmbeddingRuntimeError (NotFound, Corrupt) when a weight is missing
    // or has the wrong shape.
    static BertEncoder load(const EncoderConfiguration& configuration, const SafeTensors& weights);

    const EncoderConfiguration& configuration() const { return configuration_; }

    // The last hidden states, (batch*length) x hiddenSize. Throws
    // EmbeddingRuntimeError(InvalidInput) when the arrays do not match
    // batch x length, the length exceeds the positions the model has, or an
    // id or token type is out of range.
    [[nodiscard]] Tensor forward(const EncoderInput& input) const;

private:
    struct Layer {
        Tensor qkvWeight, qkvBias;  // query, key and value stacked: (3*hidden) x hidden
        Tensor outputWeight, outputBias, attentionNormGamma, attentionNormBeta;
        Tensor intermediateWeight, intermediateBias, downWeight, downBias, outputNormGamma, outputNormBeta;
    };

    void check(const EncoderInput& input) const;
    Tensor embed(const EncoderInput& input) const;
    Tensor attend(const Layer& layer, const Tensor& hidden, const EncoderInput& input) const;
    void runLayer(const Layer& layer, Tensor& hidden, const EncoderInput& input) const;

    EncoderConfiguration configuration_;
    Tensor wordEmbeddings_, positionEmbeddings_, typeEmbeddings_, embeddingNormGamma_, embeddingNormBeta_;
    std::vector<Layer> layers_;
};

}  // namespace quarn
