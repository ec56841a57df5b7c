// OverlayGeometry: where the search panel goes and how high it is, as pure
// functions of the screen's visible rectangle and the heights involved.
//
// All rectangles are in Qt's global coordinates: logical pixels, origin at
// the top left, y pointing down. The panel's top edge is set at each show
// (`anchorTop`); resizes keep it and move only the bottom edge. Heights stay
// fractional here; the window itself is rounded up to whole pixels.
//
// Thread safety: pure functions.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <optional>

class QScreen;

namespace quarn::OverlayGeometry {

inline constexpr qreal panelWidth = 680;
inline constexpr qreal minimumHeight = 64;
// The room kept below the panel on its screen.
inline constexpr qreal screenMargin = 120;
// The height cap when no screen is known.
inline constexpr qreal capWithoutScreen = 780;
// Height changes up to this much leave the panel as it is.
inline constexpr qreal resizeTolerance = 0.5;
// The margin of the backdrop around the panel in renderToPNG.
inline constexpr qreal backdropMargin = 40;

struct Placement {
    qreal anchorTop = 0;
    QRectF frame;
};

// The panel on the visible rectangle `visible` of its screen, keeping its
// height: centred horizontally (x taken to the nearest whole pixel, halves
// away from zero), its top a fifth of the way down. Without a screen, none:
// the frame and anchor stay as they are.
[[nodiscard]] std::optional<Placement> placement(const std::optional<QRectF>& visible, qreal height);

// The height the panel takes when its content asks for `requested`, or none
// when the panel stays as it is: a request of 1 or less is ignored; the
// height is at least 64 and at most the visible height less 120 (780 without
// a screen); a change of half a pixel or less is no change.
[[nodiscard]] std::optional<qreal> resizedHeight(qreal requested, qreal currentHeight,
                                                 const std::optional<qreal>& visibleHeight);

// The panel's frame at `height` below `anchorTop`, at its left edge `x`.
[[nodiscard]] QRectF frameBelow(qreal x, qreal anchorTop, qreal height);

// The backdrop's size around a panel of `panel`, and where the panel sits on it.
[[nodiscard]] QSizeF backdropSize(const QSizeF& panel);
[[nodiscard]] QPointF backdropOffset();
// The ends of the backdrop's gradient on an image of `size`: the direction
// 55 degrees above the horizontal (y pointing down), from the bottom-left
// corner to the line through the top-right corner.
struct GradientLine {
    QPointF start;
    QPointF end;
};
[[nodiscard]] GradientLine backdropGradient(const QSizeF& size);

// The screen under `pointer`, else the primary screen, else the first; null
// when there is none.
[[nodiscard]] QScreen* screenUnder(const QPointF& pointer);

}  // namespace quarn::OverlayGeometry
