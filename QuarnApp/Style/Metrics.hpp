// Metrics: the corner styles of the panels' rounded outlines and the one
// path function that draws them.
//
// Thread safety: pure functions and constants, safe from any thread.
#pragma once

#include <QPainterPath>
#include <QRectF>

namespace quarn {

// Plain circular arcs, or the softer continuous curvature. Continuous corners
// are drawn as circular arcs too, with the radius kept within half the shorter
// side so that a large radius gives a capsule.
enum class CornerStyle { circular, continuous };

namespace Metrics {

// The corner style of the panels' outlines.
inline constexpr CornerStyle cornerStyle = CornerStyle::circular;

// Width of every hairline border and divider.
inline constexpr qreal hairline = 0.75;

}  // namespace Metrics

// The outline of `rect` with corners of `radius` in `style`.
[[nodiscard]] QPainterPath roundedPath(const QRectF& rect, qreal radius, CornerStyle style);

// A capsule filling `rect` (continuous corners).
[[nodiscard]] QPainterPath capsulePath(const QRectF& rect);

// `rect` moved half a hairline inwards on every side, so that a hairline
// stroked along it lies inside the original edge.
[[nodiscard]] QRectF hairlineRect(const QRectF& rect);

}  // namespace quarn
