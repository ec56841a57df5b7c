// VisionLanguageWeights: the weights of a vision-language model folder, from
// every *.safetensors file in it (one file or shards), under either of the
// two namings such folders use:
//
//   part        original naming         converted naming
//   vision      model.vision_model.     vision_model.
//   connector   model.connector.        connector.
//   decoder     model.text_model.       language_model.  (or language_model.model.)
//   head        lm_head.weight          language_model.lm_head.weight
//
// The naming is recognised from the decoder's token embeddings. Each tensor
// is checked against the shape the configuration gives it when it is read;
// float32 tensors are views of the read-only file mappings, float16 ones are
// converted to float32 once, when read. bfloat16 weight matrices (matrix(),
// head()) stay bfloat16, packed once (WeightMatrix); other bfloat16 tensors
// (norms, biases) are converted to float32 like float16 ones.
//
// Thread safety: immutable after open(); tensors may be read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/EmbeddingRuntime/SafeTensors.hpp"
#include "Platform/Tensor/Tensor.hpp"
#include "Platform/VisionLanguage/WeightMatrix.hpp"

namespace quarn {

class VisionLanguageWeights {
public:
    enum class Part { Vision, Connector, Text };

    // Opens every *.safetensors file of `folder`. Throws VisionLanguageError:
    // NotFound when there is none, Corrupt when a file is damaged, a tensor
    // name appears twice, or the names follow neither naming.
    static VisionLanguageWeights open(const std::filesystem::path& folder);

    // Tensor `name` of `part` (the name after the part's prefix), which must
    // have exactly `shape`. Throws VisionLanguageError: NotFound when absent,
    // Corrupt when its shape differs, Unsupported when it is not a float
    // tensor.
    [[nodiscard]] Tensor load(Part part, const std::string& name, const std::vector<std::size_t>& shape) const;
    bool contains(Part part, const std::string& name) const;

    // Weight matrix `name` of `part`, of exactly rows x cols: bfloat16 kept
    // as bfloat16 (the stored pages then leave the resident memory), other
    // types as load() gives them. Throws as load().
    [[nodiscard]] WeightMatrix matrix(Part part, const std::string& name, std::size_t rows, std::size_t cols) const;

    // The output head (vocabulary x hidden), when the folder has one, as matrix() gives it.
    [[nodiscard]] std::optional<WeightMatrix> head(std::size_t vocabulary, std::size_t hidden) const;

    // The vision patch embedding's kernel as hidden x (patch*patch*channels),
    // each row ordered by (row in the patch, column, channel), whether it is
    // stored channels-first (hidden, channels, patch, patch) or channels-last
    // (hidden, patch, patch, channels). The stored shape decides; when both
    // readings fit (patch == channels) the converted naming means
    // channels-last. Throws as load().
    [[nodiscard]] Tensor patchKernel(const std::string& name, std::size_t hidden, std::size_t channels, std::size_t patch) const;

    bool convertedNaming() const { return converted_; }

    // The bytes the float tensors of every file take once read: bfloat16
    // matrices 2 a weight (they stay bfloat16), every other float tensor 4
    // (a view of its mapping or a widened copy). Reads no tensor.
    std::uint64_t heldBytes() const;

private:
    [[nodiscard]] Tensor loadFull(const std::string& fullName, const std::vector<std::size_t>& shape) const;
    [[nodiscard]] WeightMatrix matrixFull(const std::string& fullName, std::size_t rows, std::size_t cols) const;
    std::string fullName(Part part, const std::string& name) const;

    std::vector<std::unique_ptr<SafeTensors>> files_;
    std::map<std::string, const SafeTensors*> tensors_;  // full name -> the file that holds it
    std::string visionPrefix_, connectorPrefix_, textPrefix_, headName_;
    bool converted_ = false;
};

}  // namespace quarn
