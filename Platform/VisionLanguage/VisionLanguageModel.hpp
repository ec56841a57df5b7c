// VisionLanguageModel: a loaded vision-language model container (an
// Idefics3-family model such as SmolVLM: vision encoder, connector, text
// decoder, tokenizer and prompt layout) that answers one-shot requests: one
// user turn of one picture and one text, greedy decoding.
//
// A request: the picture becomes one tile (PicturePreprocessor), the vision
// encoder and connector turn it into image-token embeddings, the prompt
// (PromptLayout) is tokenized and embedded with its image tokens replaced,
// in order, by those embeddings, and run through the decoder in one prefill
// (in chunks of the prefill step). Then each step takes the highest logit
// (ties to the lowest id) until an end-of-sequence id (generation_config's,
// or the tokenizer's end token when the folder has no such file), the
// end-of-utterance marker, or the token budget. The stop token is not part
// of the reply.
//
// Invariants:
//   1. Loading checks every file, field and weight shape before anything
//      runs; a load that fails leaves nothing behind.
//   2. Float32 weights stay views of the read-only file mappings; float16
//      and bfloat16 weights are converted once, at load.
//   3. The same picture and text give the same tokens whatever
//      TensorOps::computeThreads() is (VisionLanguageKernels).
//
// Thread safety: every member may be called from any thread; requests run
// one at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/EmbeddingRuntime/ModelSource.hpp"
#include "Platform/Imaging/Bitmap.hpp"
#include "Platform/VisionLanguage/Connector.hpp"
#include "Platform/VisionLanguage/PromptLayout.hpp"
#include "Platform/VisionLanguage/TextDecoder.hpp"
#include "Platform/VisionLanguage/VisionEncoder.hpp"
#include "Platform/VisionLanguage/VisionLanguageConfiguration.hpp"

namespace quarn {

struct GenerationParameters {
    std::size_t maxTokens = 80;     // new tokens at most
    std::size_t prefillStep = 512;  // prompt rows per decoder pass
};

class VisionLanguageModel {
public:
    // Loads the model in `folder`, its tokenizer through `tokenizerLoader`.
    // Throws VisionLanguageError for the model's own files (NotFound,
    // Corrupt, Unsupported; TooLarge, before any tensor is read, when its
    // weights and a request of the default reply length would take more
    // than ModelMemory's limit), and whatever the tokenizer loader throws.
    static std::shared_ptr<VisionLanguageModel> load(const std::filesystem::path& folder, ModelTokenizerLoader& tokenizerLoader);

    const VisionLanguageConfiguration& configuration() const { return configuration_; }

    // The reply text (special tokens left out) to `text` about the picture
    // file `picture`. Throws VisionLanguageError: InvalidPicture when the
    // file cannot be read or decoded, InvalidInput when the request does not
    // fit the model's positions, TooLarge when the model and the request's
    // buffers would take more than ModelMemory's limit.
    [[nodiscard]] std::string respond(const std::filesystem::path& picture, const std::string& text,
                                      const GenerationParameters& parameters);
    [[nodiscard]] std::string respond(const Bitmap& picture, const std::string& text, const GenerationParameters& parameters);

    // The reply's token ids, the stop token excluded. Throws as respond().
    [[nodiscard]] std::vector<std::int32_t> generate(const Bitmap& picture, const std::string& text,
                                                     const GenerationParameters& parameters);

    // The token ids of the request's prompt.
    [[nodiscard]] std::vector<std::int32_t> promptIds(const std::string& text);

private:
    VisionLanguageModel(VisionLanguageConfiguration configuration, std::unique_ptr<ModelTokenizer> tokenizer, PromptLayout layout,
                        VisionEncoder vision, Connector connector, TextDecoder decoder, std::vector<std::int32_t> stopIds,
                        std::uint64_t weightBytes);

    std::vector<std::int32_t> promptIdsLocked(const std::string& text) const;
    std::vector<float> promptEmbeddings(const std::vector<std::int32_t>& ids, const Tensor& imageTokens) const;
    bool isStop(std::int32_t id) const;

    std::mutex mutex_;
    // Constant after construction; the tokenizer is used only under mutex_.
    const VisionLanguageConfiguration configuration_;
    const std::unique_ptr<ModelTokenizer> tokenizer_;
    const PromptLayout layout_;
    const VisionEncoder vision_;
    const Connector connector_;
    const TextDecoder decoder_;
    const std::vector<std::int32_t> stopIds_;
    const std::uint64_t weightBytes_;  // what the weights hold (VisionLanguageWeights::heldBytes)
};

}  // namespace quarn
