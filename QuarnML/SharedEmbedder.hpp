// SharedEmbedder: the one text embedder that all background work of the
// process shares (indexing runs, watcher batches, the symbol backfill). It is
// chosen once at launch without downloading (preload), replaced by the
// transformer embedder once its model is on disk (upgradeIfPossible), and its
// transformer model is dropped after a while without use (releaseIfIdle) and
// loaded again on demand, from the local model folders only.
//
// Every embedding made through a stored transformer embedder counts as use,
// as do markUsed() (each search) and warm() (showing the search panel); a
// release waits for a running pass and does nothing when the embedder was
// used meanwhile. Once stored, an embedder is replaced only by an upgrade to
// the transformer embedder; nothing is ever cleared (outside tests).
//
// The idle timeout is read once, on first use, from QUARN_EMBEDDER_IDLE:
// seconds, used when the whole value parses as a number ("120.5"); 900
// otherwise.
//
// Thread safety: every function may be called from any thread at once. One
// lock guards the stored embedder and the time of last use; it is never held
// across a model operation.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "QuarnKit/Pipeline/TextEmbedding.hpp"

namespace quarn::SharedEmbedder {

// Seconds since 1970.
using Clock = std::function<double()>;

inline constexpr double kDefaultIdleTimeout = 900;

// Stores EmbedderFactory::best(allowDownload) unless an embedder is stored;
// when another preload stored one meanwhile, that one stays.
void preload(bool allowDownload);

// The stored embedder, or a new system Embedder (not stored) when none is.
[[nodiscard]] std::shared_ptr<TextEmbedding> current();

// Replaces the stored embedder (a system one, or none) by the transformer
// embedder when its model is in a local model folder and loads from there.
// Does nothing when the transformer embedder is stored already.
void upgradeIfPossible();

// Whether the stored embedder is the transformer embedder (loaded or not).
[[nodiscard]] bool isReady();

// Records now as the last use.
void markUsed();

// True when the transformer embedder is stored and has not been used for the
// idle timeout: its model is then dropped (loaded or not). False otherwise,
// also when it was used while the release waited for a running pass.
bool releaseIfIdle();

// Marks use and, when the transformer embedder is stored, starts loading its
// model on a thread of its own (a failure is ignored). Returns at once.
void warm();

// The idle timeout in seconds, and a replacement for it.
[[nodiscard]] double idleTimeout();
void setIdleTimeout(double seconds);

// The timeout QUARN_EMBEDDER_IDLE's value `raw` gives (900 when absent, empty
// or not wholly a number).
[[nodiscard]] double parseIdleTimeout(std::optional<std::string_view> raw);

// For tests: forgets the stored embedder, the last use and the idle timeout
// (read again from the environment on next use), and takes the time from
// `clock` (the system clock when empty) from now on.
void resetForTesting(Clock clock = {});

}  // namespace quarn::SharedEmbedder
