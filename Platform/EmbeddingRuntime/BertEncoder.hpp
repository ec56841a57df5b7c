// BertEncoder: the forward pass of a BERT text encoder on the CPU.
//
// Embeddings (word + absolute position from 0 + token type, then layer norm),
// then per layer: self-attention over the positions the attention mask keeps,
// output projection, residual sum and layer norm; feed-forward with GELU,
// residual sum and layer norm. Weights are read from a safetensors file under
// the names BERT checkpoints use (with or without a "bert." prefix), each
// checked against the configuration's shapes.
//
// The work follows the tokens, not the padding: the rows of a sequence past
// its last attended position are never computed (a batch of mixed lengths
// costs what its tokens cost), attention runs per sequence over its own
// positions, longest sequences first, and after attention each block of rows
// goes through the rest of the layer on one thread while it is in cache. A
// pass reuses its own buffers layer after layer (a BufferPool working set).
//
// A pass takes at most kWidestBatch sequences, so that what one pass may
// cost is known when the model is loaded: load() weighs the weights and the
// widest pass (memoryCost) against ModelMemory's limit before it reads a
// single tensor.
//
// Thread safety: immutable after load(); forward() may run on several threads
// at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/EmbeddingRuntime/EncoderConfiguration.hpp"
#include "Platform/EmbeddingRuntime/ModelMemory.hpp"
#include "Platform/Tensor/PackedWeights.hpp"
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
    // The most sequences one forward() takes.
    static constexpr std::size_t kWidestBatch = 64;

    // What a model of `configuration` costs in memory: every weight as it is
    // held (float32, whatever the stored type: a view of the mapped file, a
    // widened copy or the packed layout of a projection), the copies loading
    // a layer adds, and one pass of kWidestBatch sequences of every position.
    static ModelMemory::Cost memoryCost(const EncoderConfiguration& configuration);

    // Throws EmbeddingRuntimeError: TooLarge, before any tensor is read, when
    // memoryCost() passes `limitBytes`; NotFound or Corrupt when a weight is
    // missing or has the wrong shape.
    static BertEncoder load(const EncoderConfiguration& configuration, const SafeTensors& weights,
                            std::uint64_t limitBytes = ModelMemory::limit());

    const EncoderConfiguration& configuration() const { return configuration_; }

    // The last hidden states, (batch*length) x hiddenSize; the rows of a
    // sequence past its last attended position are zeros. Throws
    // EmbeddingRuntimeError(InvalidInput) when the arrays do not match
    // batch x length, the batch holds more than kWidestBatch sequences, the
    // length exceeds the positions the model has, or an id or token type is
    // out of range.
    [[nodiscard]] Tensor forward(const EncoderInput& input) const;

private:
    // The projections' weights are packed once, at load (PackedWeights).
    struct Layer {
        PackedWeights qkvWeight;  // query, key and value stacked: (3*hidden) x hidden
        Tensor qkvBias;
        PackedWeights outputWeight;
        Tensor outputBias, attentionNormGamma, attentionNormBeta;
        PackedWeights intermediateWeight;
        Tensor intermediateBias;
        PackedWeights downWeight;
        Tensor downBias, outputNormGamma, outputNormBeta;
    };

    // Where each sequence's computed rows sit in the packed activations.
    struct Packing {
        std::vector<std::size_t> offsets;  // first packed row of each sequence
        std::vector<std::size_t> extents;  // its rows: up to its last attended position
        std::vector<std::size_t> cells;    // the input cell (b*length + t) of each packed row
    };
    // A block of query rows of one sequence and head.
    struct AttentionTask {
        std::size_t sequence, head, begin, end;
    };

    void check(const EncoderInput& input) const;
    static Packing pack(const EncoderInput& input);
    std::vector<AttentionTask> attentionTasks(const Packing& packing) const;
    Tensor embed(const EncoderInput& input, const Packing& packing) const;
    Tensor attend(const Layer& layer, const Tensor& hidden, const EncoderInput& input, const Packing& packing) const;
    void runLayer(const Layer& layer, Tensor& hidden, const EncoderInput& input, const Packing& packing) const;
    Tensor unpack(Tensor hidden, const EncoderInput& input, const Packing& packing) const;

    EncoderConfiguration configuration_;
    Tensor wordEmbeddings_, positionEmbeddings_, typeEmbeddings_, embeddingNormGamma_, embeddingNormBeta_;
    std::vector<Layer> layers_;
};

}  // namespace quarn
