/*
 * Paints a capsule button with an optional symbol before its label. symbolWidth() gives the room
 * the symbol takes, gap included, and both sizeHint() and paintEvent() use it, so the measured
 * width and the drawn label agree. The symbol and font are fixed at construction, which leaves the
 * caption as the one thing that can change the width.
 */
#include "QuarnApp/Onboarding/QuietButton.hpp"

#include <QPainter>

#include "QuarnApp/Style/Metrics.hpp"
#include "QuarnApp/Style/Palette.hpp"
#include "QuarnApp/Style/Symbols.hpp"

namespace quarn {
namespace {

constexpr int kSymbolGap = 5;

}  // namespace

QuietButton::QuietButton(const QString& caption, QWidget* parent) : QuietButton(caption, {}, kFontPixels, parent) {}

QuietButton::QuietButton(const QString& caption, std::string symbol, qreal fontPixels, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), font_(windowFont(fontPixels)) {
    setText(caption);
    setAccessibleName(caption);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

int QuietButton::symbolWidth() const {
    // The symbol's side is three quarters of the font's height in whole pixels: a height of 16
    // gives 12, and 17 with the gap. No symbol means no gap either.
    return symbol_.empty() ? 0 : QFontMetrics(font_).height() * 3 / 4 + kSymbolGap;
}

QSize QuietButton::sizeHint() const {
    return {QFontMetrics(font_).horizontalAdvance(text()) + symbolWidth() + 2 * kPadding, kHeight};
}

bool QuietButton::hitButton(const QPoint& pos) const { return capsulePath(QRectF(rect())).contains(pos); }

void QuietButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor text = foreground(palette(), Foreground::primary);
    painter.fillPath(capsulePath(QRectF(rect())), withOpacity(text, fillOpacity()));
    QRectF label = QRectF(rect()).adjusted(kPadding, 0, -kPadding, 0);
    if (!symbol_.empty()) {
        // Takes the gap off again to get the square's side, centred on the button's height.
        const qreal side = symbolWidth() - kSymbolGap;
        Symbols::paint(painter, QRectF(label.left(), (height() - side) / 2, side, side), symbol_, text);
        label.setLeft(label.left() + symbolWidth());
    }
    painter.setFont(font_);
    painter.setPen(text);
    painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft, this->text());
}

}  // namespace quarn
