/*
 * Runs embedding rows through a stack of transformer layers and returns the scores of the next
 * token. The weights stay constant after load(); all that changes lives in a Session, whose
 * buffers makeSession() allocates up front. run() cuts its input into chunks and sends each
 * through every layer, while step() feeds one token through the same path. Each call continues at
 * the session's position, so input must arrive in order, and the returned span points into the
 * session, where the next run overwrites it.
 */
#include "Platform/VisionLanguage/TextDecoder.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>

#include "Platform/Tensor/TensorOps.hpp"
#include "Platform/VisionLanguage/VisionLanguageError.hpp"
#include "Platform/VisionLanguage/VisionLanguageWeights.hpp"

namespace quarn {
namespace {

using Part = VisionLanguageWeights::Part;
namespace Kernels = VisionLanguageKernels;

}  // namespace

TextDecoder TextDecoder::load(const TextConfiguration& configuration, const VisionLanguageWeights& weights) {
    const TextConfiguration& c = configuration;
    // Matrices are output rows by input columns. Keys and values may have fewer heads than
    // queries: 9 heads of 64 make q = 576, while 3 key-value heads make kv = 192.
    const std::size_t h = c.hiddenSize, q = c.headCount * c.headSize, kv = c.keyValueHeadCount * c.headSize, m = c.intermediateSize;
    auto read = [&](const std::string& name, std::vector<std::size_t> shape) { return weights.load(Part::Text, name, shape); };
    auto matrix = [&](const std::string& name, std::size_t rows, std::size_t cols) { return weights.matrix(Part::Text, name, rows, cols); };
    TextDecoder decoder;
    decoder.configuration_ = configuration;
    // One row per token. With tied embeddings the same matrix also serves as the output head.
    decoder.embeddings_ = matrix("embed_tokens.weight", c.vocabularySize, h);
    for (std::size_t n = 0; n < c.layerCount; ++n) {
        const std::string p = "layers." + std::to_string(n) + ".";
        Layer layer;
        layer.inputNorm = read(p + "input_layernorm.weight", {h});
        layer.qWeight = matrix(p + "self_attn.q_proj.weight", q, h);
        layer.kWeight = matrix(p + "self_attn.k_proj.weight", kv, h);
        layer.vWeight = matrix(p + "self_attn.v_proj.weight", kv, h);
        layer.oWeight = matrix(p + "self_attn.o_proj.weight", h, q);
        layer.postNorm = read(p + "post_attention_layernorm.weight", {h});
        layer.gateWeight = matrix(p + "mlp.gate_proj.weight", m, h);
        layer.upWeight = matrix(p + "mlp.up_proj.weight", m, h);
        layer.downWeight = matrix(p + "mlp.down_proj.weight", h, m);
        decoder.layers_.push_back(std::move(layer));
    }
    decoder.finalNorm_ = read("norm.weight", {h});
    // When the embeddings are tied head_ stays empty, which is how run() knows to use them
    // instead.
    if (!c.tieWordEmbeddings) {
        decoder.head_ = weights.head(c.vocabularySize, h);
        if (!decoder.head_)
            throw VisionLanguageError(VisionLanguageError::Kind::NotFound, "weights",
                                      "no output head (lm_head.weight) and the embeddings are not tied");
    }
    return decoder;
}

std::uint64_t TextDecoder::sessionBytes(const TextConfiguration& c, std::size_t capacity, std::size_t chunkRows) {
    // 64-bit operands keep the products from overflowing on a narrower size_t. The cache usually
    // dominates: 30 layers, 8192 positions and kv = 192 take 30 * 8192 * 192 * 2 = 94371840
    // floats, or 360 MiB. Any buffer added to makeSession() must be counted here as well.
    const std::uint64_t rows = std::min(chunkRows, capacity), positions = capacity;
    const std::uint64_t kv = c.keyValueHeadCount * c.headSize, q = c.headCount * c.headSize;
    // As makeSession() sizes them: each layer's keys and values, the rotary
    // table, a chunk's activations and scores, the logits and one token.
    return sizeof(float) * (c.layerCount * positions * kv * 2 + positions * (c.headSize / 2) * 2 +
                            rows * (3 * c.hiddenSize + 2 * q + 2 * c.intermediateSize) + c.headCount * rows * positions +
                            c.vocabularySize + c.hiddenSize);
}

TextDecoder::Session TextDecoder::makeSession(std::size_t capacity, std::size_t chunkRows) const {
    const TextConfiguration& c = configuration_;
    // A session shorter than a chunk can never hold a full one, so its buffers shrink to its
    // capacity.
    const std::size_t rows = std::min(chunkRows, capacity), kv = c.keyValueHeadCount * c.headSize, q = c.headCount * c.headSize;
    Session s;
    s.capacity_ = capacity;
    s.chunkRows_ = rows;
    for (std::size_t n = 0; n < c.layerCount; ++n) {
        // Allocated at full capacity, so that layers write new rows in place and earlier ones
        // never move.
        s.keys_.emplace_back(capacity, kv);
        s.values_.emplace_back(capacity, kv);
    }
    s.rotary_ = Kernels::RotaryTable::make(capacity, c.headSize, c.ropeTheta);
    s.hidden_ = Tensor(rows, c.hiddenSize);
    s.normed_ = Tensor(rows, c.hiddenSize);
    s.queries_ = Tensor(rows, q);
    s.context_ = Tensor(rows, q);
    s.projected_ = Tensor(rows, c.hiddenSize);
    s.gate_ = Tensor(rows, c.intermediateSize);
    s.up_ = Tensor(rows, c.intermediateSize);
    // A score for each head, each row of the chunk and each position the session can hold, enough
    // for the last chunk of a full session.
    s.scores_ = Tensor(1, c.headCount * rows * capacity);
    s.logits_ = Tensor(1, c.vocabularySize);
    // Kept apart from hidden_ because run() copies its input there with memcpy, whose ranges must
    // not overlap.
    s.token_ = Tensor(1, c.hiddenSize);
    return s;
}

// Requires: `out` has room for ids.size() * hiddenSize floats, and every id lies within the
// vocabulary.
void TextDecoder::embed(std::span<const std::int32_t> ids, float* out) const {
    const std::size_t h = configuration_.hiddenSize;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        assert(ids[i] >= 0 && static_cast<std::size_t>(ids[i]) < configuration_.vocabularySize);
        embeddings_.copyRow(static_cast<std::size_t>(ids[i]), out + i * h);
    }
}

