// TinyVisionLanguage: a small Idefics3-family vision-language model with
// random weights, for tests: a vision transformer (2 layers, hidden 32, 4
// heads, patch 4 on 16-pixel tiles: 16 patches), a pixel-shuffle connector
// (scale 2: 4 image tokens) and a Llama-style decoder (2 layers, hidden 32, 4
// heads over 2 key-value heads), with a byte-level BPE tokenizer written here.
//
// It writes itself as a model folder in the real layout, in the original or
// the converted weight naming, and computes its own outputs with a
// straightforward double-precision reference written independently of the
// runtime (torch's reshapes and permutes replayed literally, attention
// recomputed over the whole sequence without a cache).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/BPETokenizerFiles.hpp"
#include "support/ModelFiles.hpp"
#include "support/TinyEncoder.hpp"

namespace quarn::test {

struct TinyVisionLanguage {
    static constexpr std::size_t kVisionHidden = 32, kVisionLayers = 2, kVisionHeads = 4, kVisionMlp = 64, kPatch = 4,
                                 kImage = 16, kScale = 2, kTextHidden = 32, kTextLayers = 2, kHeads = 4, kKeyValueHeads = 2,
                                 kHeadSize = 8, kTextMlp = 48;
    static constexpr double kVisionEps = 1e-6, kRmsEps = 1e-5, kRopeTheta = 10000;

    BPETokenizerRecipe tokenizer;
    std::size_t vocabularySize = 0;
    bool tied = false;
    bool exactGelu = false;  // the vision MLP's "gelu" instead of "gelu_pytorch_tanh"
    std::map<std::string, TensorData> weights;  // original naming

    // The same seed gives the same model.
    static TinyVisionLanguage random(unsigned seed, bool tied = false);

    std::int32_t tokenId(const std::string& token) const { return bpeTokenId(tokenizer, token); }
    std::int32_t imageTokenId() const { return tokenId("<image>"); }
    std::size_t imageTokens() const { return (kImage / kPatch) * (kImage / kPatch) / (kScale * kScale); }

    // The model folder's files. `converted`: the converted naming, with the
    // patch kernel stored channels-last.
    RepositoryFiles files(StoredType type = StoredType::F32, bool converted = false) const;

    // This model with every weight rounded to `type` and back, as the
    // runtime reads it.
    TinyVisionLanguage stored(StoredType type) const;

    // The image tokens' embeddings (imageTokens() x kTextHidden) of a tile of
    // kImage x kImage x 3 values (channels last).
    std::vector<std::vector<double>> referenceImageTokens(const std::vector<double>& tile) const;

    // The logits after the last of `ids`, image tokens replaced in order by
    // `imageTokens`.
    std::vector<double> referenceLogits(const std::vector<std::int32_t>& ids,
                                        const std::vector<std::vector<double>>& imageTokens) const;
};

}  // namespace quarn::test
