// GlassBackground: the translucent plate behind the search and preview panels.
//
// With a compositing window manager it is a lightly tinted, translucent fill
// in the window colour with a hairline edge; without one an opaque plate, so
// that no corner shows black. While QUARN_RENDER is set (any value, read at
// every paint) it is the opaque render plate: the window colour at 0.95,
// untinted, so that images of the panel look the same everywhere.
//
// Thread safety: main thread only (it paints).
#pragma once

#include <QColor>
#include <QPainter>
#include <QPalette>
#include <QRectF>
#include <optional>

namespace quarn {

class GlassBackground {
public:
    enum class Surface { glass, opaquePlate, renderPlate };

    static constexpr qreal renderPlateOpacity = 0.95;

    explicit GlassBackground(qreal cornerRadius, std::optional<QColor> tint = std::nullopt)
        : cornerRadius_(cornerRadius), tint_(std::move(tint)) {}

    [[nodiscard]] qreal cornerRadius() const noexcept { return cornerRadius_; }

    // True while the process environment holds QUARN_RENDER.
    [[nodiscard]] static bool renderRequested();

    // What paint() draws, given whether a compositor blends the window.
    [[nodiscard]] static Surface surface(bool compositing);

    // The fill of `surface` over the palette's window colour.
    [[nodiscard]] QColor fill(Surface surface, const QPalette& palette) const;

    // Fills `rect` with the rounded surface.
    void paint(QPainter& painter, const QRectF& rect, const QPalette& palette, bool compositing) const;

private:
    qreal cornerRadius_;
    std::optional<QColor> tint_;
};

}  // namespace quarn
