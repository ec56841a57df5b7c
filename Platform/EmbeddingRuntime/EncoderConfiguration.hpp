// EncoderConfiguration: the shape of a BERT encoder as its model folder's
// config.json describes it.
//
// Only what this runtime can run is accepted: model_type "bert" (absolute
// positions counted from 0, token-type embeddings, layer norm after each
// residual sum) with the "gelu" activation.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace quarn {

struct EncoderConfiguration {
    std::string modelType;
    std::size_t vocabularySize = 0;
    std::size_t hiddenSize = 0;
    std::size_t layerCount = 0;
    std::size_t headCount = 0;
    std::size_t intermediateSize = 0;
    std::size_t maxPositions = 0;
    std::size_t typeVocabularySize = 2;
    float layerNormEpsilon = 1e-12f;
    std::string activation = "gelu";

    // Reads config.json. Throws EmbeddingRuntimeError: NotFound when it is
    // missing, Corrupt when it is no JSON object or a size is missing, not a
    // positive integer or inconsistent (hidden size not a multiple of the head
    // count), Unsupported for another model type, activation or position
    // embedding type.
    static EncoderConfiguration read(const std::filesystem::path& file);

    std::size_t headSize() const { return hiddenSize / headCount; }
};

}  // namespace quarn
