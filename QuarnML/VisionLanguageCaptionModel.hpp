// VisionLanguageCaptionModel: the vision-language runtime's model container
// behind the captioner's CaptionModel interface, and its loading from the
// model hub as the transformer embedder loads its model: a hub client with
// the environment's settings behind a HubBridge, the tokenizer through a
// TransformersLoader, revision "main", never asking for the latest revision.
//
// Thread safety: as VisionLanguageModel (requests run one at a time).
#pragma once

#include <memory>
#include <string>

#include "QuarnML/CaptionModel.hpp"

namespace quarn {

class VisionLanguageCaptionModel final : public CaptionModel {
public:
    explicit VisionLanguageCaptionModel(std::shared_ptr<VisionLanguageModel> container)
        : container_(std::move(container)) {}

    // A CaptionModelLoader: the container of `modelID`, from the local model
    // folders only when `localOnly` (or HF_HUB_OFFLINE) says so. Throws the
    // hub's, the tokenizer's or the runtime's error.
    static std::shared_ptr<CaptionModel> load(const std::string& modelID, bool localOnly,
                                              const ProgressHandler& progress);

    std::string respond(const std::filesystem::path& picture, const std::string& text,
                        const GenerationParameters& parameters) override {
        return container_->respond(picture, text, parameters);
    }

private:
    const std::shared_ptr<VisionLanguageModel> container_;
};

}  // namespace quarn
