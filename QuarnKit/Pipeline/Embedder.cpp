#include "QuarnKit/Pipeline/Embedder.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "QuarnKit/Support/Language/Script.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn {
namespace {

// Only the beginning of a text is embedded, whatever its length.
constexpr std::size_t maxEmbeddedCharacters = 4000;
constexpr double minimumNorm = 1e-9;

// The L2-normalised mean of the token vectors of `text`, or nothing (see
// Embedder::embed). Sums run in double and narrow to float once.
std::optional<std::vector<float>> pooled(const ContextualEmbedding& model, std::string_view text) {
    std::vector<double> sum(static_cast<std::size_t>(std::max(0, model.dimension())), 0.0);
    std::size_t tokens = 0;
    try {
        model.enumerateTokenVectors(text, [&](std::span<const double> vector, std::size_t, std::size_t) {
            std::size_t used = std::min(vector.size(), sum.size());
            for (std::size_t i = 0; i < used; ++i) sum[i] += vector[i];
            ++tokens;
            return true;
        });
    } catch (const ContextualEmbeddingError&) {
        return std::nullopt;
    }
    if (tokens < 1) return std::nullopt;

    std::vector<float> values(sum.size());
    double squares = 0;
    for (std::size_t i = 0; i < sum.size(); ++i) {
        double mean = sum[i] / static_cast<double>(tokens);
        values[i] = static_cast<float>(mean);
        squares += mean * mean;
    }
    double norm = std::sqrt(squares);
    if (!(norm > minimumNorm)) return std::nullopt;
    float scale = static_cast<float>(1.0 / norm);
    for (float& value : values) {
        value *= scale;
        // Means beyond the float range would store infinities or NaNs.
        if (!std::isfinite(value)) return std::nullopt;
    }
    return values;
}

}  // namespace

Embedder::Embedder() : Embedder(ContextualEmbeddingProvider::system()) {}

Embedder::Embedder(std::shared_ptr<const ContextualEmbeddingProvider> provider) : provider_(std::move(provider)) {}

std::optional<EmbeddingVector> Embedder::embed(std::string_view text, const std::optional<std::string>& scriptHint) {
    std::string tag = scriptHint ? *scriptHint : Script::detect(text);
    std::shared_ptr<ContextualEmbedding> found = model(tag);
    if (!found) return std::nullopt;
    std::string_view prefix = text.substr(0, Text::graphemePrefixLength(text, maxEmbeddedCharacters));
    if (prefix.empty()) return std::nullopt;
    // The model computes without the lock: loaded models are safe to share.
    std::optional<std::vector<float>> values = pooled(*found, prefix);
    if (!values) return std::nullopt;
    return EmbeddingVector{std::move(*values), std::move(tag)};
}

int Embedder::dimension() const {
    std::lock_guard lock(mutex_);
    return dimension_;
}

std::shared_ptr<TextEmbedding> Embedder::forWorker() {
    return std::make_shared<Embedder>(provider_);
}

std::set<std::string> Embedder::missingAssets() const {
    std::lock_guard lock(mutex_);
    return missingAssets_;
}

std::shared_ptr<ContextualEmbedding> Embedder::model(const std::string& tag) {
    // Held across the load: it happens once per script per instance, and
    // holding the lock keeps a second thread from loading the same model.
    std::lock_guard lock(mutex_);
    if (auto cached = cache_.find(tag); cached != cache_.end()) return cached->second;
    if (unavailable_.contains(tag)) return nullptr;
    std::shared_ptr<ContextualEmbedding> loaded = loadedModel(tag);
    if (!loaded) {
        unavailable_.insert(tag);
        return nullptr;
    }
    cache_.emplace(tag, loaded);
    if (dimension_ == 0) dimension_ = loaded->dimension();
    return loaded;
}

// Requires: mutex_ held.
std::shared_ptr<ContextualEmbedding> Embedder::loadedModel(const std::string& tag) {
    std::optional<NLScript> script = Script::nlScript(tag);
    if (!script) return nullptr;
    std::shared_ptr<ContextualEmbedding> candidate = provider_->model(*script);
    if (!candidate) return nullptr;
    if (!candidate->hasAvailableAssets()) {
        missingAssets_.insert(tag);  // nothing is downloaded here
        return nullptr;
    }
    try {
        candidate->load();
    } catch (const ContextualEmbeddingError&) {
        return nullptr;
    }
    return candidate;
}

std::vector<Embedder::ScriptStatus> Embedder::status() const {
    std::vector<ScriptStatus> out;
    for (const Script::Entry& entry : Script::all()) {
        std::shared_ptr<ContextualEmbedding> candidate = provider_->model(entry.script);
        if (candidate) {
            out.push_back({entry.tag, true, candidate->hasAvailableAssets(), candidate->dimension()});
        } else {
            out.push_back({entry.tag, false, false, 0});
        }
    }
    return out;
}

bool Embedder::downloadAssets(const std::string& tag) {
    auto known = Script::byTag().find(tag);
    if (known == Script::byTag().end()) return false;
    std::shared_ptr<ContextualEmbedding> candidate = provider_->model(known->second);
    if (!candidate) return false;
    if (candidate->hasAvailableAssets()) return true;
    // The request may take long (a download): the lock is not held across it.
    bool ok = candidate->requestAssets() == AssetsResult::available;
    if (ok) {
        std::lock_guard lock(mutex_);
        unavailable_.erase(tag);
        missingAssets_.erase(tag);
    }
    return ok;
}

Embedder::AssetDownloads Embedder::downloadAllAssets(const DownloadProgress& progress) {
    AssetDownloads counts;
    for (const ScriptStatus& entry : status()) {
        if (!entry.hasModel || entry.assetsOnDisk) continue;
        bool ok = downloadAssets(entry.tag);
        if (progress) progress(entry.tag, ok);
        ++(ok ? counts.ok : counts.failed);
    }
    return counts;
}

}  // namespace quarn
