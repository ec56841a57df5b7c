/*
 * Gathers a hub client, a tokenizer loader and a model configuration on the stack, has the
 * runtime's factory build a container from them, and returns it wrapped as a shared caption model.
 */
#include "QuarnML/VisionLanguageCaptionModel.hpp"

#include "Platform/VisionLanguage/VisionLanguageModelFactory.hpp"
#include "QuarnML/HubBridge.hpp"
#include "QuarnML/TransformersLoader.hpp"

namespace quarn {

std::shared_ptr<CaptionModel> VisionLanguageCaptionModel::load(const std::string& modelID, bool localOnly,
                                                               const ProgressHandler& progress) {
    HubBridge hub = HubBridge::fromEnvironment(localOnly);
    TransformersLoader tokenizerLoader;
    const ModelConfiguration configuration{modelID, "main"};
    auto container = VisionLanguageModelFactory::loadContainer(hub, tokenizerLoader, configuration, /*useLatest=*/false,
                                                               [&](double fraction) {
                                                                   // The callback borrows `progress` by reference, so
                                                                   // it is valid only until load() returns; an empty
                                                                   // handler is skipped.
                                                                   if (progress) progress(fraction);
                                                               });
    return std::make_shared<VisionLanguageCaptionModel>(std::move(container));
}

}  // namespace quarn
