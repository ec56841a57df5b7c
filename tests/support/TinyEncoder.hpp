// TinyEncoder: a small BERT encoder with random weights, for tests. It writes
// itself in the real formats (config.json, model.safetensors) and computes
// its own output with a straightforward double-precision reference of the
// forward pass, one unpadded sequence at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quarn::test {

struct TensorData {
    std::vector<std::size_t> shape;
    std::vector<float> values;
};

enum class StoredType { F32, F16, BF16 };

// Writes `tensors` as a safetensors file, every tensor in `type`; a tensor
// without values holds zeros, left as a hole of a sparse file (no disk).
void writeSafeTensors(const std::filesystem::path& file, const std::map<std::string, TensorData>& tensors,
                      StoredType type = StoredType::F32);

// The raw 2-byte encodings the writer uses (round to nearest even).
std::uint16_t floatToHalf(float value);
std::uint16_t floatToBFloat16(float value);

struct TinyEncoder {
    std::size_t vocabularySize = 0;
    std::size_t hiddenSize = 16;
    std::size_t layerCount = 2;
    std::size_t headCount = 2;
    std::size_t intermediateSize = 32;
    std::size_t maxPositions = 512;
    double layerNormEpsilon = 1e-12;
    std::map<std::string, TensorData> weights;

    // Random weights for `vocabularySize` ids; the same seed gives the same model.
    static TinyEncoder random(std::size_t vocabularySize, unsigned seed);
    // Random weights for the sizes `sizes` gives (its weights are replaced).
    static TinyEncoder random(TinyEncoder sizes, unsigned seed);
    // Every weight of those sizes without values: written as zeros in holes,
    // so that a model of any size costs no disk (no reference output).
    static TinyEncoder holes(TinyEncoder sizes);

    std::string configJSON() const;

    // config.json and model.safetensors into `folder`.
    void write(const std::filesystem::path& folder, StoredType type = StoredType::F32) const;

    // The last hidden states of `ids` (one unpadded sequence), length x hidden.
    std::vector<std::vector<double>> referenceHidden(const std::vector<std::int32_t>& ids) const;

    // The mean of referenceHidden over all positions, scaled to unit length.
    std::vector<double> referenceEmbedding(const std::vector<std::int32_t>& ids) const;
};

}  // namespace quarn::test
