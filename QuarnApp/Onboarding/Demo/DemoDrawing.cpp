#include "QuarnApp/Onboarding/Demo/DemoDrawing.hpp"

#include <QLinearGradient>
#include <algorithm>

#include "QuarnApp/HotKey/KeycapRow.hpp"
#include "QuarnApp/Style/Metrics.hpp"
#include "QuarnApp/Style/Palette.hpp"

namespace quarn::DemoDrawing {

namespace {

// Layers of a shadow: enough for a smooth edge at the demo's sizes.
constexpr int kShadowLayers = 12;
// The scale of a key-cap row drawn fully pressed.
constexpr qreal kPressedScale = 0.92;

}  // namespace

void paintShadow(QPainter& painter, const QRectF& rect, qreal radius, const QColor& colour, qreal blur, qreal dy) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Nested outlines from `blur` / 2 inside the edge to `blur` outside, each
    // adding a share of the colour: the overlap makes the middle darkest and
    // the edge fade out.
    const QColor layer = withOpacity(colour, 1.0 / kShadowLayers);
    for (int i = kShadowLayers; i >= 1; --i) {
        const qreal spread = blur * (1.5 * static_cast<qreal>(i) / kShadowLayers - 0.5);
        painter.setBrush(layer);
        painter.drawPath(roundedPath(rect.translated(0, dy).adjusted(-spread, -spread, spread, spread),
                                     std::max<qreal>(0, radius + spread), CornerStyle::continuous));
    }
    painter.restore();
}

void paintPlate(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill, qreal topOpacity,
                qreal bottomOpacity) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(roundedPath(rect, radius, CornerStyle::continuous));
    QLinearGradient edge(rect.topLeft(), rect.bottomLeft());
    edge.setColorAt(0, withOpacity(Qt::white, topOpacity));
    edge.setColorAt(1, withOpacity(Qt::white, bottomOpacity));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QBrush(edge), Metrics::hairline));
    painter.drawPath(roundedPath(hairlineRect(rect), std::max<qreal>(0, radius - Metrics::hairline / 2),
                                 CornerStyle::continuous));
    painter.restore();
}

void paintCaps(QPainter& painter, const QStringList& keys, qreal pressed, qreal size, QPointF centre,
               const QPalette& palette) {
    const qreal amount = std::clamp<qreal>(pressed, 0, 1);
    const bool pressedLook = amount >= 0.5;
    // KeycapRow shrinks a pressed row by itself; the rest of the way is ours.
    const qreal scale = (1 - (1 - kPressedScale) * amount) / (pressedLook ? kPressedScale : 1);
    painter.save();
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);
    KeycapRow::paint(painter, keys, pressedLook, size, centre, palette);
    painter.restore();
}

}  // namespace quarn::DemoDrawing
