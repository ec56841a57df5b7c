#include "Platform/EmbeddingRuntime/BertEncoder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/EmbeddingRuntime/EmbeddingRuntimeError.hpp"
#include "Platform/EmbeddingRuntime/SafeTensors.hpp"
#include "Platform/Tensor/BufferPool.hpp"
#include "Platform/Tensor/HeadAttention.hpp"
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

// Rows of a product or a layer's tail one thread takes at a time: enough for
// sgemm's full rate, few enough that a block's intermediate activations stay
// in the core's cache.
constexpr std::size_t kRowBlock = 256;

// Query rows of one sequence and head per attention task when the batch has
// too few sequences and heads to keep every thread busy: enough that copying
// the head's keys and values for them costs little beside the products.
// With enough of them, a task takes all of its sequence's rows, and the keys
// and values are copied once.
constexpr std::size_t kAttentionRows = 128;
constexpr std::size_t kAttentionTasksPerThread = 4;

// The floats one thread's attention scratch holds for `keys` keys of `d`
// values: the keys' and values' panels (rounded up to whole panels, at most
// 32 wide) and a block of scores (at most 96 rows).
std::uint64_t attentionScratch(std::uint64_t keys, std::uint64_t d) { return 2 * (keys + 32) * (d + 32) + 128 * keys; }

}  // namespace

ModelMemory::Cost BertEncoder::memoryCost(const EncoderConfiguration& configuration) {
    const std::uint64_t h = configuration.hiddenSize, i = configuration.intermediateSize;
    const std::uint64_t positions = configuration.maxPositions, f = sizeof(float);
    const std::uint64_t embeddings = (configuration.vocabularySize + positions + configuration.typeVocabularySize + 2) * h;
    const std::uint64_t layerVectors = 3 * h + h + 2 * h + i + h + 2 * h;
    const std::uint64_t layerPacked = PackedWeights::residentBytes(3 * h, h) + PackedWeights::residentBytes(h, h) +
                                      PackedWeights::residentBytes(i, h) + PackedWeights::residentBytes(h, i);
    ModelMemory::Cost cost;
    // While a layer loads, its query, key and value (widened copies when
    // stored in 16 bits) and their stacked copy are held beside its packing.
    cost.weights = f * embeddings + configuration.layerCount * (f * layerVectors + layerPacked) + 2 * f * 3 * h * h;
    // A pass holds the hidden states, the stacked projections, the context,
    // the attended rows and the unpacked output of every row at once, and
    // each thread a block's intermediate rows and its attention scratch.
    const std::uint64_t rows = kWidestBatch * positions;
    const auto threads = static_cast<std::uint64_t>(TensorOps::computeThreads());
    cost.activations = f * (7 * rows * h + threads * (kRowBlock * i + attentionScratch(positions, configuration.headSize())));
    return cost;
}

BertEncoder BertEncoder::load(const EncoderConfiguration& configuration, const SafeTensors& weights, std::uint64_t limitBytes) {
    if (const auto refusal = ModelMemory::refusal(memoryCost(configuration), limitBytes))
        throw EmbeddingRuntimeError(Kind::TooLarge, weights.file(),
                                    "a model of hidden size " + std::to_string(configuration.hiddenSize) + ", " +
                                        std::to_string(configuration.layerCount) +
                                        (configuration.layerCount == 1 ? " layer and " : " layers and ") +
                                        std::to_string(configuration.vocabularySize) + " tokens " + *refusal);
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
            layer.qkvWeight = PackedWeights(stackRows({&q, &k, &v}));
            Tensor bias(1, 3 * h);
            for (std::size_t c = 0; c < h; ++c) {
                bias.mutableData()[c] = qb.data()[c];
                bias.mutableData()[h + c] = kb.data()[c];
                bias.mutableData()[2 * h + c] = vb.data()[c];
            }
            layer.qkvBias = std::move(bias);
        }
        layer.outputWeight = PackedWeights(read(p + "attention.output.dense.weight", {h, h}));
        layer.outputBias = read(p + "attention.output.dense.bias", {h});
        layer.attentionNormGamma = read(p + "attention.output.LayerNorm.weight", {h});
        layer.attentionNormBeta = read(p + "attention.output.LayerNorm.bias", {h});
        layer.intermediateWeight = PackedWeights(read(p + "intermediate.dense.weight", {i, h}));
        layer.intermediateBias = read(p + "intermediate.dense.bias", {i});
        layer.downWeight = PackedWeights(read(p + "output.dense.weight", {h, i}));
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
    if (input.batch > kWidestBatch)
        throw EmbeddingRuntimeError(Kind::InvalidInput, "encoder",
                                    "a batch of " + std::to_string(input.batch) + " sequences exceeds " +
                                        std::to_string(kWidestBatch));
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

BertEncoder::Packing BertEncoder::pack(const EncoderInput& input) {
    Packing packing;
    for (std::size_t b = 0; b < input.batch; ++b) {
        const std::uint8_t* mask = input.mask.data() + b * input.length;
        std::size_t extent = input.length;
        while (extent > 0 && !mask[extent - 1]) --extent;
        packing.offsets.push_back(packing.cells.size());
        packing.extents.push_back(extent);
        for (std::size_t t = 0; t < extent; ++t) packing.cells.push_back(b * input.length + t);
    }
    return packing;
}

