#include "QuarnApp/Style/RectClip.hpp"

#include <algorithm>

namespace quarn::RectClip {

namespace {

// Qt 6 splits a fill across its pool from 96 spans; an image fill gives one
// span per row and clip rectangle, so bands of 32 rows stay below that with
// up to two clip rectangles on a row.
constexpr int kBandRows = 32;

}  // namespace

void paintEach(QPainter& painter, const QRegion& region, const std::function<void(QPainter&)>& paint) {
    for (const QRect& rect : region) {
        painter.save();
        painter.setClipRect(rect, Qt::IntersectClip);
        paint(painter);
        painter.restore();
    }
}

void drawImageInBands(QPainter& painter, QPointF topLeft, const QImage& image) {
    const qreal ratio = image.devicePixelRatio();
    for (int top = 0; top < image.height(); top += kBandRows) {
        const int rows = std::min(kBandRows, image.height() - top);
        const QRectF source(0, top, image.width(), rows);
        const QRectF target(topLeft + QPointF(0, top / ratio), QSizeF(image.width(), rows) / ratio);
        painter.drawImage(target, image, source);
    }
}

}  // namespace quarn::RectClip
