// SoftShadow: blurred copies of shapes, for the shadows and glows that the
// setup pages draw under their buttons and cards. A blur of radius r is a
// Gaussian of standard deviation r / 2, made of three box blurs; the image
// is larger than the shape by the blur's reach on every side.
//
// Callers render a shadow once per size and colour and keep it: blurring is
// far slower than drawing the image.
//
// Thread safety: pure functions; any thread (they paint into images only).
#pragma once

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>

namespace quarn::SoftShadow {

struct Image {
    QImage image;   // device pixels, with its device pixel ratio set
    QPointF origin; // where its top-left corner goes, in the shape's coordinates
    bool isNull() const { return image.isNull(); }
};

// `shape` filled with `colour` and blurred by `radius` logical pixels, at
// `devicePixelRatio`.
[[nodiscard]] Image of(const QPainterPath& shape, const QColor& colour, qreal radius, qreal devicePixelRatio = 1);

// `image` (premultiplied ARGB) blurred in place by `radius` device pixels.
void blur(QImage& image, qreal radius);

// How far a blur of `radius` reaches beyond its shape.
[[nodiscard]] qreal reach(qreal radius);

}  // namespace quarn::SoftShadow
