/*
 * Turns the search panel's frame and the content's fitting height into the preview's frame and
 * height, and judges when a height difference calls for a resize.
 */
#include "QuarnApp/PreviewPanel/PreviewGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace quarn::PreviewGeometry {

QRectF frameBeside(const QRectF& panel, qreal height, const std::optional<QRectF>& pointerScreenArea) {
    qreal x = panel.right() + kGap;
    if (pointerScreenArea && x + kWidth > pointerScreenArea->right() - kEdgeMargin) {
        x = panel.left() - kWidth - kGap;
    }
    return {x, panel.top(), kWidth, height};
}

qreal height(qreal fittingHeight, const std::optional<qreal>& mainScreenAvailableHeight) {
    // A screen 1000 high caps at 840; one 300 high caps at 140, which the last step lifts to 220.
    const qreal cap = mainScreenAvailableHeight ? *mainScreenAvailableHeight - kScreenReserve : kCapWithoutScreen;
    // NaN fails the comparison and counts as content that reports nothing.
    const qreal wanted = fittingHeight > 1 ? std::min(fittingHeight, cap) : std::min(kEmptyHeight, cap);
    return std::max(wanted, kMinHeight);
}

// Negated so that a NaN difference asks for a resize.
bool needsResize(qreal current, qreal wanted) { return !(std::abs(current - wanted) <= kResizeTolerance); }

}  // namespace quarn::PreviewGeometry
