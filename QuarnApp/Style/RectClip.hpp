// RectClip: painting into rectangular clips, the only clips into which Qt's
// raster engine blits an image straight.
//
// Into any other clip (the region of a partial repaint made of several
// rectangles, a clip path), and with any composition mode but SourceOver, an
// image is filled span by span, a row at a time; and a fill of more than a
// few dozen spans is split across Qt's GUI thread pool and waited for. For the
// pictures of an animation that hand-off costs more than the drawing, and
// it comes at every frame.
//
// Thread safety: main thread only (it paints).
#pragma once

#include <QImage>
#include <QPainter>
#include <QRegion>
#include <functional>

namespace quarn::RectClip {

// Calls `paint` once for each rectangle of `region`, with `painter` clipped to
// that rectangle alone (within its clip before); the painter's state is the
// same afterwards. The rectangles of a region do not overlap, so every pixel
// is drawn once, as one call over the whole region would draw it.
void paintEach(QPainter& painter, const QRegion& region, const std::function<void(QPainter&)>& paint);

// Draws `image` with its top left at `topLeft` (logical coordinates under the
// painter's transform, which must not scale or turn) in bands of rows short
// enough that Qt fills each on the calling thread. The pixels are those of
// one drawImage(), which treats every row alike.
void drawImageInBands(QPainter& painter, QPointF topLeft, const QImage& image);

}  // namespace quarn::RectClip
