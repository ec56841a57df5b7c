// Capsule: the filled, hairline-bordered rounded shapes behind chips, pills,
// badges and key caps, with continuous corners.
//
// Thread safety: main thread only (it paints).
#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <optional>

namespace quarn {

struct CapsuleLook {
    CapsuleLook(QColor fill, std::optional<QColor> border = std::nullopt, std::optional<QColor> shadow = std::nullopt,
                qreal radius = -1)
        : fill(fill), border(border), shadow(shadow), radius(radius) {}

    QColor fill;
    std::optional<QColor> border;  // a hairline inside the edge
    std::optional<QColor> shadow;  // a soft glow one pixel below
    qreal radius;                  // below zero: half the height, a capsule
};

void paintCapsule(QPainter& painter, const QRectF& rect, const CapsuleLook& look);

}  // namespace quarn
