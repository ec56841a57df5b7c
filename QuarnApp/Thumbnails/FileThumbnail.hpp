// FileThumbnail: a square that shows a file's picture: the icon of its type at
// once, then the thumbnail from the ThumbnailCache when one arrives.
//
// Invariants:
//   1. The square is clipped with continuous corners of cornerRadius(); a
//      0.5-pixel border in the primary colour at 10 % lies over a thumbnail,
//      never over the icon.
//   2. The cache is asked for side x 2 (it renders at the screen's scale on
//      top of that).
//   3. One load per path: setting another path drops the shown thumbnail and
//      starts a new load; the answer of an earlier load is never shown (each
//      load carries a token, and only the newest token may store its
//      answer). The generation an abandoned load started still completes and
//      stays in the cache.
//
// Thread safety: main thread only. Requires: the cache outlives the view.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <qcoro/qcorotask.h>

namespace quarn {

class ThumbnailCache;

class FileThumbnail : public QWidget {
    Q_OBJECT

public:
    // A view of `side` x `side` pixels over ThumbnailCache::shared().
    // The path is bytes; only the icon's choice reads its name as UTF-8.
    FileThumbnail(std::filesystem::path path, qreal side, qreal cornerRadius, QWidget* parent = nullptr);
    FileThumbnail(std::filesystem::path path, qreal side, qreal cornerRadius, ThumbnailCache& cache,
                  QWidget* parent = nullptr);

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    // Shows `path` from now on (invariant 3); the same path changes nothing.
    void setPath(const std::filesystem::path& path);

    [[nodiscard]] qreal side() const noexcept { return side_; }
    [[nodiscard]] qreal cornerRadius() const noexcept { return cornerRadius_; }
    // The loaded thumbnail of path(); none while the icon shows.
    [[nodiscard]] const std::optional<QImage>& thumbnail() const noexcept { return thumbnail_; }

    [[nodiscard]] QSize sizeHint() const override;

signals:
    // A load for the current path ended, with or without a thumbnail.
    void loaded();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static QCoro::Task<> load(QPointer<FileThumbnail> self, ThumbnailCache& cache, std::filesystem::path path,
                              double side, std::uint64_t token);
    void startLoad();

    std::filesystem::path path_;
    qreal side_;
    qreal cornerRadius_;
    ThumbnailCache& cache_;
    QIcon icon_;
    std::optional<QImage> thumbnail_;
    std::uint64_t loadToken_ = 0;
};

}  // namespace quarn
