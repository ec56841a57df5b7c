/*
 * Resolves tensor names in a model folder and reads the weights behind them. open() indexes the
 * full name of each tensor to the file holding it and settles the prefixes once; later calls only
 * look these up. A read joins prefix and name, finds the file, and takes the tensor through
 * loadFull(), or through matrixFull(), which packs bfloat16 matrices. Errors of the file layer are
 * rethrown as VisionLanguageError.
 */
#include "Platform/VisionLanguage/VisionLanguageWeights.hpp"

#include <algorithm>

#include "Platform/EmbeddingRuntime/EmbeddingRuntimeError.hpp"
#include "Platform/VisionLanguage/VisionLanguageError.hpp"

namespace quarn {
namespace {

using Kind = VisionLanguageError::Kind;

// The default case reports every kind other than NotFound and Unsupported as Corrupt; the message
// text is kept.
VisionLanguageError translated(const EmbeddingRuntimeError& error) {
    switch (error.kind()) {
        case EmbeddingRuntimeError::Kind::NotFound: return {Kind::NotFound, "weights", error.what()};
        case EmbeddingRuntimeError::Kind::Unsupported: return {Kind::Unsupported, "weights", error.what()};
        default: return {Kind::Corrupt, "weights", error.what()};
    }
}

struct Naming {
    const char* vision;
    const char* connector;
    const char* text;
    const char* head;
    bool converted;
};

// open() tells the rows apart by the text prefix plus embed_tokens.weight, looked up as an exact
// key. So language_model.model.embed_tokens.weight picks the third row and not the second, though
// the second row's prefix begins it too.
constexpr Naming kNamings[] = {
    {"model.vision_model.", "model.connector.", "model.text_model.", "lm_head.weight", false},
    {"vision_model.", "connector.", "language_model.", "language_model.lm_head.weight", true},
    {"vision_model.", "connector.", "language_model.model.", "language_model.lm_head.weight", true},
};

}  // namespace

VisionLanguageWeights VisionLanguageWeights::open(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> paths;
    std::error_code error;
    // With the error code passed, a folder that cannot be opened yields no entries instead of
    // throwing, and ends in the NotFound below.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".safetensors") paths.push_back(entry.path());
    if (paths.empty()) throw VisionLanguageError(Kind::NotFound, folder.string(), "no *.safetensors weights");
    // Directory order is unspecified; sorting fixes the load order, and with it which file a
    // duplicate tensor is reported against.
    std::sort(paths.begin(), paths.end());
    VisionLanguageWeights weights;
    for (const auto& path : paths) {
        try {
            // tensors_ keeps raw pointers to these objects, so each lives on the heap: growing
            // files_ or moving the finished object leaves the addresses valid.
            weights.files_.push_back(std::make_unique<SafeTensors>(SafeTensors::open(path)));
        } catch (const EmbeddingRuntimeError& failure) {
            throw translated(failure);
        }
        for (const auto& [name, entry] : weights.files_.back()->entries())
            if (!weights.tensors_.emplace(name, weights.files_.back().get()).second)
                throw VisionLanguageError(Kind::Corrupt, path.string(), "tensor " + name + " appears in two files");
    }
    for (const Naming& naming : kNamings) {
        if (!weights.tensors_.contains(std::string(naming.text) + "embed_tokens.weight")) continue;
        weights.visionPrefix_ = naming.vision;
        weights.connectorPrefix_ = naming.connector;
        weights.textPrefix_ = naming.text;
        weights.headName_ = naming.head;
        weights.converted_ = naming.converted;
        return weights;
    }
    throw VisionLanguageError(Kind::Corrupt, folder.string(),
                              "the weights follow no known naming (no model.text_model.embed_tokens.weight or "
                              "language_model.embed_tokens.weight)");
}

std::uint64_t VisionLanguageWeights::heldBytes() const {
    std::uint64_t bytes = 0;
    for (const auto& [name, file] : tensors_) {
        const SafeTensors::Entry& entry = *file->find(name);
        if (entry.dtype == SafeTensors::DType::Other) continue;  // never read
        const std::uint64_t stored = entry.end - entry.begin;
        // A 1000 x 1000 bfloat16 matrix counts its stored 2,000,000 bytes, while a float16 bias of
        // 768 values counts 1536 / 2 * 4 = 3072. Bfloat16 tensors that are not two-dimensional are
        // widened as well.
        const bool keptAsStored = entry.dtype == SafeTensors::DType::BF16 && entry.shape.size() == 2;
        bytes += keptAsStored ? stored : stored / entry.elementSize * sizeof(float);
    }
    return bytes;
}

std::string VisionLanguageWeights::fullName(Part part, const std::string& name) const {
    switch (part) {
        case Part::Vision: return visionPrefix_ + name;
        case Part::Connector: return connectorPrefix_ + name;
        case Part::Text: return textPrefix_ + name;
    }
    return name;
}

Tensor VisionLanguageWeights::loadFull(const std::string& name, const std::vector<std::size_t>& shape) const {
    const auto it = tensors_.find(name);
    if (it == tensors_.end()) throw VisionLanguageError(Kind::NotFound, "weights", "no tensor " + name);
    try {
        return it->second->load(name, shape);
    } catch (const EmbeddingRuntimeError& failure) {
        throw translated(failure);
    }
}

Tensor VisionLanguageWeights::load(Part part, const std::string& name, const std::vector<std::size_t>& shape) const {
    return loadFull(fullName(part, name), shape);
}

bool VisionLanguageWeights::contains(Part part, const std::string& name) const { return tensors_.contains(fullName(part, name)); }

WeightMatrix VisionLanguageWeights::matrixFull(const std::string& name, std::size_t rows, std::size_t cols) const {
    const auto it = tensors_.find(name);
    // A missing name also goes to loadFull(), which throws the NotFound; past this line the
    // iterator is valid and the tensor is bfloat16.
    if (it == tensors_.end() || it->second->find(name)->dtype != SafeTensors::DType::BF16) return WeightMatrix(loadFull(name, {rows, cols}));
    try {
        const auto stored = it->second->storedBytes(name, {rows, cols});
        WeightMatrix matrix(PackedWeightsBF16(stored.data(), rows, cols));
        // The packed copy replaces the stored bytes in memory.
        it->second->release(stored);
        return matrix;
    } catch (const EmbeddingRuntimeError& failure) {
        throw translated(failure);
    }
}

WeightMatrix VisionLanguageWeights::matrix(Part part, const std::string& name, std::size_t rows, std::size_t cols) const {
    return matrixFull(fullName(part, name), rows, cols);
}

std::optional<WeightMatrix> VisionLanguageWeights::head(std::size_t vocabulary, std::size_t hidden) const {
    if (!tensors_.contains(headName_)) return std::nullopt;
    return matrixFull(headName_, vocabulary, hidden);
}

Tensor VisionLanguageWeights::patchKernel(const std::string& name, std::size_t hidden, std::size_t channels, std::size_t patch) const {
    const std::string full = fullName(Part::Vision, name);
    const auto it = tensors_.find(full);
    if (it == tensors_.end()) throw VisionLanguageError(Kind::NotFound, "weights", "no tensor " + full);
    const std::vector<std::size_t> first{hidden, channels, patch, patch}, last{hidden, patch, patch, channels};
    const auto& stored = it->second->find(full)->shape;
    // With hidden 768, channels 3 and patch 16 the candidates are 768x3x16x16 and 768x16x16x3.
    // With patch 3 they coincide and converted_ breaks the tie. A shape that fits neither is
    // loaded as channels-first, so the shape check rejects it.
    const bool channelsLast = stored == last && (stored != first || converted_);
    Tensor kernel = loadFull(full, channelsLast ? last : first);
    if (channelsLast) return kernel;
    // (channel, row, column) -> (row, column, channel) within each output row.
    Tensor reordered(hidden, patch * patch * channels);
    // With 3 channels and patch 16, channel 1 at row 1, column 1 has p = 17 and moves from 1 * 256
    // + 17 = 273 to 17 * 3 + 1 = 52.
    for (std::size_t o = 0; o < hidden; ++o)
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t p = 0; p < patch * patch; ++p)
                reordered.mutableRow(o)[p * channels + c] = kernel.row(o)[c * patch * patch + p];
    return reordered;
}

}  // namespace quarn
