// Embedder: the system embedder. It keeps one contextual model per writing
// script, loaded on the first text of that script, and embeds a text as the
// L2-normalised mean of its token vectors, in the vector space named by the
// script tag ("Latn", "Cyrl", ...), so texts of different scripts are never
// compared by vector.
//
// Bookkeeping: scripts for which no model can be had (no platform script for
// the tag, no model, assets not on disk, load failure) are remembered and not
// tried again by this instance until an asset download for them succeeds;
// those whose assets were missing are also listed in missingAssets().
//
// Thread safety: an Embedder may be shared by any number of threads: its
// caches are guarded by one mutex, and models compute token vectors outside
// it. Each indexing worker still takes its own through forWorker(), which
// loads its models afresh. No operation throws.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/ContextualEmbedding/ContextualEmbeddingProvider.hpp"
#include "QuarnKit/Pipeline/TextEmbedding.hpp"

namespace quarn {

class Embedder final : public TextEmbedding {
public:
    // One script's model as the system offers it.
    struct ScriptStatus {
        std::string tag;
        bool hasModel = false;      // the system offers a contextual model for the script
        bool assetsOnDisk = false;  // its assets are present
        int dimension = 0;          // 0 when there is no model
    };

    // The outcome of downloadAllAssets().
    struct AssetDownloads {
        int ok = 0;
        int failed = 0;
    };

    // Called after each script's asset request with its tag and its success.
    using DownloadProgress = std::function<void(const std::string& tag, bool ok)>;

    // An empty embedder over the system's models (nothing is loaded yet).
    Embedder();
    // An empty embedder over the models of `provider`. Requires: provider.
    explicit Embedder(std::shared_ptr<const ContextualEmbeddingProvider> provider);

    // The L2-normalised mean of the token vectors of the first 4000 characters
    // of `text`, by the model of `scriptHint` or else of Script::detect(text),
    // in the space named by that tag. Nothing when the script has no usable
    // model, the text is empty, the model fails, there are no tokens, or the
    // mean's norm is not above 1e-9.
    [[nodiscard]] std::optional<EmbeddingVector> embed(std::string_view text,
                                                       const std::optional<std::string>& scriptHint) override;

    // 0 until the first model loads, then that model's dimension, for good.
    [[nodiscard]] int dimension() const override;

    // A new Embedder over the same provider, with caches of its own.
    [[nodiscard]] std::shared_ptr<TextEmbedding> forWorker() override;

    // The tags whose model exists but whose assets were not on disk when a
    // text of that script was embedded.
    [[nodiscard]] std::set<std::string> missingAssets() const;

    // One entry per script of Script::all(), in that order. Loads nothing and
    // leaves this instance's caches as they are.
    [[nodiscard]] std::vector<ScriptStatus> status() const;

    // Makes sure the assets of the model of `tag` are on disk; true iff they
    // are. On a successful request the tag is tried again by the next embed().
    // Blocks until the request has an outcome.
    [[nodiscard]] bool downloadAssets(const std::string& tag);

    // Requests the assets of every script that has a model but no assets on
    // disk, one at a time in Script::all() order, reporting each to `progress`
    // (when given). Scripts skipped are neither reported nor counted.
    [[nodiscard]] AssetDownloads downloadAllAssets(const DownloadProgress& progress);

private:
    // The cached or newly loaded model of `tag`, or nullptr.
    std::shared_ptr<ContextualEmbedding> model(const std::string& tag);
    std::shared_ptr<ContextualEmbedding> loadedModel(const std::string& tag);

    // Constant after construction.
    const std::shared_ptr<const ContextualEmbeddingProvider> provider_;

    // State below is protected by mutex_.
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<ContextualEmbedding>> cache_;
    std::set<std::string> unavailable_;
    int dimension_ = 0;
    std::set<std::string> missingAssets_;
};

}  // namespace quarn
