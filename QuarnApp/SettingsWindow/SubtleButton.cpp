/*
 * Measures, paints and hit-tests a button from its font, text and optional symbol. A layout takes
 * the width from sizeHint(), and paintEvent() then walks the same padding, symbol and gap from
 * left to right, so the two must change together.
 */
#include "QuarnApp/SettingsWindow/SubtleButton.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "QuarnApp/Style/Metrics.hpp"
#include "QuarnApp/Style/Palette.hpp"
#include "QuarnApp/Style/Symbols.hpp"

namespace quarn {

namespace {

constexpr qreal kSymbolGap = 6;

}  // namespace

SubtleButton::SubtleButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setFont(windowFont(11.5, QFont::Medium));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SubtleButton::setSymbol(std::string symbol) {
    symbol_ = std::move(symbol);
    // The symbol adds to the width, so the layout has to ask for sizeHint() again; a repaint alone
    // would squeeze the text.
    updateGeometry();
    update();
}

void SubtleButton::setLabelFont(const QFont& font) {
    setFont(font);
    updateGeometry();
}

// Follows the font, so a new label font also resizes the symbol: a font height of 15 gives a side
// of 12.
qreal SubtleButton::symbolSide() const { return symbol_.empty() ? 0 : QFontMetricsF(font()).height() * 0.8; }

QSize SubtleButton::sizeHint() const {
    qreal width = QFontMetricsF(font()).horizontalAdvance(text()) + 2 * kPadding;
    if (!symbol_.empty()) width += symbolSide() + kSymbolGap;
    // Rounded up so that the text keeps its full width: 40.2 of text plus 22 of padding is 62.2,
    // which gives 63.
    return {static_cast<int>(std::ceil(width)), kHeight};
}

bool SubtleButton::hitButton(const QPoint& pos) const {
    return roundedPath(QRectF(rect()), kRadius, CornerStyle::continuous).contains(pos);
}

void SubtleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = foreground(palette(), Foreground::primary);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(ink, isDown() ? 0.14 : 0.07));
    painter.drawPath(roundedPath(QRectF(rect()), kRadius, CornerStyle::continuous));
    if (showsFocusRing(*this)) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(focusRingColour(palette()), 1.5));
        // Inset by half the pen's width, which keeps the whole stroke inside the widget.
        painter.drawPath(roundedPath(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), kRadius, CornerStyle::continuous));
    }
    qreal x = kPadding;
    if (!symbol_.empty()) {
        const qreal side = symbolSide();
        Symbols::paint(painter, QRectF(x, (height() - side) / 2, side, side), symbol_, ink);
        x += side + kSymbolGap;
    }
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(QRectF(x, 0, width() - x - kPadding + 1, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     text());
}

}  // namespace quarn
