/*
 * Builds the configuration of a model from the JSON files in its folder and refuses, with a
 * VisionLanguageError, what is malformed or not supported. read() takes the vision and text
 * sections from config.json first, because the tile size and image token count found there are
 * what the processor files are checked against. ConfigFile wraps each file, so that a failed
 * look-up reports the path and the field. Corrupt marks values that are missing, malformed or
 * contradictory, Unsupported marks recognised settings the runtime does not handle, and NotFound
 * marks a missing required file.
 */
#include "Platform/VisionLanguage/VisionLanguageConfiguration.hpp"

#include <cmath>
#include <optional>

#include "Platform/Json/JsonDocument.hpp"
#include "Platform/VisionLanguage/VisionLanguageError.hpp"

namespace quarn {
namespace {

using Kind = VisionLanguageError::Kind;
using Element = JsonDocument::Element;

// 4 * 2^20 = 4194304 bytes, the limit given to JsonDocument::read() for each file.
constexpr std::size_t kMaxConfigBytes = 4u << 20;
// Far above any model this runtime is meant for; keeps a hostile file from
// asking for absurd allocations.
constexpr std::int64_t kMaxDimension = 1 << 20;

// One configuration file: its root object, and look-ups that name the
// missing or malformed field in their error.
class ConfigFile {
public:
    // A missing optional file leaves the object empty, with exists() false. An optional file that
    // is present must still parse, or the constructor throws.
    ConfigFile(const std::filesystem::path& file, bool required) : context_(file.string()) {
        if (!std::filesystem::is_regular_file(file)) {
            if (required) throw VisionLanguageError(Kind::NotFound, context_, "no such file");
            return;
        }
        try {
            document_ = JsonDocument::read(file, kMaxConfigBytes);
        } catch (const JsonError& error) {
            // Rethrown as the module's own error type, so callers of read() need not handle
            // JsonError separately.
            throw VisionLanguageError(Kind::Corrupt, context_, error.what());
        }
        // The look-ups below go by key, so a root that is a list or a single value is refused at
        // once.
        if (!document_->root().is_object()) throw VisionLanguageError(Kind::Corrupt, context_, "not a JSON object");
    }

    bool exists() const { return document_.has_value(); }
    // Requires exists(). The element points into the parsed document, so it must not outlive this
    // ConfigFile.
    Element root() const { return document_->root(); }

    Element object(Element parent, const char* key) const {
        auto value = JsonDocument::member(parent, key);
        if (!value || !value->is_object()) fail(key, "is missing or not an object");
        return *value;
    }

    // A null counts as missing, and either takes the fallback if there is one. The fallback is
    // returned without the range check, so callers must pass a usable value.
    std::size_t size(Element parent, const char* key, std::optional<std::int64_t> fallback = std::nullopt) const {
        auto present = JsonDocument::member(parent, key);
        if (!present || present->is_null()) {
            if (!fallback) fail(key, "is missing");
            return static_cast<std::size_t>(*fallback);
        }
        auto value = JsonDocument::integer(parent, key);
        // Accepts 1 to 1048576. The test comes before the cast because a negative number would
        // turn into a huge size_t, and it lets callers divide by the result.
        if (!value || *value <= 0 || *value > kMaxDimension) fail(key, "is not a positive integer");
        return static_cast<std::size_t>(*value);
    }

    // Only an absent key takes the fallback; a null does not count as absent here, unlike in
    // size(). Both bounds are inclusive.
    double number(Element parent, const char* key, double fallback, double low, double high) const {
        if (!JsonDocument::member(parent, key)) return fallback;
        auto value = JsonDocument::number(parent, key);
        // Written as a negated range so that a NaN, for which each comparison is false, is refused
        // too.
        if (!value || !(*value >= low && *value <= high)) fail(key, "is not a number in range");
        return *value;
    }

    std::string text(Element parent, const char* key, const std::string& fallback) const {
        if (!JsonDocument::member(parent, key)) return fallback;
        auto value = JsonDocument::string(parent, key);
        if (!value) fail(key, "is not a text");
        return *value;
    }

