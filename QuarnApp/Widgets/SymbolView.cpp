/*
 * Paints a named symbol in a given colour, centred in a widget of fixed size; changing the colour
 * repaints it, while the name and side stay as constructed.
 */
#include "QuarnApp/Widgets/SymbolView.hpp"

#include <QPainter>

#include "QuarnApp/Style/Symbols.hpp"

namespace quarn {

SymbolView::SymbolView(std::string name, qreal side, QSize frame, const QColor& colour, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), side_(side), colour_(colour) {
    setFixedSize(frame);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setColour(const QColor& colour) {
    if (colour == colour_) return;
    colour_ = colour;
    update();
}

QRectF SymbolView::pictureRect() const {
    // Converted to QRectF first because QRect::center() works in whole pixels: for a frame 16 wide
    // it gives 7, not 8.
    const QPointF centre = QRectF(rect()).center();
    return {centre.x() - side_ / 2, centre.y() - side_ / 2, side_, side_};
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    Symbols::paint(painter, pictureRect(), name_, colour_);
}

}  // namespace quarn
