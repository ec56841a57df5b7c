/*
 * Breaks a text into lines for a given width and derives both its height and its painting from
 * those lines, so what layouts reserve matches what is drawn. Size hints, height for width and
 * painting all go through lines(), which keeps a few recent results and calls layOut() for a width
 * it does not hold. Those results depend on the text and the font, so a change of either must
 * clear them.
 */
#include "QuarnApp/Widgets/WrappingText.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace quarn {

namespace {

// A width that no single word exceeds in practice, for the one-line hint.
constexpr int kNaturalWidth = 420;
// The widths whose lines are kept: the hint's, the minimum's and the one laid out.
constexpr std::size_t kKeptWidths = 3;

}  // namespace

WrappingText::WrappingText(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
    : QWidget(parent), text_(text), colour_(colour) {
    setFont(font);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappingText::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    laid_.clear();
    // The new text may need another height, so the layout has to ask for the hints again; update()
    // alone would only repaint.
    updateGeometry();
    update();
}

void WrappingText::setColour(const QColor& colour) {
    colour_ = colour;
    update();
}

void WrappingText::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

void WrappingText::changeEvent(QEvent* event) {
    // Cleared before the base class handles the event, so that a layout it sets off measures with
    // the new font.
    if (event->type() == QEvent::FontChange) laid_.clear();
    QWidget::changeEvent(event);
}

// When full, the entry added first is dropped, even if it was asked for recently, as a hit does
// not move it. With 420, 300 and 200 kept in that order, asking for 250 drops 420.
QStringList WrappingText::lines(int width) const {
    const auto kept = std::find_if(laid_.begin(), laid_.end(), [width](const Laid& laid) { return laid.width == width; });
    if (kept != laid_.end()) return kept->lines;
    if (laid_.size() == kKeptWidths) laid_.erase(laid_.begin());
    laid_.push_back({width, layOut(width)});
    return laid_.back().lines;
}

QStringList WrappingText::layOut(int width) const {
    QStringList result;
    // QTextLayout does not break at a newline character, so each paragraph gets a layout of its
    // own, and line positions count from the paragraph's start.
    const QStringList paragraphs = text_.split(QLatin1Char('\n'));
    for (const QString& paragraph : paragraphs) {
        QTextLayout layout(paragraph, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width must be set before textLength() is read, since it decides where the line
            // ends. At least 1 is used, even for a width of 0 or less.
            line.setLineWidth(std::max(1, width));
            QString text = paragraph.mid(line.textStart(), line.textLength());
            // The space a line breaks at belongs to no line.
            while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
            result << text;
        }
        layout.endLayout();
        if (paragraph.isEmpty()) result << QString();
    }
    return result;
}

int WrappingText::heightForLines(int width) const {
    const qreal lineHeight = QFontMetricsF(font()).height();
    return static_cast<int>(std::ceil(lines(width).size() * lineHeight));
}

int WrappingText::heightForWidth(int width) const { return heightForLines(width); }

QSize WrappingText::sizeHint() const {
    // The advance is rounded up and given one more pixel so that rounding does not wrap a text
    // that fits: 100.3 becomes 102. A long text stops at 420 and wraps.
    const int natural = std::min(kNaturalWidth, static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_))) + 1);
    return {natural, heightForLines(natural)};
}

// A width of 1 lets layouts make the widget narrow; the height is the one needed at 420, and
// heightForWidth() gives the real one for the width chosen.
QSize WrappingText::minimumSizeHint() const { return {1, heightForLines(kNaturalWidth)}; }

void WrappingText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(colour_);
    painter.setFont(font());
    const qreal lineHeight = QFontMetricsF(font()).height();
    qreal y = 0;
    for (const QString& line : lines(width())) {
        // The lines are already broken, so TextSingleLine keeps drawText() from breaking them
        // again.
        painter.drawText(QRectF(0, y, width(), lineHeight), static_cast<int>(alignment_ | Qt::AlignVCenter) | Qt::TextSingleLine,
                         line);
        y += lineHeight;
    }
}

}  // namespace quarn
