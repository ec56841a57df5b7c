/*
 * Turns a model folder into a ready container. The download step only yields a local path, and the
 * rest works from that folder alone, so a model already on disk loads the same way without a
 * downloader. An exception at any step ends the load before a container exists.
 */
#include "Platform/EmbeddingRuntime/EmbeddingModelFactory.hpp"

#include "Platform/EmbeddingRuntime/EncoderConfiguration.hpp"
#include "Platform/EmbeddingRuntime/SafeTensors.hpp"

namespace quarn::EmbeddingModelFactory {

const std::vector<std::string>& filePatterns() {
    // Initialised once even when several loads start together, and the returned reference stays
    // valid afterwards.
    static const std::vector<std::string> patterns{"*.safetensors", "*.json", "*.model"};
    return patterns;
}

std::shared_ptr<EmbeddingModelContainer> loadContainer(ModelDownloader& downloader, ModelTokenizerLoader& tokenizerLoader,
                                                       const ModelConfiguration& configuration, bool useLatest,
                                                       const ProgressHandler& progress) {
    const auto folder = downloader.download(configuration.id, configuration.revision, filePatterns(), useLatest, progress);
    return loadFolder(folder, tokenizerLoader);
}

std::shared_ptr<EmbeddingModelContainer> loadFolder(const std::filesystem::path& folder,
                                                    ModelTokenizerLoader& tokenizerLoader) {
    // Read first because both the encoder's shapes and the pooling's hidden size come from it.
    const auto configuration = EncoderConfiguration::read(folder / "config.json");
    const auto weights = SafeTensors::open(folder / "model.safetensors");
    auto model = BertEncoder::load(configuration, weights);
    auto pooling = Pooling::read(folder, configuration.hiddenSize);
    auto tokenizer = tokenizerLoader.load(folder);
    return std::make_shared<EmbeddingModelContainer>(std::move(model), std::move(tokenizer), pooling);
}

}  // namespace quarn::EmbeddingModelFactory
