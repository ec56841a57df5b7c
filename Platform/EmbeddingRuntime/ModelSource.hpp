// The two services a model load is given: where the model's files come from
// (ModelDownloader) and how its tokenizer is made (ModelTokenizerLoader).
//
// Thread safety: a load calls them from its own thread, one call at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/EmbeddingRuntime/ModelTokenizer.hpp"

namespace quarn {

// Receives a download's fraction completed, from 0 to 1.
using ProgressHandler = std::function<void(double)>;

class ModelDownloader {
public:
    virtual ~ModelDownloader() = default;

    // The local folder holding the files of repository `id` at `revision`
    // (the default branch when none) that match `patterns` (shell globs over
    // the path inside the repository), downloading what is missing.
    // `useLatest` asks to look for a newer revision. Throws on failure.
    virtual std::filesystem::path download(const std::string& id, const std::optional<std::string>& revision,
                                           const std::vector<std::string>& patterns, bool useLatest,
                                           const ProgressHandler& progress) = 0;
};

class ModelTokenizerLoader {
public:
    virtual ~ModelTokenizerLoader() = default;

    // The tokenizer of the model in `folder`. Throws on failure.
    virtual std::unique_ptr<ModelTokenizer> load(const std::filesystem::path& folder) = 0;
};

}  // namespace quarn
