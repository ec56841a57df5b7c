// StageImages: renders a widget into an image, and keeps the images of a
// failing test in test-images/ beside the test log.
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

}  // namespace quarn::test
