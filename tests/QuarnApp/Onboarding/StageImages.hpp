// StageImages: renders a widget into an image, keeps the images of a
// failing test in test-images/ beside the test log, and measures colours.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

namespace quarn::test {

// `widget` rendered at its size, as ARGB32.
[[nodiscard]] QImage render(QWidget& widget);

// Saves `image` as test-images/<test name>-<label>.png under the working
// folder when the running test has failed so far (or always while
// QUARN_KEEP_TEST_IMAGES is set); gives the path, or empty.
QString keepIfFailed(const QImage& image, const QString& label);

// The largest difference of one channel between two colours.
[[nodiscard]] int colourDistance(QRgb a, QRgb b);

// The contrast ratio of two opaque colours by their relative luminance, as
// WCAG 2 defines it: 1 (the same) to 21 (black on white).
[[nodiscard]] double contrastRatio(QRgb a, QRgb b);

// The share of `image`'s pixels whose contrast with `ground` is at least
// 3:1, the least WCAG asks of a graphic against what surrounds it.
[[nodiscard]] double contrastingShare(const QImage& image, QRgb ground);

}  // namespace quarn::test