    // A list of ids, or a single id.
    std::vector<std::int32_t> ids(Element parent, const char* key) const {
        // Both forms end up as a list: 2 gives {2} and [2, 7] gives {2, 7}. A missing or null key
        // gives an empty list, not an error.
        auto value = JsonDocument::member(parent, key);
        std::vector<std::int32_t> ids;
        if (!value || value->is_null()) return ids;
        auto take = [&](Element item) {
            std::int64_t id = 0;
            // get() returns an error code and fills `id` only on success, so it has to be tested
            // first. The upper bound keeps the cast to 32 bits exact.
            if (item.get_int64().get(id) || id < 0 || id > INT32_MAX) fail(key, "is not a token id or a list of them");
            ids.push_back(static_cast<std::int32_t>(id));
        };
        if (value->is_array())
            for (auto item : value->get_array()) take(item);
        else
            take(*value);
        return ids;
    }

    std::array<float, 3> triple(Element parent, const char* key, std::array<float, 3> fallback) const {
        auto value = JsonDocument::member(parent, key);
        if (!value) return fallback;
        std::array<float, 3> out{};
        simdjson::dom::array list;
        // The length is checked before the loop, which keeps out[i++] within the three elements.
        if (value->get_array().get(list) || list.size() != 3) fail(key, "is not a list of three numbers");
        std::size_t i = 0;
        for (auto item : list) {
            double v = 0;
            if (item.get_double().get(v) || !std::isfinite(v)) fail(key, "is not a list of three numbers");
            out[i++] = static_cast<float>(v);
        }
        return out;
    }

