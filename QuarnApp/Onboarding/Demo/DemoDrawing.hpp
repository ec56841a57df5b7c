// DemoDrawing: the few drawing steps that the demo stage's pieces share:
// soft drop shadows, plates with a gradient hairline and key caps pressed
// part way. Sizes are logical pixels; the demo's fonts are panelFont().
//
// Thread safety: main thread only (it paints).
#pragma once

#include <QColor>
#include <QPainter>
#include <QPalette>
#include <QRectF>
#include <QStringList>

namespace quarn::DemoDrawing {

// A soft shadow of the rounded rectangle `rect` (corner `radius`) in
// `colour`, blurred over about `blur` and moved down by `dy`. Drawn from a
// picture made once per radius, colour, blur and pixel ratio (its corners
// as they are, its edges stretched), which is what drawing its layers gives;
// a shape too small for that, from a picture of its size kept while it is
// in use. Under a painter that scales or turns, the small shape's layers are
// drawn themselves.
void paintShadow(QPainter& painter, const QRectF& rect, qreal radius, const QColor& colour, qreal blur, qreal dy);

// A rounded plate filled with `fill` and stroked inside its edge by a
// hairline whose colour runs from white at `topOpacity` to white at
// `bottomOpacity`. Under a painter that only moves, drawn from a picture of
// its size kept while it is in use.
void paintPlate(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill, qreal topOpacity,
                qreal bottomOpacity);

// A key-cap row centred on `centre`, `pressed` of the way (0 to 1) to its
// pressed look: it shrinks along, and takes the pressed colour past half way.
void paintCaps(QPainter& painter, const QStringList& keys, qreal pressed, qreal size, QPointF centre,
               const QPalette& palette);

}  // namespace quarn::DemoDrawing
