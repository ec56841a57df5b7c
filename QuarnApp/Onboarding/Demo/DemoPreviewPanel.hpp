// DemoPreviewPanel: the preview beside the demo's mock panel, 190 wide.
//
// Inside a padding of 11, from the top, 7 apart: the picture (PreviewArt on
// paper of white 0.955, 96 high, radius 7, with a small shadow), the name
// (11, semibold, at most 2 lines), the caption when there is one (9.5,
// secondary, at most 3 lines), a divider at 0.4, and the facts (9 high lines
// 3 apart: the label in a 48-wide column, medium and tertiary; the value,
// secondary, on one line). The panel lies on the window colour at 0.94 with
// radius 16, a white gradient hairline and a shadow.
//
// Thread safety: main thread only (it paints).
#pragma once

#include <QPainter>
#include <QPalette>
#include <QRectF>

#include "QuarnApp/Onboarding/Demo/OnboardingDemo.hpp"

namespace quarn::DemoPreviewPanel {

inline constexpr qreal width = 190;

// The panel's height for `preview`.
[[nodiscard]] qreal height(const DemoPreview& preview);

// The picture's rectangle in a panel at `rect`.
[[nodiscard]] QRectF artRect(const QRectF& rect);

// Draws the panel of `preview` at `rect` (its width and height as above).
void paint(QPainter& painter, const QRectF& rect, const DemoPreview& preview, const QPalette& palette);

}  // namespace quarn::DemoPreviewPanel
