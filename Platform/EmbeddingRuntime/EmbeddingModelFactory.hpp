// EmbeddingModelFactory: loads an embedding-model container from a hub
// repository: its files through a ModelDownloader, its tokenizer through a
// ModelTokenizerLoader, then config.json, model.safetensors and the pooling
// configuration from the downloaded folder.
//
// Thread safety: loads may run on several threads at once; each builds its own
// container.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/EmbeddingRuntime/EmbeddingModelContainer.hpp"
#include "Platform/EmbeddingRuntime/ModelSource.hpp"

namespace quarn {

// What to load: a hub repository id and its revision.
struct ModelConfiguration {
    std::string id;
    std::string revision = "main";
};

namespace EmbeddingModelFactory {

// The repository files a load asks for: weights, configurations and the
// sentencepiece model.
const std::vector<std::string>& filePatterns();

// Downloads (or finds) the model, then loads it. `progress` receives the
// download's fraction completed. Errors of the downloader and tokenizer loader
// pass through; the model files fail with EmbeddingRuntimeError.
[[nodiscard]] std::shared_ptr<EmbeddingModelContainer> loadContainer(ModelDownloader& downloader,
                                                                     ModelTokenizerLoader& tokenizerLoader,
                                                                     const ModelConfiguration& configuration,
                                                                     bool useLatest, const ProgressHandler& progress);

// Loads the model in `folder`.
[[nodiscard]] std::shared_ptr<EmbeddingModelContainer> loadFolder(const std::filesystem::path& folder,
                                                                  ModelTokenizerLoader& tokenizerLoader);

}  // namespace EmbeddingModelFactory
}  // namespace quarn
