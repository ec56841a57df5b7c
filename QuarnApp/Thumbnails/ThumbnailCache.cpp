#include "QuarnApp/Thumbnails/ThumbnailCache.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <qcoro/qcorofuture.h>

#include "Platform/Thumbnails/LinuxThumbnailGenerator.hpp"
#include "QuarnApp/Thumbnails/ThumbnailHelpers.hpp"
#include "QuarnApp/Tasks/DetachedWork.hpp"

namespace quarn {

namespace {

constexpr int kConcurrentGenerations = 2;

int pixelSide(int side, double scale) {
    if (!std::isfinite(scale) || scale <= 0) scale = 2;
    return std::max(1, static_cast<int>(std::lround(side * scale)));
}

}  // namespace

ThumbnailCache& ThumbnailCache::shared() {
    // Pictures, PDF and SVG files are rendered in helper processes, which end
    // with the process.
    static ThumbnailHelpers* const helpers = new ThumbnailHelpers(ThumbnailHelpers::besideExecutable());
    // Never released, but the generations under way end while the
    // application object is destroyed, before its fonts go: a text page is
    // drawn with them. Each is bounded (the helpers' deadline).
    static ThumbnailCache* const cache = [] {
        auto* made = new ThumbnailCache(std::make_shared<LinuxThumbnailGenerator>(
            SharedThumbnails::ofUser(), [](const std::filesystem::path& path, int side) { return helpers->render(path, side); }));
        qAddPostRoutine(endSharedGenerations);
        return made;
    }();
    return *cache;
}

void ThumbnailCache::endSharedGenerations() { shared().pool_.waitForDone(); }

ThumbnailCache::ThumbnailCache(std::shared_ptr<const ThumbnailGenerator> generator, Scale scale, Bounds bounds)
    : generator_(std::move(generator)), scale_(std::move(scale)), bounds_(bounds) {
    pool_.setMaxThreadCount(kConcurrentGenerations);
}

ThumbnailCache::~ThumbnailCache() { pool_.waitForDone(); }

double ThumbnailCache::mainScreenScale() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->devicePixelRatio() : 2.0;
}

std::optional<std::string> ThumbnailCache::key(const std::filesystem::path& path, double side) {
    if (!std::isfinite(side) || side < 1 || side >= kMaxSide + 1) return std::nullopt;
    return path.native() + '|' + std::to_string(static_cast<int>(side));
}

QCoro::Task<std::optional<QImage>> ThumbnailCache::thumbnail(std::filesystem::path path, double side) {
    const std::optional<std::string> requestKey = key(path, side);
    if (!requestKey) co_return std::nullopt;
    if (auto image = cached(*requestKey)) co_return image;
    if (failed_.contains(*requestKey)) co_return std::nullopt;
    if (const auto running = inFlight_.find(*requestKey); running != inFlight_.end()) {
        auto joined = qCoro(running->second).waitForFinished();
        co_return co_await joined;
    }
    // The request that starts a generation stores its answer. The pool's
    // future always ends (nothing cancels it), so this resumes even when the
    // cache is gone by then; it then only hands the answer on.
    Generation generation = generate(path, static_cast<int>(side));
    inFlight_.emplace(*requestKey, generation);
    const QPointer<ThumbnailCache> self(this);
    auto waiting = qCoro(generation).waitForFinished();
    std::optional<QImage> image = co_await waiting;
    if (self) self->finish(*requestKey, image);
    co_return image;
}

std::optional<QImage> ThumbnailCache::cached(const std::string& key) {
    const auto found = cache_.find(key);
    if (found == cache_.end()) return std::nullopt;
    uses_.splice(uses_.begin(), uses_, found->second.use);
    return found->second.image;
}

ThumbnailCache::Generation ThumbnailCache::generate(const std::filesystem::path& path, int side) {
    const int pixels = pixelSide(side, scale_());
    return QtConcurrent::run(&pool_, [generator = generator_, file = path, pixels]() -> std::optional<QImage> {
        Tasks::applyPriority(Tasks::Priority::Utility);
        try {
            return generator->thumbnail(file, pixels);
        } catch (const std::exception&) {
            return std::nullopt;  // a generator that throws made no picture
        }
    });
}

void ThumbnailCache::finish(const std::string& key, const std::optional<QImage>& image) {
    inFlight_.erase(key);
    if (image && !image->isNull()) {
        keep(key, *image);
    } else {
        rememberFailure(key);
    }
}

void ThumbnailCache::keep(const std::string& key, const QImage& image) {
    uses_.push_front(key);
    cache_.insert_or_assign(key, Entry{image, uses_.begin()});
    imageBytes_ += static_cast<std::size_t>(image.sizeInBytes());
    // The newest image stays even when it alone passes the bound.
    while (imageBytes_ > bounds_.imageBytes && uses_.size() > 1) {
        const auto oldest = cache_.find(uses_.back());
        imageBytes_ -= static_cast<std::size_t>(oldest->second.image.sizeInBytes());
        cache_.erase(oldest);
        uses_.pop_back();
    }
}

void ThumbnailCache::rememberFailure(const std::string& key) {
    if (!failed_.insert(key).second) return;
    failureOrder_.push_back(key);
    while (failureOrder_.size() > bounds_.failures) {
        failed_.erase(failureOrder_.front());
        failureOrder_.pop_front();
    }
}

}  // namespace quarn
