// VisionLanguageModelFactory: loads a vision-language model container from a
// hub repository: its files through a ModelDownloader, its tokenizer through
// a ModelTokenizerLoader, then the model from the downloaded folder.
//
// Thread safety: loads may run on several threads at once; each builds its own
// container.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/EmbeddingRuntime/EmbeddingModelFactory.hpp"
#include "Platform/VisionLanguage/VisionLanguageModel.hpp"

namespace quarn::VisionLanguageModelFactory {

// The repository files a load asks for: weights, configurations, tokenizer
// files and the chat template.
const std::vector<std::string>& filePatterns();

// Downloads (or finds) the model, then loads it. `progress` receives the
// download's fraction completed. Errors of the downloader and tokenizer
// loader pass through; the model files fail with VisionLanguageError.
[[nodiscard]] std::shared_ptr<VisionLanguageModel> loadContainer(ModelDownloader& downloader, ModelTokenizerLoader& tokenizerLoader,
                                                                 const ModelConfiguration& configuration, bool useLatest,
                                                                 const ProgressHandler& progress);

}  // namespace quarn::VisionLanguageModelFactory
