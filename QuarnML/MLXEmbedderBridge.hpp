// MLXEmbedderBridge: the transformer embedder (MLXTextEmbedder) behind the
// TextEmbedding interface. Everything it returns is tagged with its space
// ("e5" as EmbedderFactory builds it). Search queries (embedQuery) are
// embedded in the query role, everything else (embed) as passages. It learns
// its vector length from the first vector it sees, or from load().
//
// One bridge serves every indexing worker: forWorker() returns itself, and the
// inner embedder runs one forward pass at a time, so concurrent callers wait
// their turn.
//
// For the shared embedder the bridge reports every use to an observer, before
// a pass and after it, and unloads its model only when a condition still holds
// once no pass is running (unloadIf).
//
// Thread safety: every member may be called from any thread at once; the calls
// block the calling thread while the model works.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnKit/Pipeline/TextEmbedding.hpp"
#include "QuarnML/MLXTextEmbedder.hpp"

namespace quarn {

class MLXEmbedderBridge final : public TextEmbedding {
public:
    using Role = MLXTextEmbedder::Role;
    using UseObserver = std::function<void()>;

    // Requires: inner.
    MLXEmbedderBridge(std::shared_ptr<MLXTextEmbedder> inner, std::string space);

    // `text` trimmed of white space and newlines, embedded as a passage;
    // nothing for a blank text (the model is not touched) or when the model
    // gives no vector. The script hint is ignored.
    [[nodiscard]] std::optional<EmbeddingVector> embed(std::string_view text,
                                                       const std::optional<std::string>& scriptHint) override;

    // The same in the query role.
    [[nodiscard]] std::optional<EmbeddingVector> embedQuery(std::string_view text,
                                                            const std::optional<std::string>& scriptHint) override;

    // 0 until the first vector or load(), then the model's vector length.
    [[nodiscard]] int dimension() const override { return dimension_.load(); }

    // This same bridge: all workers share one model.
    [[nodiscard]] std::shared_ptr<TextEmbedding> forWorker() override { return shared_from_this(); }

    // The rows of the inner embedder for `texts` (not trimmed), in order; no
    // rows for no texts. May hold fewer rows than texts (none when the model
    // cannot be loaded): the caller checks.
    [[nodiscard]] std::vector<std::vector<float>> embedBatch(const std::vector<std::string>& texts, Role role);

    // Loads the model and learns the dimension from the vector of
    // "dimension probe". Throws what the inner load throws.
    void load(const ProgressHandler& progress = {});

    // Loads the model if needed; false when the load failed.
    [[nodiscard]] bool warmUp();

    // Drops the model (it loads again on the next use); waits for a running
    // pass.
    void unload();

    // Once no pass is running, drops the model when `stillIdle()` holds, and
    // returns its answer. A pass that starts meanwhile waits.
    bool unloadIf(const std::function<bool()>& stillIdle);

    // Called before and after each embedding pass, from the calling thread.
    void setUseObserver(UseObserver observer);

    MLXTextEmbedder& inner() const { return *inner_; }
    const std::string& space() const { return space_; }

private:
    std::optional<EmbeddingVector> embed(std::string_view text, Role role);
    void noteUse() const;
    void learnDimension(const std::vector<float>& vector);

    // Constant after construction.
    const std::shared_ptr<MLXTextEmbedder> inner_;
    const std::string space_;

    std::atomic<int> dimension_{0};
    // Held during every call into the inner embedder, so that unloadIf sees no
    // pass running.
    std::mutex passes_;
    mutable std::mutex observerMutex_;
    UseObserver observer_;  // protected by observerMutex_
};

}  // namespace quarn
