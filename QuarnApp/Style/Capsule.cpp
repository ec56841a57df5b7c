/*
 * Paints one rounded shape in up to three layers, back to front: shadow, fill, hairline border.
 * The caller's painter state is saved and restored around them.
 */
#include "QuarnApp/Style/Capsule.hpp"

#include <algorithm>

#include "QuarnApp/Style/Metrics.hpp"
#include "QuarnApp/Style/Palette.hpp"

namespace quarn {

void paintCapsule(QPainter& painter, const QRectF& rect, const CapsuleLook& look) {
    // A 40 by 20 rect with a negative radius gets corners of 10.
    const qreal radius = look.radius < 0 ? std::min(rect.width(), rect.height()) / 2 : look.radius;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (look.shadow) {
        // The wider ring comes first; where both overlap, an opaque shadow colour builds up from
        // 0.5 to 0.75.
        for (const qreal spread : {2.5, 1.25}) {
            painter.setBrush(withOpacity(*look.shadow, 0.5));
            painter.drawPath(roundedPath(rect.translated(0, 1).adjusted(-spread, -spread, spread, spread),
                                         radius + spread, CornerStyle::continuous));
        }
    }
    painter.setBrush(look.fill);
    painter.drawPath(roundedPath(rect, radius, CornerStyle::continuous));
    if (look.border) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(*look.border, Metrics::hairline));
        painter.drawPath(roundedPath(hairlineRect(rect), std::max<qreal>(0, radius - Metrics::hairline / 2),
                                     CornerStyle::continuous));
    }
    painter.restore();
}

}  // namespace quarn
