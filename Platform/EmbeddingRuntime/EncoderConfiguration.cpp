/*
 * Reads a model's config.json into a checked struct. Support is decided before any size is read,
 * so a file for another kind of model is reported as Unsupported even if it lacks BERT's sizes.
 * The sizes then go through one shared range check, and the rule that ties two of them together
 * comes last.
 */
#include "Platform/EmbeddingRuntime/EncoderConfiguration.hpp"

#include "Platform/EmbeddingRuntime/EmbeddingRuntimeError.hpp"
#include "Platform/Json/JsonDocument.hpp"

namespace quarn {
namespace {

using Kind = EmbeddingRuntimeError::Kind;

constexpr std::size_t kMaxConfigBytes = 1 << 20;
// Far above any encoder this runtime is meant for; keeps a hostile file from
// asking for absurd allocations.
constexpr std::int64_t kMaxDimension = 1 << 24;

// Accepts 1 to 16777216. A missing key, zero or a larger value throws Corrupt, so callers may
// divide by the result.
std::size_t positive(JsonDocument::Element root, const char* key, const std::string& context) {
    auto value = JsonDocument::integer(root, key);
    if (!value || *value <= 0 || *value > kMaxDimension)
        throw EmbeddingRuntimeError(Kind::Corrupt, context, std::string("\"") + key + "\" is not a positive integer");
    return static_cast<std::size_t>(*value);
}

}  // namespace

EncoderConfiguration EncoderConfiguration::read(const std::filesystem::path& file) {
    const std::string context = file.string();
    // Tested before parsing so that an absent file, or a directory of that name, gives NotFound
    // rather than Corrupt.
    if (!std::filesystem::is_regular_file(file)) throw EmbeddingRuntimeError(Kind::NotFound, context, "no such file");
    JsonDocument document = [&] {
        try {
            return JsonDocument::read(file, kMaxConfigBytes);
        } catch (const JsonError& error) {
            throw EmbeddingRuntimeError(Kind::Corrupt, context, error.what());
        }
    }();
    const auto root = document.root();
    if (!root.is_object()) throw EmbeddingRuntimeError(Kind::Corrupt, context, "not a JSON object");

    EncoderConfiguration config;
    config.modelType = JsonDocument::string(root, "model_type").value_or("");
    if (config.modelType != "bert")
        throw EmbeddingRuntimeError(Kind::Unsupported, context, "model type \"" + config.modelType + "\" is not supported");
    // Only a stated, different value is refused; a file without the key passes.
    if (auto position = JsonDocument::string(root, "position_embedding_type"); position && *position != "absolute")
        throw EmbeddingRuntimeError(Kind::Unsupported, context, "position embedding \"" + *position + "\" is not supported");
    config.activation = JsonDocument::string(root, "hidden_act").value_or("gelu");
    if (config.activation != "gelu")
        throw EmbeddingRuntimeError(Kind::Unsupported, context, "activation \"" + config.activation + "\" is not supported");

    config.vocabularySize = positive(root, "vocab_size", context);
    config.hiddenSize = positive(root, "hidden_size", context);
    config.layerCount = positive(root, "num_hidden_layers", context);
    config.headCount = positive(root, "num_attention_heads", context);
    config.intermediateSize = positive(root, "intermediate_size", context);
    config.maxPositions = positive(root, "max_position_embeddings", context);
    // Without the key the default of 2 stays, but a bad value still throws.
    if (JsonDocument::member(root, "type_vocab_size")) config.typeVocabularySize = positive(root, "type_vocab_size", context);
    if (auto eps = JsonDocument::number(root, "layer_norm_eps")) {
        // Written as a negation so that NaN, which fails both comparisons, is refused too.
        if (!(*eps > 0 && *eps < 1)) throw EmbeddingRuntimeError(Kind::Corrupt, context, "\"layer_norm_eps\" is out of range");
        config.layerNormEpsilon = static_cast<float>(*eps);
    }
    // headSize() relies on this: 384 over 12 heads gives 32 each, while 384 over 10 leaves 4 and
    // is refused.
    if (config.hiddenSize % config.headCount != 0)
        throw EmbeddingRuntimeError(Kind::Corrupt, context, "hidden size is not a multiple of the head count");
    return config;
}

}  // namespace quarn