// Runs one layer on the chunk in s.hidden_, in place: attention, then the gated feed-forward
// block. Each half normalises into normed_ and adds its result back to hidden_, which therefore
// still holds the unnormalised input when the sum is made.
void TextDecoder::runLayer(std::size_t index, std::size_t rows, Session& s) const {
    const TextConfiguration& c = configuration_;
    const Layer& layer = layers_[index];
    const std::size_t h = c.hiddenSize, q = c.headCount * c.headSize, kv = c.keyValueHeadCount * c.headSize, at = s.position_;
    float* hidden = s.hidden_.mutableData();
    float* normed = s.normed_.mutableData();
    // New keys and values are projected straight into the cache: at position 100, a chunk of 8
    // rows fills rows 100 to 107.
    float* keys = s.keys_[index].mutableRow(at);
    float* values = s.values_[index].mutableRow(at);

    Kernels::rmsNorm(hidden, rows, h, layer.inputNorm, c.rmsNormEpsilon, normed);
    Kernels::projectAll(normed, rows, h,
                        {{layer.qWeight, nullptr, s.queries_.mutableData(), q}, {layer.kWeight, nullptr, keys, kv},
                         {layer.vWeight, nullptr, values, kv}});
    // Rotated by absolute position, starting at `at`. The keys are stored rotated, so later chunks
    // use them as they are; rotating them again would give them wrong positions. The values are
    // not rotated.
    Kernels::rotate(s.queries_.mutableData(), rows, q, c.headCount, at, s.rotary_);
    Kernels::rotate(keys, rows, kv, c.keyValueHeadCount, at, s.rotary_);
    // Queries cover this chunk only, but keys and values are read from row 0 of the cache: at
    // position 100, 8 queries meet 108 positions.
    const Kernels::AttentionShape shape{rows, at + rows, at, true, c.headCount, c.keyValueHeadCount, c.headSize};
    Kernels::attend(s.queries_.data(), q, s.keys_[index].data(), s.values_[index].data(), kv, s.context_.mutableData(), q, shape,
                    s.scores_.mutableData());
    Kernels::project(s.context_.data(), rows, q, layer.oWeight, nullptr, s.projected_.mutableData(), h);
    for (std::size_t i = 0; i < rows * h; ++i) hidden[i] += s.projected_.data()[i];

    Kernels::rmsNorm(hidden, rows, h, layer.postNorm, c.rmsNormEpsilon, normed);
    Kernels::projectAll(normed, rows, h,
                        {{layer.gateWeight, nullptr, s.gate_.mutableData(), c.intermediateSize},
                         {layer.upWeight, nullptr, s.up_.mutableData(), c.intermediateSize}});
    // The gated product replaces the contents of gate_, which is why the projection down reads
    // from there.
    Kernels::swiGlu(s.gate_.mutableData(), s.up_.data(), rows * c.intermediateSize);
    Kernels::project(s.gate_.data(), rows, c.intermediateSize, layer.downWeight, nullptr, s.projected_.mutableData(), h);
    for (std::size_t i = 0; i < rows * h; ++i) hidden[i] += s.projected_.data()[i];
}

