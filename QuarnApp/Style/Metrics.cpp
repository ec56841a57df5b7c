/*
 * Builds rounded outlines and the half-hairline inset that borders are stroked along.
 */
#include "QuarnApp/Style/Metrics.hpp"

#include <algorithm>

namespace quarn {

QPainterPath roundedPath(const QRectF& rect, qreal radius, CornerStyle style) {
    QPainterPath path;
    const qreal limit = std::min(rect.width(), rect.height()) / 2;
    // Radius 30 on a 40 by 20 rect becomes 10 when continuous; circular passes 30 on unchanged.
    const qreal r = style == CornerStyle::continuous ? std::min(radius, limit) : radius;
    path.addRoundedRect(rect, r, r);
    return path;
}

QPainterPath capsulePath(const QRectF& rect) {
    return roundedPath(rect, std::min(rect.width(), rect.height()) / 2, CornerStyle::continuous);
}

QRectF hairlineRect(const QRectF& rect) {
    const qreal half = Metrics::hairline / 2;
    // Each side moves by 0.375.
    return rect.adjusted(half, half, -half, -half);
}

}  // namespace quarn
