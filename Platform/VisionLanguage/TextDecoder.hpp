// TextDecoder: the Llama-style language model of an Idefics3-family model,
// on the CPU, with a key-value cache.
//
// Per layer: RMSNorm, grouped-query self-attention (query, key and value
// projections without bias, rotary position embeddings on queries and keys,
// a causal mask over the cache), output projection, residual sum; RMSNorm,
// SwiGLU MLP (silu(gate) * up, then down), residual sum. Then the final
// RMSNorm and the output head, which is the token embedding matrix itself
// when the configuration ties them.
//
// Invariants of a Session:
//   1. Its buffers (cache, rotary table, activations, logits) are sized once,
//      when it is made, for `capacity` positions and chunks of at most
//      `chunkRows` rows; running a chunk or a step allocates nothing.
//   2. Positions fill in order: each run continues where the last one ended.
//
// Thread safety: the decoder is immutable after load() and may serve several
// sessions at once; a session is used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Tensor/Tensor.hpp"
#include "Platform/VisionLanguage/VisionLanguageConfiguration.hpp"
#include "Platform/VisionLanguage/VisionLanguageKernels.hpp"
#include "Platform/VisionLanguage/WeightMatrix.hpp"

namespace quarn {

class VisionLanguageWeights;

class TextDecoder {
public:
    // Reads and shape-checks every weight. Throws VisionLanguageError
    // (NotFound, Corrupt, Unsupported), NotFound also when the head is
    // neither tied nor stored.
    static TextDecoder load(const TextConfiguration& configuration, const VisionLanguageWeights& weights);

    const TextConfiguration& configuration() const { return configuration_; }

    class Session {
    public:
        std::size_t position() const { return position_; }
        std::size_t capacity() const { return capacity_; }

    private:
        friend class TextDecoder;
        std::size_t capacity_ = 0, chunkRows_ = 0, position_ = 0;
        std::vector<Tensor> keys_, values_;  // per layer: capacity x (kv heads * head size)
        VisionLanguageKernels::RotaryTable rotary_;
        Tensor hidden_, normed_, queries_, context_, projected_, gate_, up_, scores_, logits_;
        Tensor token_;  // the embedding of step()'s token
    };

    // A session for up to `capacity` positions, run in chunks of at most
    // `chunkRows` rows. Requires: capacity >= 1, chunkRows >= 1.
    [[nodiscard]] Session makeSession(std::size_t capacity, std::size_t chunkRows) const;

    // The bytes the buffers of such a session of `configuration` take.
    static std::uint64_t sessionBytes(const TextConfiguration& configuration, std::size_t capacity, std::size_t chunkRows);

    // The embedding rows of `ids` into `out` (ids.size() x hidden).
    // Requires: every id < vocabulary.
    void embed(std::span<const std::int32_t> ids, float* out) const;

    // Runs `rows` input embeddings (hidden floats each) at the session's next
    // positions, chunkRows at a time, and returns the logits after the last
    // one (valid until the session runs again).
    // Requires: position() + rows <= capacity(), rows >= 1.
    std::span<const float> run(const float* embeddings, std::size_t rows, Session& session) const;

    // run() of the embedding of one token.
    std::span<const float> step(std::int32_t token, Session& session) const;

private:
    struct Layer {
        Tensor inputNorm, postNorm;
        WeightMatrix qWeight, kWeight, vWeight, oWeight, gateWeight, upWeight, downWeight;
    };

    void runChunk(std::size_t rows, Session& session) const;
    void runLayer(std::size_t index, std::size_t rows, Session& session) const;

    TextConfiguration configuration_;
    WeightMatrix embeddings_;
    Tensor finalNorm_;
    std::optional<WeightMatrix> head_;  // empty when tied to embeddings_
    std::vector<Layer> layers_;
};

}  // namespace quarn