void TextDecoder::runChunk(std::size_t rows, Session& s) const {
    for (std::size_t n = 0; n < layers_.size(); ++n) runLayer(n, rows, s);
    // Advances only after the last layer, since every layer uses the position as its first cache
    // row; moving it earlier would put later layers' keys in the wrong rows.
    s.position_ += rows;
}

std::span<const float> TextDecoder::run(const float* embeddings, std::size_t rows, Session& s) const {
    // At least one row is needed because the result comes from row last - 1. The cache neither
    // grows nor drops old rows, so the input must fit in what is left.
    assert(rows >= 1 && s.position_ + rows <= s.capacity_);
    const std::size_t h = configuration_.hiddenSize;
    // Outlives the loop to locate the final row: 300 rows in chunks of 128 run as 128, 128 and 44,
    // and the result is read from row 43.
    std::size_t last = 0;
    for (std::size_t done = 0; done < rows; done += last) {
        last = std::min(s.chunkRows_, rows - done);
        std::memcpy(s.hidden_.mutableData(), embeddings + done * h, last * h * sizeof(float));
        runChunk(last, s);
    }
    // normed_ is free once the layers are done and serves as scratch. Only the last row is
    // normalised and projected, which spares a vocabulary-wide product for every other prompt row.
    float* final = s.normed_.mutableData();
    Kernels::rmsNorm(s.hidden_.row(last - 1), 1, h, finalNorm_, configuration_.rmsNormEpsilon, final);
    // Each score is the product of the final row with one token's row in the head or embedding
    // matrix.
    Kernels::project(final, 1, h, head_ ? *head_ : embeddings_, nullptr, s.logits_.mutableData(), configuration_.vocabularySize);
    return {s.logits_.data(), configuration_.vocabularySize};
}

std::span<const float> TextDecoder::step(std::int32_t token, Session& s) const {
    assert(token >= 0 && static_cast<std::size_t>(token) < configuration_.vocabularySize);
    // Goes through the session's own row, so a step allocates no embedding buffer here.
    embeddings_.copyRow(static_cast<std::size_t>(token), s.token_.mutableData());
    return run(s.token_.data(), 1, s);
}

}  // namespace quarn
