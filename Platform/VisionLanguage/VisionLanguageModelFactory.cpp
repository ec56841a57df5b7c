/*
 * Fetches a model's weight, JSON and template files through the downloader, then loads the model
 * from the folder it returns; errors from either step pass to the caller.
 */
#include "Platform/VisionLanguage/VisionLanguageModelFactory.hpp"

namespace quarn::VisionLanguageModelFactory {

const std::vector<std::string>& filePatterns() {
    // Built once, on the first call, so the returned reference stays valid between calls.
    static const std::vector<std::string> patterns{"*.safetensors", "*.json", "*.jinja"};
    return patterns;
}

std::shared_ptr<VisionLanguageModel> loadContainer(ModelDownloader& downloader, ModelTokenizerLoader& tokenizerLoader,
                                                   const ModelConfiguration& configuration, bool useLatest,
                                                   const ProgressHandler& progress) {
    const auto folder = downloader.download(configuration.id, configuration.revision, filePatterns(), useLatest, progress);
    return VisionLanguageModel::load(folder, tokenizerLoader);
}

}  // namespace quarn::VisionLanguageModelFactory
