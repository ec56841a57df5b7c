/*
 * Turns texts into vectors along one path: prepare() shapes the text, the tokenizer makes ids,
 * batch() packs them into padded arrays, and the model's output is pooled into one row per text.
 * embed() drives that path and loads the model itself when needed, so no earlier load() is
 * required. The public members that touch the container take the mutex, and loadLocked() relies on
 * its caller holding it.
 */
#include "QuarnML/MLXTextEmbedder.hpp"

#include <algorithm>
#include <iterator>

#include "Platform/EmbeddingRuntime/EmbeddingModelFactory.hpp"
#include "QuarnKit/Support/Text.hpp"
#include "QuarnML/HubBridge.hpp"
#include "QuarnML/MLXMemory.hpp"
#include "QuarnML/TransformersLoader.hpp"

namespace quarn {

// Rows lie one after another in flat arrays, so token t of encoding b is at b * length + t.
// Encodings of 5 and 20 ids give length 20 and 40 slots, and the first row ends in 15 padding ids.
EncoderInput MLXTextEmbedder::batch(const std::vector<std::vector<std::int32_t>>& encodings, std::size_t maxPositions,
                                    std::int32_t padding) {
    std::size_t longest = 0;
    for (const auto& encoding : encodings) longest = std::max(longest, encoding.size());
    const std::size_t cap = std::min(kMaxTokens, maxPositions);
    EncoderInput input;
    input.batch = encodings.size();
    // The cap is applied last and so wins over the minimum: with maxPositions 512, a longest of 3
    // gives 16 and 700 gives 512, but maxPositions 8 gives 8.
    input.length = std::min(cap, std::max(kMinTokens, longest));
    input.ids.assign(input.batch * input.length, padding);
    input.tokenTypes.assign(input.batch * input.length, 0);
    input.mask.assign(input.batch * input.length, 0);
    for (std::size_t b = 0; b < encodings.size(); ++b) {
        // A longer encoding loses its tail, closing token included.
        const std::size_t kept = std::min(encodings[b].size(), input.length);
        std::copy_n(encodings[b].begin(), kept, input.ids.begin() + static_cast<std::ptrdiff_t>(b * input.length));
        // Only the mask tells padding from text, since the padding id may also be the id of a real
        // token.
        std::fill_n(input.mask.begin() + static_cast<std::ptrdiff_t>(b * input.length), kept, 1);
    }
    return input;
}

// Falls back to 0 both when there is no pad token and when the tokenizer has no id for it.
std::int32_t MLXTextEmbedder::paddingID(const ModelTokenizer& tokenizer) {
    const auto token = tokenizer.padToken();
    return token ? tokenizer.convertTokenToId(*token).value_or(0) : 0;
}

std::string_view MLXTextEmbedder::rawValue(Role role) { return role == Role::query ? "query" : "passage"; }

std::optional<MLXTextEmbedder::Role> MLXTextEmbedder::role(std::string_view raw) {
    if (raw == "query") return Role::query;
    if (raw == "passage") return Role::passage;
    return std::nullopt;
}

MLXTextEmbedder::MLXTextEmbedder(std::string modelID, bool applyLayerNorm)
    : modelID_(std::move(modelID)), applyLayerNorm_(applyLayerNorm) {}

MLXTextEmbedder::~MLXTextEmbedder() = default;

void MLXTextEmbedder::load(const ProgressHandler& progress) {
    std::lock_guard lock(mutex_);
    loadLocked(progress);
}

// Requires mutex_ to be held. embed() calls this and not load(), because locking the non-recursive
// mutex twice on one thread would be undefined.
void MLXTextEmbedder::loadLocked(const ProgressHandler& progress) {
    if (container_) return;
    MLXMemory::boundForBackgroundUse();
    // Built afresh for each load, so a change of localOnly_ takes effect at the next load and not
    // on a model already held.
    HubBridge hub = HubBridge::fromEnvironment(localOnly_);
    TransformersLoader tokenizerLoader;
    const ModelConfiguration configuration{modelID_, "main"};
    // Assigned only when loading succeeds; after a throw the pointer stays null and the next call
    // tries again.
    container_ = EmbeddingModelFactory::loadContainer(hub, tokenizerLoader, configuration, /*useLatest=*/false,
                                                      [&](double fraction) {
                                                          if (progress) progress(fraction);
                                                      });
}

// The role prefix comes on top of the character limit. With the default model, "red car" as a
// query becomes "query: red car".
std::string MLXTextEmbedder::prepare(const std::string& text, Role role) const {
    std::string prepared = Text::graphemePrefix(text, kMaxCharacters);
    if (modelID_.find("e5") != std::string::npos) prepared = std::string(rawValue(role)) + ": " + prepared;
    return prepared;
}

std::vector<std::vector<float>> MLXTextEmbedder::embed(const std::vector<std::string>& texts, Role role) {
    if (texts.empty()) return {};
    std::lock_guard lock(mutex_);
    try {
        loadLocked({});
    } catch (const std::exception&) {
        return {};  // a model that cannot be loaded gives no rows; callers treat that as failure
    }
    std::vector<std::string> prepared;
    prepared.reserve(texts.size());
    for (const auto& text : texts) prepared.push_back(prepare(text, role));
    try {
        return container_->perform([&](const BertEncoder& model, const ModelTokenizer& tokenizer, const Pooling& pooling) {
            std::vector<std::vector<std::int32_t>> encodings;
            encodings.reserve(prepared.size());
            for (const auto& text : prepared) encodings.push_back(tokenizer.encode(text, /*addSpecialTokens=*/true));
            // A pass takes at most the encoder's widest batch; a text's row
            // does not depend on the pass it is in.
            std::vector<std::vector<float>> rows;
            rows.reserve(encodings.size());
            for (auto first = encodings.begin(); first != encodings.end();) {
                // Taking the smaller of what is left and the widest batch keeps the iterator
                // inside the vector, so the last pass may be narrower. Each pass is padded to its
                // own longest encoding.
                const auto last = first + std::min<std::ptrdiff_t>(encodings.end() - first, BertEncoder::kWidestBatch);
                const EncoderInput input = batch({first, last}, model.configuration().maxPositions, paddingID(tokenizer));
                first = last;
                auto pooled = pooling.pool(model.forward(input), input.batch, input.length, input.mask.data(),
                                           /*normalize=*/true, applyLayerNorm_);
                std::move(pooled.begin(), pooled.end(), std::back_inserter(rows));
            }
            return rows;
        });
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<std::vector<float>> MLXTextEmbedder::embedOne(const std::string& text, Role role) {
    auto rows = embed({text}, role);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

void MLXTextEmbedder::unload() {
    std::lock_guard lock(mutex_);
    // Dropped before the cache is cleared, so that buffers freed with the model are released too
    // and do not stay behind for reuse.
    container_.reset();
    MLXMemory::releaseCache();
}

bool MLXTextEmbedder::isLoaded() const {
    std::lock_guard lock(mutex_);
    return container_ != nullptr;
}

}  // namespace quarn
