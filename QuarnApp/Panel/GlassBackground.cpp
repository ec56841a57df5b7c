/*
 * Picks one of three surfaces, works out its fill from the palette and the optional tint, and
 * paints it as a rounded shape. paint() runs the steps in that order: surface() chooses, fill()
 * colours, and only glass gets the second, outlined path.
 */
#include "QuarnApp/Panel/GlassBackground.hpp"

#include <QtGlobal>

#include "QuarnApp/Style/Metrics.hpp"
#include "QuarnApp/Style/Palette.hpp"

namespace quarn {

namespace {

constexpr qreal kGlassOpacity = 0.78;
constexpr qreal kTintShare = 0.18;
constexpr qreal kGlassEdgeOpacity = 0.22;

QColor blend(const QColor& base, const QColor& over, qreal share) {
    return QColor::fromRgbF(static_cast<float>(base.redF() * (1 - share) + over.redF() * share),
                            static_cast<float>(base.greenF() * (1 - share) + over.greenF() * share),
                            static_cast<float>(base.blueF() * (1 - share) + over.blueF() * share),
                            base.alphaF());
}

}  // namespace

bool GlassBackground::renderRequested() { return qEnvironmentVariableIsSet("QUARN_RENDER"); }

GlassBackground::Surface GlassBackground::surface(bool compositing) {
    // Tested first, so the render plate wins whether or not a compositor runs.
    if (renderRequested()) return Surface::renderPlate;
    return compositing ? Surface::glass : Surface::opaquePlate;
}

QColor GlassBackground::fill(Surface surface, const QPalette& palette) const {
    // The Active group is named so that the plate keeps its colour when the window loses the
    // keyboard.
    QColor window = palette.color(QPalette::Active, QPalette::Window);
    // The opaque plate relies on this, as blend() passes the base's alpha on.
    window.setAlphaF(1);
    switch (surface) {
        case Surface::renderPlate: return withOpacity(window, renderPlateOpacity);
        case Surface::opaquePlate: return tint_ ? blend(window, *tint_, kTintShare) : window;
        case Surface::glass: {
            const QColor tinted = tint_ ? blend(window, *tint_, kTintShare) : window;
            return withOpacity(tinted, kGlassOpacity);
        }
    }
    return window;
}

void GlassBackground::paint(QPainter& painter, const QRectF& rect, const QPalette& palette, bool compositing) const {
    const Surface kind = surface(compositing);
    // Pen, brush and render hint are put back by restore(), so the caller's painter comes out as
    // it went in.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill(kind, palette));
    painter.drawPath(roundedPath(rect, cornerRadius_, Metrics::cornerStyle));
    if (kind == Surface::glass) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withOpacity(Qt::white, kGlassEdgeOpacity), Metrics::hairline));
        painter.drawPath(roundedPath(hairlineRect(rect), cornerRadius_, Metrics::cornerStyle));
    }
    painter.restore();
}

}  // namespace quarn
