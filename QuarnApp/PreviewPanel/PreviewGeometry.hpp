// PreviewGeometry: where the preview stands beside the search panel and how
// high it is, as pure functions in screen coordinates with y growing
// downwards ("tops level" means equal top()).
//
// Thread safety: pure functions, any thread.
#pragma once

#include <QRectF>
#include <optional>

namespace quarn::PreviewGeometry {

inline constexpr qreal kWidth = 280;
inline constexpr qreal kGap = 12;
inline constexpr qreal kEdgeMargin = 8;
inline constexpr qreal kMinHeight = 220;
inline constexpr qreal kEmptyHeight = 320;
inline constexpr qreal kScreenReserve = 160;
inline constexpr qreal kCapWithoutScreen = 740;
inline constexpr qreal kResizeTolerance = 0.5;

// The preview's frame of `height` beside the search panel's `panel` frame:
// kGap to its right, or kGap to its left when the right placement would pass
// the right edge of `pointerScreenArea` (the available area of the screen
// under the pointer) less kEdgeMargin. The left placement is not tested
// again, and without a screen there is no test at all. The tops are level.
[[nodiscard]] QRectF frameBeside(const QRectF& panel, qreal height, const std::optional<QRectF>& pointerScreenArea);

// The preview's height for content that fits in `fittingHeight`: at most the
// main screen's available height less kScreenReserve (kCapWithoutScreen
// without one), kEmptyHeight when the content reports 1 or less, and never
// below kMinHeight, which wins over the cap.
[[nodiscard]] qreal height(qreal fittingHeight, const std::optional<qreal>& mainScreenAvailableHeight);

// Whether a window `current` high must be resized to `wanted`.
[[nodiscard]] bool needsResize(qreal current, qreal wanted);

}  // namespace quarn::PreviewGeometry