std::vector<BertEncoder::AttentionTask> BertEncoder::attentionTasks(const Packing& packing) const {
    // Longest sequences first: their blocks cost the most, and the short ones
    // then fill in the threads' ends.
    std::vector<std::size_t> order(packing.extents.size());
    for (std::size_t b = 0; b < order.size(); ++b) order[b] = b;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return packing.extents[x] > packing.extents[y]; });
    const bool wholeSequences = order.size() * configuration_.headCount >=
                                kAttentionTasksPerThread * static_cast<std::size_t>(TensorOps::computeThreads());
    std::vector<AttentionTask> tasks;
    for (const std::size_t b : order) {
        const std::size_t keys = packing.extents[b], rows = wholeSequences ? std::max<std::size_t>(1, keys) : kAttentionRows;
        for (std::size_t begin = 0; begin < keys; begin += rows)
            for (std::size_t head = 0; head < configuration_.headCount; ++head)
                tasks.push_back({b, head, begin, std::min(keys, begin + rows)});
    }
    return tasks;
}

Tensor BertEncoder::embed(const EncoderInput& input, const Packing& packing) const {
    const std::size_t h = configuration_.hiddenSize;
    Tensor hidden = Tensor::uninitialized(packing.cells.size(), h);
    TensorOps::parallelChunks(hidden.rows(), kRowBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            const std::size_t cell = packing.cells[r];
            const float* word = wordEmbeddings_.row(static_cast<std::size_t>(input.ids[cell]));
            const float* position = positionEmbeddings_.row(cell % input.length);
            const float* type = typeEmbeddings_.row(static_cast<std::size_t>(input.tokenTypes[cell]));
            float* row = hidden.mutableRow(r);
            for (std::size_t c = 0; c < h; ++c) row[c] = word[c] + (position[c] + type[c]);
        }
        TensorOps::layerNormRows(hidden, embeddingNormGamma_, embeddingNormBeta_, configuration_.layerNormEpsilon,
                                 begin, end);
    });
    return hidden;
}

Tensor BertEncoder::attend(const Layer& layer, const Tensor& hidden, const EncoderInput& input,
                           const Packing& packing) const {
    const std::size_t h = configuration_.hiddenSize, d = configuration_.headSize();
    Tensor qkv = Tensor::uninitialized(hidden.rows(), 3 * h);
    TensorOps::parallelChunks(hidden.rows(), kRowBlock, [&](std::size_t begin, std::size_t end) {
        layer.qkvWeight.multiply({hidden.row(begin), end - begin, h, h}, layer.qkvBias, qkv.mutableRow(begin), 3 * h);
    });
    // Every packed row gets its context from the blocks of its sequence.
    Tensor context = Tensor::uninitialized(hidden.rows(), h);
    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    const std::vector<AttentionTask> tasks = attentionTasks(packing);
    TensorOps::parallelChunks(tasks.size(), 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t n = first; n < last; ++n) {
            const AttentionTask& task = tasks[n];
            const std::size_t keys = packing.extents[task.sequence], rows = task.end - task.begin;
            const float* base = qkv.row(packing.offsets[task.sequence]);
            HeadAttention::attend({base + task.begin * 3 * h + task.head * d, rows, d, 3 * h},
                                  {base + h + task.head * d, keys, d, 3 * h}, {base + 2 * h + task.head * d, keys, d, 3 * h},
                                  {input.mask.data() + task.sequence * input.length, keys}, scale,
                                  context.mutableRow(packing.offsets[task.sequence] + task.begin) + task.head * d, h);
        }
    });
    return context;
}

void BertEncoder::runLayer(const Layer& layer, Tensor& hidden, const EncoderInput& input, const Packing& packing) const {
    const Tensor context = attend(layer, hidden, input, packing);
    const std::size_t h = configuration_.hiddenSize, i = configuration_.intermediateSize;
    const float eps = configuration_.layerNormEpsilon;
    Tensor attended = Tensor::uninitialized(hidden.rows(), h);
    // The rest of the layer goes row by row: each block's output projection,
    // residual sums, layer norms and feed-forward run on one thread, and the
    // block's result replaces its rows of `hidden`.
    TensorOps::parallelChunks(hidden.rows(), kRowBlock, [&](std::size_t begin, std::size_t end) {
        const std::size_t rows = end - begin;
        layer.outputWeight.multiply({context.row(begin), rows, h, h}, layer.outputBias, attended.mutableRow(begin), h,
                                    hidden.row(begin), h);
        TensorOps::layerNormRows(attended, layer.attentionNormGamma, layer.attentionNormBeta, eps, begin, end);
        Tensor intermediate = Tensor::uninitialized(rows, i);
        layer.intermediateWeight.multiply({attended.row(begin), rows, h, h}, layer.intermediateBias, intermediate.mutableData(), i);
        TensorOps::geluRows(intermediate, 0, rows);
        layer.downWeight.multiply({intermediate.data(), rows, i, i}, layer.downBias, hidden.mutableRow(begin), h,
                                  attended.row(begin), h);
        TensorOps::layerNormRows(hidden, layer.outputNormGamma, layer.outputNormBeta, eps, begin, end);
    });
}

Tensor BertEncoder::unpack(Tensor hidden, const EncoderInput& input, const Packing& packing) const {
    if (hidden.rows() == input.batch * input.length) return hidden;  // nothing was left out
    Tensor out(input.batch * input.length, configuration_.hiddenSize);
    const std::size_t bytes = configuration_.hiddenSize * sizeof(float);
    TensorOps::parallelChunks(hidden.rows(), kRowBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) std::memcpy(out.mutableRow(packing.cells[r]), hidden.row(r), bytes);
    });
    return out;
}

Tensor BertEncoder::forward(const EncoderInput& input) const {
    check(input);
    if (input.batch == 0 || input.length == 0) return Tensor(0, configuration_.hiddenSize);
    const BufferPool::WorkingSet workingSet;
    const Packing packing = pack(input);
    Tensor hidden = embed(input, packing);
    for (const Layer& layer : layers_) runLayer(layer, hidden, input, packing);
    return unpack(std::move(hidden), input, packing);
}

}  // namespace quarn
