// DemoResultRow: one result row of the demo's mock panel, 44 high.
//
// From the left, inside a padding of 9, 10 apart: the icon tile (28 × 28,
// radius 6, the tint at 0.3 selected and 0.16 otherwise, the symbol at 12 in
// white or the tint), the title (11.5, medium) over the subtitle (9.5,
// fitted as the panel's rows fit theirs: whole words, the folder giving way
// first; white at 0.8 or secondary), then at the right the
// badge (8.5, medium, white at 0.85 or secondary, on a capsule of white at
// 0.18 or the primary colour at 0.07, padded 5 by 2). Selected, the row lies
// on an accent gradient from 0.95 to 0.78 with radius 10 and draws in white.
//
// Thread safety: main thread only (it paints).
#pragma once

#include <QFontMetricsF>
#include <QPainter>
#include <QPalette>
#include <QRectF>

#include "QuarnApp/Onboarding/Demo/OnboardingDemo.hpp"

namespace quarn::DemoResultRow {

inline constexpr qreal height = 44;

// The icon tile of a row drawn in `rect`.
[[nodiscard]] QRectF iconRect(const QRectF& rect);
// The badge's capsule of `row` drawn in `rect`.
[[nodiscard]] QRectF badgeRect(const QRectF& rect, const DemoRow& row);

// A row's subtitle, "<folder> · <text>", fitted to `width` as `metrics`
// measures it (SubtitleFit); one without the separator is a folder.
[[nodiscard]] QString fittedSubtitle(const QString& subtitle, const QFontMetricsF& metrics, qreal width);

// Draws `row` in `rect`, `selected` of the way (0 to 1) to its selected look.
void paint(QPainter& painter, const QRectF& rect, const DemoRow& row, qreal selected, const QPalette& palette);

}  // namespace quarn::DemoResultRow
