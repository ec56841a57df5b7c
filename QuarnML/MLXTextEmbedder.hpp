// MLXTextEmbedder: turns texts into L2-normalised dense vectors with a
// transformer embedding model from the model hub ("intfloat/multilingual-e5-
// small" by default), run on the CPU by the embedding runtime.
//
// Each text is embedded in a role, query or passage; with a model whose id
// contains "e5" the role's name, a colon and a space are put in front of the
// text, as the model was trained. Every instance loads its own copy of its
// model, on first use or through load(), and keeps it until unload().
//
// A text's vector does not depend on the other texts of its batch: sequences
// are padded with the pad token, attention and pooling see only each
// sequence's own tokens. A call runs one forward pass per
// BertEncoder::kWidestBatch texts, which bounds what a pass costs whatever
// the caller's batch.
//
// Thread safety: every member may be called from any thread; one mutex
// serialises load, embed and unload (so concurrent first uses share one load,
// and an unload waits for a running forward pass).
//
// load, embed, unload and isLoaded are virtual so that tests can stand in a
// model that fails in ways a real one rarely does.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/EmbeddingRuntime/BertEncoder.hpp"
#include "Platform/EmbeddingRuntime/ModelSource.hpp"

namespace quarn {

class EmbeddingModelContainer;

class MLXTextEmbedder {
public:
    enum class Role { query, passage };

    static constexpr std::string_view defaultModelID = "intfloat/multilingual-e5-small";

    // Texts are cut to this many characters before the role prefix is added.
    static constexpr std::size_t kMaxCharacters = 2000;
    // Sequences are padded to at least kMinTokens and cut to at most kMaxTokens.
    static constexpr std::size_t kMinTokens = 16;
    static constexpr std::size_t kMaxTokens = 512;

    // "query" or "passage".
    static std::string_view rawValue(Role role);
    // The role named `raw`; none for any other text.
    static std::optional<Role> role(std::string_view raw);

    // An unloaded embedder of hub repository `modelID`; `applyLayerNorm` is
    // passed to the pooling step.
    MLXTextEmbedder(std::string modelID, bool applyLayerNorm);
    virtual ~MLXTextEmbedder();
    MLXTextEmbedder(const MLXTextEmbedder&) = delete;
    MLXTextEmbedder& operator=(const MLXTextEmbedder&) = delete;

    const std::string& modelID() const { return modelID_; }
    bool applyLayerNorm() const { return applyLayerNorm_; }

    // Loads the model unless it is loaded: from the local model folders, else
    // downloaded into the hub cache (HF_ENDPOINT, HF_HUB_CACHE, HF_HOME,
    // HF_HUB_OFFLINE as the hub's tools read them). `progress`, when given,
    // receives the download's fraction completed. Throws whatever failed (an
    // invalid repository id, the download, the tokenizer or the model files);
    // a failed load leaves the embedder unloaded.
    virtual void load(const ProgressHandler& progress = {});

    // In local-only mode every later load (load(), and the one embed() makes
    // after an unload) reads the local model folders only and never touches
    // the network, whatever HF_HUB_OFFLINE says; a model that is not complete
    // there fails to load. Off at creation.
    void setLocalOnly(bool localOnly) { localOnly_ = localOnly; }
    bool localOnly() const { return localOnly_; }

    // One vector per text, in input order; no rows for no texts (nothing is
    // loaded then) or when the model cannot be loaded or run. Never throws.
    [[nodiscard]] virtual std::vector<std::vector<float>> embed(const std::vector<std::string>& texts, Role role);

    // The vector of `text`; none when embed() gives no row.
    [[nodiscard]] std::optional<std::vector<float>> embedOne(const std::string& text, Role role);

    // Forgets the model and frees the tensor layer's cached buffers. The next
    // embed() loads it again.
    virtual void unload();

    virtual bool isLoaded() const;

    // The text that reaches the tokenizer: the first kMaxCharacters characters
    // of `text`, with "<role>: " in front when the model id contains "e5".
    std::string prepare(const std::string& text, Role role) const;

    // The padded batch of `encodings`: all cut or padded to
    // min(kMaxTokens, maxPositions, max(kMinTokens, longest)) ids with
    // `padding`, the mask keeping each encoding's own (kept) ids.
    static EncoderInput batch(const std::vector<std::vector<std::int32_t>>& encodings, std::size_t maxPositions,
                              std::int32_t padding);

    // The id sequences are padded with: the tokenizer's pad token, else 0.
    static std::int32_t paddingID(const ModelTokenizer& tokenizer);

private:
    void loadLocked(const ProgressHandler& progress);

    // Constant after construction.
    const std::string modelID_;
    const bool applyLayerNorm_;
    std::atomic<bool> localOnly_{false};

    mutable std::mutex mutex_;
    // State below is protected by mutex_.
    std::shared_ptr<EmbeddingModelContainer> container_;
};

}  // namespace quarn
