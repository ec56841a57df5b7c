/*
 * Keeps one process-wide embedder together with its last use and idle timeout, all in a single
 * locked State. preload() and upgradeIfPossible() fill the slot, current() hands it out, and
 * releaseIfIdle() drops the model inside it while the embedder stays stored. Slow work such as
 * choosing or unloading an embedder runs outside the lock, so results are checked again or stored
 * under a fresh lock afterwards.
 */
#include "QuarnML/SharedEmbedder.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "QuarnKit/Pipeline/Embedder.hpp"
#include "QuarnML/EmbedderFactory.hpp"
#include "QuarnML/MLXEmbedderBridge.hpp"
#include "QuarnML/ModelCatalog.hpp"

namespace quarn::SharedEmbedder {
namespace {

double systemNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

struct State {
    std::mutex lock;
    // Protected by lock.
    std::shared_ptr<TextEmbedding> cached;
    // Empty until the first recorded use or the first idle check.
    std::optional<double> lastUsed;
    std::optional<double> idleTimeout;
    Clock clock = systemNow;
};

State& state() {
    static State shared;
    return shared;
}

// Requires: state().lock is held.
double idleSecondsLocked(State& s) {
    const double now = s.clock();
    // With no use recorded, the first check starts the count and returns 0 idle seconds.
    if (!s.lastUsed) s.lastUsed = now;
    return now - *s.lastUsed;
}

// Requires: state().lock is held.
double idleTimeoutLocked(State& s) {
    // A value given by setIdleTimeout() fills this first, and the environment is then not read.
    if (!s.idleTimeout) {
        const char* raw = std::getenv("QUARN_EMBEDDER_IDLE");
        s.idleTimeout = parseIdleTimeout(raw ? std::optional<std::string_view>(raw) : std::nullopt);
    }
    return *s.idleTimeout;
}

std::shared_ptr<MLXEmbedderBridge> storedBridge() {
    State& s = state();
    std::lock_guard guard(s.lock);
    // Null when nothing is stored or another kind of embedder is. The returned pointer keeps the
    // bridge alive after the lock is released.
    return std::dynamic_pointer_cast<MLXEmbedderBridge>(s.cached);
}

// A transformer bridge about to be stored: its reloads stay on this computer
// and its every pass counts as use.
void adopt(const std::shared_ptr<TextEmbedding>& embedder) {
    auto bridge = std::dynamic_pointer_cast<MLXEmbedderBridge>(embedder);
    if (!bridge) return;
    bridge->inner().setLocalOnly(true);
    bridge->setUseObserver(markUsed);
}

}  // namespace

double parseIdleTimeout(std::optional<std::string_view> raw) {
    if (!raw || raw->empty()) return kDefaultIdleTimeout;
    double value = 0;
    const char* end = raw->data() + raw->size();
    const auto result = std::from_chars(raw->data(), end, value);
    // The number must reach the end of the text: "120.5" gives 120.5, while "120s" stops at the
    // "s" and gives 900.
    if (result.ec != std::errc() || result.ptr != end) return kDefaultIdleTimeout;
    return value;
}

void preload(bool allowDownload) {
    State& s = state();
    {
        std::lock_guard guard(s.lock);
        if (s.cached) return;
    }
    auto chosen = EmbedderFactory::best(allowDownload);
    adopt(chosen);
    std::lock_guard guard(s.lock);
    // Checked again because another thread may have stored an embedder while this one was
    // choosing.
    if (!s.cached) s.cached = std::move(chosen);
}

std::shared_ptr<TextEmbedding> current() {
    State& s = state();
    {
        std::lock_guard guard(s.lock);
        if (s.cached) return s.cached;
    }
    return std::make_shared<Embedder>();
}

void upgradeIfPossible() {
    if (storedBridge()) return;
    if (!ModelCatalog::isCached(std::string(MLXTextEmbedder::defaultModelID))) return;
    auto chosen = EmbedderFactory::best(false);
    // A folder on disk may hold only part of a model, so the choice can still be something else;
    // the stored embedder is then left alone.
    if (!std::dynamic_pointer_cast<MLXEmbedderBridge>(chosen)) return;
    adopt(chosen);
    State& s = state();
    std::lock_guard guard(s.lock);
    s.cached = std::move(chosen);
}

bool isReady() { return storedBridge() != nullptr; }

void markUsed() {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.lastUsed = s.clock();
}

bool releaseIfIdle() {
    const auto stillIdle = [] {
        State& s = state();
        std::lock_guard guard(s.lock);
        // With a timeout of 900 and last use at 1000, 1899 is not yet idle and 1900 is.
        return idleSecondsLocked(s) >= idleTimeoutLocked(s);
    };
    if (!stillIdle()) return false;
    const auto bridge = storedBridge();
    // The same test is handed on so that use during the wait can cancel the release. It takes the
    // state lock itself, so that lock must not be held here.
    return bridge && bridge->unloadIf(stillIdle);
}

void warm() {
    markUsed();
    // The thread owns a copy of the pointer, so the bridge outlives this call.
    if (auto bridge = storedBridge()) std::thread([bridge] { (void)bridge->warmUp(); }).detach();
}

double idleTimeout() {
    State& s = state();
    std::lock_guard guard(s.lock);
    return idleTimeoutLocked(s);
}

void setIdleTimeout(double seconds) {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.idleTimeout = seconds;
}

void resetForTesting(Clock clock) {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.cached.reset();
    s.lastUsed.reset();
    s.idleTimeout.reset();
    s.clock = clock ? std::move(clock) : Clock(systemNow);
}

}  // namespace quarn::SharedEmbedder
