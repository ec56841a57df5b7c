/*
 * Shows a type icon at once and replaces it when the cache delivers an image. Construction and a
 * change of path both go through startLoad(), which resets the display and starts the load()
 * coroutine. Painting uses only the stored icon or image and never starts a load.
 */
#include "QuarnApp/Thumbnails/FileThumbnail.hpp"

#include <QPainter>
#include <cmath>

#include "Platform/Workspace/Workspace.hpp"
#include "QuarnApp/Style/Metrics.hpp"
#include "QuarnApp/Style/Palette.hpp"
#include "QuarnApp/Thumbnails/FileIcon.hpp"
#include "QuarnApp/Thumbnails/ThumbnailCache.hpp"

namespace quarn {

namespace {

constexpr qreal kBorderWidth = 0.5;
constexpr qreal kBorderOpacity = 0.10;

// `size` scaled to fit inside `bounds`, aspect ratio kept, centred.
QRectF fitted(const QSizeF& size, const QRectF& bounds) {
    if (size.isEmpty()) return bounds;
    // A 400 x 200 image in a 48-pixel square becomes 48 x 24, placed 12 pixels down.
    const QSizeF scaled = size.scaled(bounds.size(), Qt::KeepAspectRatio);
    return {bounds.center().x() - scaled.width() / 2, bounds.center().y() - scaled.height() / 2, scaled.width(),
            scaled.height()};
}

}  // namespace

FileThumbnail::FileThumbnail(std::filesystem::path path, qreal side, qreal cornerRadius, QWidget* parent)
    : FileThumbnail(std::move(path), side, cornerRadius, ThumbnailCache::shared(), parent) {}

FileThumbnail::FileThumbnail(std::filesystem::path path, qreal side, qreal cornerRadius, ThumbnailCache& cache,
                             QWidget* parent)
    : QWidget(parent), path_(std::move(path)), side_(side), cornerRadius_(cornerRadius), cache_(cache) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Rounded up so that a fractional side is not cut off: 47.5 gives a 48-pixel widget, while
    // painting still uses 47.5.
    const int pixels = static_cast<int>(std::ceil(side_));
    setFixedSize(pixels, pixels);
    startLoad();
}

QSize FileThumbnail::sizeHint() const { return size(); }

void FileThumbnail::setPath(const std::filesystem::path& path) {
    if (path == path_) return;
    path_ = path;
    startLoad();
}

void FileThumbnail::startLoad() {
    icon_ = fileIcon(displayPath(path_));
    thumbnail_.reset();
    update();
    // Advanced even for an empty path, so that a load still running for the previous path cannot
    // store its answer.
    ++loadToken_;
    if (path_.empty()) return;
    // The task runs on without being awaited. When the cache can answer at once, loaded() is
    // emitted before this call returns.
    static_cast<void>(load(this, cache_, path_, side_ * 2, loadToken_));
}

// Static, with its own copies of path and token, because the widget may be destroyed during the
// await; self is the only way back to it.
QCoro::Task<> FileThumbnail::load(QPointer<FileThumbnail> self, ThumbnailCache& cache, std::filesystem::path path,
                                  double side,
                                  std::uint64_t token) {
    auto answer = cache.thumbnail(path, side);
    std::optional<QImage> image = co_await answer;
    // A view that is gone, or that shows another path by now, keeps what it has.
    if (!self || self->loadToken_ != token) co_return;
    // An empty answer leaves the icon in place, and loaded() is still emitted.
    self->thumbnail_ = std::move(image);
    self->update();
    emit self->loaded();
}

void FileThumbnail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF square(0, 0, side_, side_);
    const QPainterPath clip = roundedPath(square, cornerRadius_, CornerStyle::continuous);
    painter.save();
    painter.setClipPath(clip);
    if (thumbnail_) {
        painter.drawImage(fitted(thumbnail_->deviceIndependentSize(), square), *thumbnail_);
    } else {
        icon_.paint(&painter, square.toAlignedRect(), Qt::AlignCenter);
    }
    painter.restore();
    if (!thumbnail_) return;
    // The pen straddles its path, so moving it in by 0.25 keeps the 0.5-pixel stroke inside the
    // square; the radius shrinks equally to follow the clip's curve.
    const qreal inset = kBorderWidth / 2;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withOpacity(foreground(palette(), Foreground::primary), kBorderOpacity), kBorderWidth));
    painter.drawPath(roundedPath(square.adjusted(inset, inset, -inset, -inset), cornerRadius_ - inset,
                                 CornerStyle::continuous));
}

}  // namespace quarn
