// ThumbnailCache: the process's thumbnails, keyed by file path and integer
// side, made once per key by a ThumbnailGenerator off the main thread.
//
// Invariants:
//   1. The key of a request is the path's bytes, "|", and the side truncated
//      toward zero, in decimal: 76.2 and 76.9 share "path|76". Paths are
//      bytes throughout: a name that is not UTF-8 reaches the generator as it
//      is. A side that is not
//      finite and positive, or whose integer part is 0 or above kMaxSide,
//      gives nothing and makes no key.
//   2. One generation per key: concurrent requests for a key share the one in
//      flight and receive the same image; a finished key is answered from
//      memory, and a failed key is never tried again.
//   3. The finished images hold at most Bounds::imageBytes of pixels; past
//      that the least recently used go first (and a later request makes them
//      again). At most Bounds::failures failures are remembered, the oldest
//      forgotten first.
//   4. Generations run on a pool of their own, at most two at once, at utility
//      priority; the generator is asked for side x the screen's scale pixels.
//      A generation that nobody awaits any longer still completes and is kept.
//   5. Requests still waiting when the cache is destroyed receive their
//      answers afterwards (the destructor waits for the generations).
//
// Thread safety: main thread only; the state changes only there, so callers
// are serialised. Answers come back to the main thread.
#pragma once

#include <QFuture>
#include <QObject>
#include <QThreadPool>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "Platform/Thumbnails/ThumbnailGenerator.hpp"

namespace quarn {

// What the cache keeps at most (invariant 3).
struct ThumbnailCacheBounds {
    std::size_t imageBytes = std::size_t{64} << 20;
    std::size_t failures = 10'000;
};

class ThumbnailCache final : public QObject {
    Q_OBJECT

public:
    using Bounds = ThumbnailCacheBounds;
    // The device pixel ratio to render at, asked on the main thread per
    // generation.
    using Scale = std::function<double()>;

    // The largest side, in points, that a request may ask for.
    static constexpr double kMaxSide = 4096;

    // The process-wide cache over the Linux generator, created on first use
    // and never released; its generations under way end as the application
    // object is destroyed, before the fonts they draw with.
    // Requires: the QApplication exists; called on the main thread.
    static ThumbnailCache& shared();

    explicit ThumbnailCache(std::shared_ptr<const ThumbnailGenerator> generator, Scale scale = mainScreenScale,
                            Bounds bounds = {});
    // Waits for the generations under way.
    ~ThumbnailCache() override;

    // The thumbnail of the file at `path` for a square of `side` points, or
    // nothing when none can be made.
    [[nodiscard]] QCoro::Task<std::optional<QImage>> thumbnail(std::filesystem::path path, double side);

    // The key of a request (invariant 1).
    [[nodiscard]] static std::optional<std::string> key(const std::filesystem::path& path, double side);

    // The primary screen's device pixel ratio, or 2 without a screen.
    [[nodiscard]] static double mainScreenScale();

    // The pixels the finished images hold, in bytes.
    [[nodiscard]] std::size_t imageBytes() const { return imageBytes_; }

private:
    using Generation = QFuture<std::optional<QImage>>;
    struct Entry {
        QImage image;
        std::list<std::string>::iterator use;
    };

    // Waits for the shared cache's generations; a post routine of the
    // application object.
    static void endSharedGenerations();
    std::optional<QImage> cached(const std::string& key);
    Generation generate(const std::filesystem::path& path, int side);
    void finish(const std::string& key, const std::optional<QImage>& image);
    void keep(const std::string& key, const QImage& image);
    void rememberFailure(const std::string& key);

    std::shared_ptr<const ThumbnailGenerator> generator_;
    Scale scale_;
    Bounds bounds_;
    QThreadPool pool_;
    std::unordered_map<std::string, Entry> cache_;
    std::list<std::string> uses_;  // most recently used first
    std::size_t imageBytes_ = 0;
    std::unordered_map<std::string, Generation> inFlight_;
    std::unordered_set<std::string> failed_;
    std::deque<std::string> failureOrder_;  // oldest first
};

}  // namespace quarn
