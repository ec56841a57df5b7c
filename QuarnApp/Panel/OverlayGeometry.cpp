/*
 * Turns a screen's visible rectangle and the heights asked for into the panel's frame, and lays
 * out the backdrop. placement() fixes the anchor and builds its rectangle through frameBelow(), so
 * calling that again with the same x and anchor moves the bottom edge alone. Nothing is kept
 * between calls.
 */
#include "QuarnApp/Panel/OverlayGeometry.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace quarn::OverlayGeometry {

namespace {

constexpr qreal kTopShare = 0.2;
constexpr qreal kGradientDegrees = 55;

}  // namespace

std::optional<Placement> placement(const std::optional<QRectF>& visible, qreal height) {
    if (!visible) return std::nullopt;
    // A visible rectangle of 1920 by 1080 at the origin gives an anchor of 216 and an x of 960 -
    // 340 = 620.
    const qreal anchorTop = visible->top() + kTopShare * visible->height();
    // std::round takes halves away from zero.
    const qreal x = std::round(visible->center().x() - panelWidth / 2);
    return Placement{anchorTop, frameBelow(x, anchorTop, height)};
}

std::optional<qreal> resizedHeight(qreal requested, qreal currentHeight, const std::optional<qreal>& visibleHeight) {
    // Written as a negation so that NaN is refused as well.
    if (!(requested > 1)) return std::nullopt;
    const qreal cap = visibleHeight ? *visibleHeight - screenMargin : capWithoutScreen;
    // The cap is applied last and wins over the minimum: a visible height of 160 gives 40.
    const qreal height = std::min(std::max(requested, minimumHeight), cap);
    if (std::abs(currentHeight - height) <= resizeTolerance) return std::nullopt;
    return height;
}

QRectF frameBelow(qreal x, qreal anchorTop, qreal height) { return {x, anchorTop, panelWidth, height}; }

QSizeF backdropSize(const QSizeF& panel) {
    return {panel.width() + 2 * backdropMargin, panel.height() + 2 * backdropMargin};
}

QPointF backdropOffset() { return {backdropMargin, backdropMargin}; }

GradientLine backdropGradient(const QSizeF& size) {
    const qreal radians = kGradientDegrees * M_PI / 180;
    const QPointF direction(std::cos(radians), -std::sin(radians));
    const QPointF start(0, size.height());
    const QPointF toTopRight = QPointF(size.width(), 0) - start;
    // `direction` has length 1, so the dot product is the distance along it: about 139.3 for a 100
    // by 100 image.
    const qreal reach = QPointF::dotProduct(toTopRight, direction);
    return {start, start + direction * reach};
}

QScreen* screenUnder(const QPointF& pointer) {
    if (QScreen* screen = QGuiApplication::screenAt(pointer.toPoint())) return screen;
    if (QScreen* primary = QGuiApplication::primaryScreen()) return primary;
    const QList<QScreen*> screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.first();
}

}  // namespace quarn::OverlayGeometry
