// CaptionModel: what the image captioner needs of a loaded vision-language
// model: one reply to one picture file and one text, and how such a model is
// loaded. The vision-language runtime stands behind it in the product
// (VisionLanguageCaptionModel); tests put a scripted model in its place.
//
// Thread safety: the captioner calls a model from one thread at a time; a
// loader may be called from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Platform/EmbeddingRuntime/ModelSource.hpp"
#include "Platform/VisionLanguage/VisionLanguageModel.hpp"

namespace quarn {

class CaptionModel {
public:
    virtual ~CaptionModel() = default;

    // The reply to `text` about the picture in the file `picture`, decoded
    // greedily within `parameters`. Throws when no reply can be made.
    [[nodiscard]] virtual std::string respond(const std::filesystem::path& picture, const std::string& text,
                                              const GenerationParameters& parameters) = 0;
};

// Loads the model of hub repository `modelID` (revision "main"). With
// `localOnly` only the local model folders are read; otherwise missing files
// are downloaded, `progress` receiving the fraction completed. Throws whatever
// failed.
using CaptionModelLoader = std::function<std::shared_ptr<CaptionModel>(const std::string& modelID, bool localOnly,
                                                                       const ProgressHandler& progress)>;

}  // namespace quarn
