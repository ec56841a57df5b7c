/*
 * Measures and draws a row of key caps. The static functions do the work without a widget:
 * capSize() measures one cap, rowSize() adds the caps up, capRects() places them around a centre
 * and paint() draws them there. The widget stores the texts and the pressed state and passes them
 * to the same functions, so its size hint and its drawing agree.
 */
#include "KeycapRow.hpp"

#include <algorithm>

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace quarn {

namespace {

constexpr qreal kSpacing = 4;
constexpr qreal kPaddingX = 6;
constexpr qreal kPaddingY = 3;
constexpr qreal kRadius = 5;
constexpr qreal kBorder = 0.75;
constexpr qreal kPressedScale = 0.92;
constexpr qreal kSecondaryOpacity = 0.55;

QColor withOpacity(QColor colour, qreal opacity) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

QSizeF capSize(const QString& key, qreal size, const QFontMetricsF& metrics) {
    // The minimum keeps a narrow letter from making a sliver: at size 13 the text area is at least
    // 19 wide, and the cap at least 31 with its padding.
    const qreal width = std::max(metrics.horizontalAdvance(key), size + 6);
    return {width + 2 * kPaddingX, metrics.height() + 2 * kPaddingY};
}

}  // namespace

KeycapRow::KeycapRow(QStringList keys, bool pressed, qreal size, QWidget* parent)
    : QWidget(parent), keys_(std::move(keys)), pressed_(pressed), size_(size) {}

void KeycapRow::setKeys(QStringList keys) {
    keys_ = std::move(keys);
    // The size hint depends on the texts, so the layout must be told as well as the painting; a
    // change of the pressed state needs only a repaint.
    updateGeometry();
    update();
}

void KeycapRow::setPressed(bool pressed) {
    pressed_ = pressed;
    update();
}

// toSize() rounds to nearest and may round down, so one pixel is added each way: a row 101.4 wide
// becomes 101, then 102.
QSize KeycapRow::sizeHint() const { return rowSize(keys_, size_).toSize().grownBy(QMargins(0, 0, 1, 1)); }

QFont KeycapRow::capFont(qreal size) {
    QFont font = QApplication::font();
    // Qt accepts only pixel sizes above zero, hence the lower bound of 1.
    font.setPixelSize(std::max(1, qRound(size)));
    font.setWeight(QFont::DemiBold);
    return font;
}

QList<QRectF> KeycapRow::capRects(const QStringList& keys, qreal size, QPointF centre) {
    const QFontMetricsF metrics(capFont(size));
    const QSizeF row = rowSize(keys, size);
    QList<QRectF> rects;
    // Three caps 31 wide make a row of 3 * 31 + 2 * 4 = 101; centred on x = 100 they start at
    // 49.5, 84.5 and 119.5.
    qreal x = centre.x() - row.width() / 2;
    for (const QString& key : keys) {
        const QSizeF cap = capSize(key, size, metrics);
        rects << QRectF(QPointF(x, centre.y() - cap.height() / 2), cap);
        x += cap.width() + kSpacing;
    }
    return rects;
}

QSizeF KeycapRow::rowSize(const QStringList& keys, qreal size) {
    const QFontMetricsF metrics(capFont(size));
    QSizeF row(0, 0);
    for (const QString& key : keys) {
        const QSizeF cap = capSize(key, size, metrics);
        row.rwidth() += cap.width();
        row.rheight() = std::max(row.height(), cap.height());
    }
    // There is one gap fewer than there are caps; the guard keeps an empty row at width 0 instead
    // of a negative one.
    if (keys.size() > 1) row.rwidth() += kSpacing * static_cast<qreal>(keys.size() - 1);
    return row;
}

void KeycapRow::paint(QPainter& painter, const QStringList& keys, bool pressed, qreal size, QPointF centre,
                      const QPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Moving the centre to the origin, scaling and moving back leaves the centre fixed: pressed, a
    // point 10 to its right lands 9.2 to its right. The layout below can therefore use unscaled
    // coordinates.
    painter.translate(centre);
    if (pressed) painter.scale(kPressedScale, kPressedScale);
    painter.translate(-centre);
    painter.setFont(capFont(size));
    const QColor primary = palette.color(QPalette::WindowText);
    const QColor text = pressed ? palette.color(QPalette::Highlight) : withOpacity(primary, kSecondaryOpacity);
    for (qsizetype i = 0; const QRectF& cap : capRects(keys, size, centre)) {
        // The border lies inside the cap's edge.
        const QRectF inner = cap.adjusted(kBorder / 2, kBorder / 2, -kBorder / 2, -kBorder / 2);
        painter.setPen(QPen(withOpacity(primary, 0.12), kBorder));
        painter.setBrush(withOpacity(palette.color(QPalette::Base), 0.75));
        painter.drawRoundedRect(inner, kRadius, kRadius);
        painter.setPen(text);
        painter.drawText(cap, Qt::AlignCenter, keys.at(i++));
    }
    painter.restore();
}

void KeycapRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The centre is taken from a QRectF because QRect::center() works in whole pixels: for a width
    // of 32 it gives 15, not 16.
    paint(painter, keys_, pressed_, size_, QRectF(rect()).center(), palette());
}

}  // namespace quarn
