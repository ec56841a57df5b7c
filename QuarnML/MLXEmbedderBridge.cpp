/*
 * Runs texts through the inner embedder one pass at a time and tags single results with the space.
 * Both public embed calls meet in the private embed(), which goes through embedBatch(), where use
 * is reported and the pass lock taken. Loading and unloading take that same lock, so the model is
 * not dropped in mid-pass.
 */
#include "QuarnML/MLXEmbedderBridge.hpp"

#include <stdexcept>

#include "QuarnKit/Support/Text.hpp"

namespace quarn {

MLXEmbedderBridge::MLXEmbedderBridge(std::shared_ptr<MLXTextEmbedder> inner, std::string space)
    : inner_(std::move(inner)), space_(std::move(space)) {
    // Tests the member, since the parameter has been moved from.
    if (!inner_) throw std::invalid_argument("MLXEmbedderBridge: no inner embedder");
}

std::optional<EmbeddingVector> MLXEmbedderBridge::embed(std::string_view text, const std::optional<std::string>&) {
    return embed(text, Role::passage);
}

std::optional<EmbeddingVector> MLXEmbedderBridge::embedQuery(std::string_view text,
                                                             const std::optional<std::string>&) {
    return embed(text, Role::query);
}

std::optional<EmbeddingVector> MLXEmbedderBridge::embed(std::string_view text, Role role) {
    const std::string trimmed(Text::trimmedView(text));
    if (trimmed.empty()) return std::nullopt;
    auto rows = embedBatch({trimmed}, role);
    if (rows.empty() || rows.front().empty()) return std::nullopt;
    learnDimension(rows.front());
    return EmbeddingVector{std::move(rows.front()), space_};
}

std::vector<std::vector<float>> MLXEmbedderBridge::embedBatch(const std::vector<std::string>& texts, Role role) {
    if (texts.empty()) return {};
    // Reported before waiting for the lock, so a caller queued behind a running pass already
    // counts as a use.
    noteUse();
    std::vector<std::vector<float>> rows;
    {
        std::lock_guard pass(passes_);
        rows = inner_->embed(texts, role);
    }
    noteUse();
    return rows;
}

void MLXEmbedderBridge::load(const ProgressHandler& progress) {
    std::lock_guard pass(passes_);
    inner_->load(progress);
    if (const auto probe = inner_->embedOne("dimension probe", Role::passage); probe && !probe->empty())
        dimension_ = static_cast<int>(probe->size());
}

bool MLXEmbedderBridge::warmUp() {
    std::lock_guard pass(passes_);
    try {
        inner_->load();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void MLXEmbedderBridge::unload() {
    std::lock_guard pass(passes_);
    inner_->unload();
}

bool MLXEmbedderBridge::unloadIf(const std::function<bool()>& stillIdle) {
    std::lock_guard pass(passes_);
    // Asked under the lock, so the answer holds for the unload that follows. The callback must not
    // call embedding or loading members of this bridge: the mutex is not recursive.
    if (!stillIdle()) return false;
    inner_->unload();
    return true;
}

void MLXEmbedderBridge::setUseObserver(UseObserver observer) {
    std::lock_guard lock(observerMutex_);
    observer_ = std::move(observer);
}

void MLXEmbedderBridge::noteUse() const {
    UseObserver observer;
    {
        // Copied so that the observer runs without the lock and may itself call setUseObserver().
        std::lock_guard lock(observerMutex_);
        observer = observer_;
    }
    if (observer) observer();
}

void MLXEmbedderBridge::learnDimension(const std::vector<float>& vector) {
    // The exchange succeeds only while the dimension is 0, so the first vector sets it and later
    // ones leave it alone.
    int unknown = 0;
    dimension_.compare_exchange_strong(unknown, static_cast<int>(vector.size()));
}

}  // namespace quarn
