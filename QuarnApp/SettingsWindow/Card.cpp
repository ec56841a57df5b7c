/*
 * Stacks the added widgets in one padded column and paints the rounded backdrop that lies behind
 * them.
 */
#include "QuarnApp/SettingsWindow/Card.hpp"

#include <QPainter>

#include "QuarnApp/Style/Metrics.hpp"
#include "QuarnApp/Style/Palette.hpp"

namespace quarn {

Card::Card(int padding, QWidget* parent) : QWidget(parent), padding_(padding), content_(new QVBoxLayout(this)) {
    content_->setContentsMargins(padding, padding, padding, padding);
    content_->setSpacing(kSpacing);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void Card::add(QWidget* widget, Qt::Alignment alignment) { content_->addWidget(widget, 0, alignment); }

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The line is centred on its path, so it needs this inset; along the bare widget edge its
    // outer half would be clipped.
    const QRectF outline = hairlineRect(QRectF(rect()));
    const QPainterPath path = roundedPath(outline, kRadius, CornerStyle::continuous);
    // Colours come from the palette at each paint, so a theme change needs only a repaint.
    painter.setPen(QPen(withOpacity(foreground(palette(), Foreground::primary), 0.08), Metrics::hairline,
                        Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(withOpacity(palette().color(QPalette::Active, QPalette::Base), 0.5));
    painter.drawPath(path);
}

}  // namespace quarn
