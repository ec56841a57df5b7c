// PreviewArt: the picture at the top of a demo preview, drawn from simple
// shapes: a text page, a photo placeholder or a spreadsheet grid.
//
//   page(lines n)  a title bar 66 × 4.5, then n lines 2.5 high, 132 wide but
//                  every fourth (positions 3, 7, …) 62, 4.5 apart, inside a
//                  padding of 11, on the paper colour;
//   photo          a diagonal gradient of the tint from 0.8 to 0.32, with its
//                  symbol in white at 0.85;
//   spreadsheet    a header row 15 high on green at 0.28 and five body rows 14
//                  high (the last at 0.55), each with three bars, on the paper.
//
// Thread safety: main thread only (it paints).
#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>

#include "QuarnApp/Onboarding/Demo/OnboardingDemo.hpp"

namespace quarn::PreviewArt {

// Draws `art` filling `rect` (the caller clips), `paper` under the page and
// the spreadsheet.
void paint(QPainter& painter, const QRectF& rect, const DemoPreview::Art& art, const QColor& paper);

// The rectangles of the page's title bar and lines, in order, for `lines`
// lines in `rect`.
[[nodiscard]] std::vector<QRectF> pageBars(const QRectF& rect, int lines);

}  // namespace quarn::PreviewArt