    // Never returns, which is why the look-ups can dereference their optional right after the
    // check. A message reads like: "hidden_size" is missing.
    [[noreturn]] void fail(const char* key, const char* problem, Kind kind = Kind::Corrupt) const {
        throw VisionLanguageError(kind, context_, std::string("\"") + key + "\" " + problem);
    }
    [[noreturn]] void fail(const std::string& detail, Kind kind) const { throw VisionLanguageError(kind, context_, detail); }

private:
    std::string context_;
    // Empty only when an optional file is absent.
    std::optional<JsonDocument> document_;
};

VisionConfiguration readVision(const ConfigFile& file, Element root) {
    const Element v = file.object(root, "vision_config");
    VisionConfiguration c;
    // A section that names no type is taken as the supported one; a different name is refused,
    // since its layers could be built differently.
    if (const auto type = file.text(v, "model_type", "idefics3_vision"); type != "idefics3_vision" && type != "smolvlm_vision")
        file.fail("vision model type \"" + type + "\" is not supported", Kind::Unsupported);
    c.hiddenSize = file.size(v, "hidden_size");
    c.layerCount = file.size(v, "num_hidden_layers");
    c.headCount = file.size(v, "num_attention_heads");
    c.intermediateSize = file.size(v, "intermediate_size");
    c.patchSize = file.size(v, "patch_size");
    c.imageSize = file.size(v, "image_size");
    c.channels = file.size(v, "num_channels", 3);
    c.layerNormEpsilon = static_cast<float>(file.number(v, "layer_norm_eps", 1e-6, 1e-12, 0.1));
    const auto activation = file.text(v, "hidden_act", "gelu_pytorch_tanh");
    if (activation != "gelu_pytorch_tanh" && activation != "gelu")
        file.fail("vision activation \"" + activation + "\" is not supported", Kind::Unsupported);
    c.tanhGelu = activation == "gelu_pytorch_tanh";
    // Each head gets an equal slice of the hidden values, for example 768 / 12 = 64.
    if (c.hiddenSize % c.headCount != 0) file.fail("vision_config.hidden_size is not a multiple of its head count", Kind::Corrupt);
    // A remainder would leave pixels that belong to no patch. For example, 512 / 16 gives 32
    // patches per side, 1024 in all.
    if (c.imageSize % c.patchSize != 0) file.fail("vision_config.image_size is not a multiple of its patch size", Kind::Corrupt);
    return c;
}

TextConfiguration readText(const ConfigFile& file, Element root) {
    const Element t = file.object(root, "text_config");
    TextConfiguration c;
    if (const auto type = file.text(t, "model_type", "llama"); type != "llama")
        file.fail("text model type \"" + type + "\" is not supported", Kind::Unsupported);
    if (const auto activation = file.text(t, "hidden_act", "silu"); activation != "silu")
        file.fail("text activation \"" + activation + "\" is not supported", Kind::Unsupported);
    // An explicit null means no scaling and is accepted like an absent key.
    if (auto scaling = JsonDocument::member(t, "rope_scaling"); scaling && !scaling->is_null())
        file.fail("rotary scaling (rope_scaling) is not supported", Kind::Unsupported);
    c.hiddenSize = file.size(t, "hidden_size");
    c.layerCount = file.size(t, "num_hidden_layers");
    c.headCount = file.size(t, "num_attention_heads");
    // Without the key, each query head has its own key and value head. This and the next fallback
    // use headCount, so it must be read before them.
    c.keyValueHeadCount = file.size(t, "num_key_value_heads", static_cast<std::int64_t>(c.headCount));
    // The head size may be stated on its own and need not equal hiddenSize / headCount, so that
    // division is only the fallback, for example 576 / 9 = 64.
    c.headSize = file.size(t, "head_dim", static_cast<std::int64_t>(c.hiddenSize / c.headCount));
    c.intermediateSize = file.size(t, "intermediate_size");
    c.vocabularySize = file.size(t, "vocab_size");
    c.maxPositions = file.size(t, "max_position_embeddings", 8192);
    c.rmsNormEpsilon = static_cast<float>(file.number(t, "rms_norm_eps", 1e-6, 1e-12, 0.1));
    c.ropeTheta = file.number(t, "rope_theta", 10000, 1, 1e12);
    // The top-level setting wins over the one in text_config. When neither is given the head
    // counts as untied, and the decoder then needs a stored head.
    c.tieWordEmbeddings = JsonDocument::boolean(root, "tie_word_embeddings")
                              .value_or(JsonDocument::boolean(t, "tie_word_embeddings").value_or(false));
    // Each key-value head serves an equal group of query heads: 9 heads with 3 key-value heads
    // make groups of 3.
    if (c.headCount % c.keyValueHeadCount != 0)
        file.fail("text_config.num_attention_heads is not a multiple of num_key_value_heads", Kind::Corrupt);
    // Rotary embeddings turn values in pairs, so an odd size would leave one without a partner.
    if (c.headSize % 2 != 0) file.fail("text_config's head size is odd", Kind::Corrupt);
    return c;
}

// The file's number is cast straight to the enum, so the values of Resampling must keep the file's
// numbering, 0 to 5.
Resampling resamplingOf(const ConfigFile& file, Element root) {
    if (!JsonDocument::member(root, "resample")) return Resampling::Lanczos;
    auto value = JsonDocument::integer(root, "resample");
    if (!value || *value < 0 || *value > 5) file.fail("resample", "is not a known resampling filter", Kind::Unsupported);
    return static_cast<Resampling>(*value);
}

// The edge the picture is first resized to: the processors resize the
// longest edge to size.longest_edge, 4 x 364 when there is no size.
std::size_t longestEdgeOf(const ConfigFile& file, Element root) {
    constexpr std::int64_t kDefaultLongestEdge = 4 * 364;
    // A result of 0 stands for no first resize. It cannot be confused with a stated edge, because
    // size() refuses 0.
    if (!JsonDocument::boolean(root, "do_resize").value_or(true)) return 0;
    auto size = JsonDocument::member(root, "size");
    if (!size || size->is_null()) return kDefaultLongestEdge;
    if (!size->is_object() || !JsonDocument::member(*size, "longest_edge"))
        file.fail("size", "names no longest_edge (a fixed height and width is not supported)", Kind::Unsupported);
    return file.size(*size, "longest_edge");
}

// A processor file may state the image sequence length; it must be the one
// the model makes.
void checkSequenceLength(const ConfigFile& file, std::size_t tokens) {
    // exists() has to come first, as root() needs a parsed document. A file that does not state
    // the length passes.
    if (file.exists() && JsonDocument::member(file.root(), "image_seq_len") && file.size(file.root(), "image_seq_len") != tokens)
        file.fail("image_seq_len", "differs from the image tokens the connector makes");
}

ImageProcessing readProcessing(const std::filesystem::path& folder, const VisionConfiguration& vision, std::size_t tokens) {
    const ConfigFile file(folder / "preprocessor_config.json", true);
    const Element root = file.root();
    ImageProcessing p;
    auto edge = JsonDocument::member(root, "max_image_size");
    // Without an object here, the tile size is taken from the vision section, and the check below
    // then holds by itself.
    p.tileSize = edge && edge->is_object() ? file.size(*edge, "longest_edge") : vision.imageSize;
    // The encoder has position embeddings for exactly one image size, so tiles of another size
    // could not be run.
    if (p.tileSize != vision.imageSize) file.fail("max_image_size.longest_edge differs from the vision image size", Kind::Corrupt);
    p.resampling = resamplingOf(file, root);
    p.longestEdge = longestEdgeOf(file, root);
    p.splitting = JsonDocument::boolean(root, "do_image_splitting").value_or(true);
    // Switched off, the factor 1 leaves pixel values as they are. With the default, 255 becomes 1.
    if (JsonDocument::boolean(root, "do_rescale").value_or(true))
        p.rescaleFactor = static_cast<float>(file.number(root, "rescale_factor", 1.0 / 255.0, 1e-6, 1.0));
    else
        p.rescaleFactor = 1.0f;
    if (JsonDocument::boolean(root, "do_normalize").value_or(true)) {
        // An absent key keeps the default that ImageProcessing already holds.
        p.mean = file.triple(root, "image_mean", p.mean);
        p.std = file.triple(root, "image_std", p.std);
        // Checked after the conversion to float, so a tiny positive number that rounds to 0 is
        // refused as well. The deviations serve as divisors.
        for (float s : p.std)
            if (!(s > 0)) file.fail("image_std", "holds a deviation that is not positive");
    } else {
        // Mean 0 and deviation 1 make the normalisation change nothing, so later code needs no
        // separate case for it.
        p.mean = {0, 0, 0}, p.std = {1, 1, 1};
    }
    p.imageSequenceLength = tokens;
    checkSequenceLength(file, tokens);
    checkSequenceLength(ConfigFile(folder / "processor_config.json", false), tokens);
    return p;
}

}  // namespace

VisionLanguageConfiguration VisionLanguageConfiguration::read(const std::filesystem::path& folder) {
    const ConfigFile file(folder / "config.json", true);
    const Element root = file.root();
    VisionLanguageConfiguration c;
    // A missing type becomes an empty text, which the next test refuses as unsupported.
    c.modelType = file.text(root, "model_type", "");
    if (c.modelType != "idefics3" && c.modelType != "smolvlm")
        file.fail("model type \"" + c.modelType + "\" is not supported", Kind::Unsupported);
    c.vision = readVision(file, root);
    c.text = readText(file, root);
    c.scaleFactor = file.size(root, "scale_factor");
    const std::size_t side = c.vision.patchesPerSide();
    // The connector merges squares of scaleFactor x scaleFactor patches into one token, so the
    // side must divide evenly.
    if (side % c.scaleFactor != 0) file.fail("scale_factor does not divide the patches per side", Kind::Corrupt);
    const std::int64_t imageToken = static_cast<std::int64_t>(file.size(root, "image_token_id"));
    // The token must have a row in the embedding matrix, whose rows are numbered from 0 to
    // vocabularySize - 1.
    if (imageToken >= static_cast<std::int64_t>(c.text.vocabularySize)) file.fail("image_token_id", "lies outside the vocabulary");
    c.imageTokenId = static_cast<std::int32_t>(imageToken);
    // Example: 1024 patches with scale factor 4 make 1024 / 16 = 64 image tokens per tile. The
    // divisibility check above makes this division exact.
    c.processing = readProcessing(folder, c.vision, c.vision.patchCount() / (c.scaleFactor * c.scaleFactor));
    const ConfigFile generation(folder / "generation_config.json", false);
    // Without this file, endOfSequenceIds keeps its initial value.
    if (generation.exists()) c.endOfSequenceIds = generation.ids(generation.root(), "eos_token_id");
    return c;
}

}  // namespace quarn
