// Symbols: the application's one table of small pictures (folder, gear,
// warning triangle, …), drawn in a single colour so that they take the tint
// of the text beside them. The pictures are our own artwork, kept as SVG on a
// 24 × 24 grid and drawn in black; drawing tints every covered pixel with the
// caller's colour, keeping its coverage. Parts that must read as holes (the
// mark in a filled triangle or circle) are cut out of the shape.
//
// Names follow the symbol vocabulary the windows use ("gearshape",
// "exclamationmark.triangle.fill", …); every window takes its pictures from
// here, and a new picture is a new row of the table.
//
// Thread safety: main thread only (the parsed pictures are cached unlocked).
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <string_view>

namespace quarn::Symbols {

// The SVG text of the picture `name`, or null when the table has none.
[[nodiscard]] const char* svg(std::string_view name);

// Whether the table has a picture `name`.
[[nodiscard]] bool contains(std::string_view name);

// The picture `name` in `colour`, fitted into a square of `side` logical
// pixels and rendered at `devicePixelRatio`. A null image for an unknown name
// or a side below one device pixel.
[[nodiscard]] QImage image(std::string_view name, qreal side, const QColor& colour, qreal devicePixelRatio = 1);

// Draws the picture `name` in `colour`, as the largest square centred in
// `rect`, at the painter's device pixel ratio. Gives false, drawing nothing,
// for an unknown name.
bool paint(QPainter& painter, const QRectF& rect, std::string_view name, const QColor& colour);

}  // namespace quarn::Symbols
