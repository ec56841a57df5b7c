/*
 * Stacks the preview's blocks from the top down in one place, `layout`, which both the height and
 * the painting go through, so that the measured panel and the drawn one agree. `wrapped` likewise
 * serves twice: without a painter it only measures a text, with one it also draws it. Nothing is
 * kept here between calls; the shadows and the plate come from DemoDrawing, and the picture from
 * PreviewArt.
 */
#include "QuarnApp/Onboarding/Demo/DemoPreviewPanel.hpp"

#include <QFontMetricsF>
#include <QTextLayout>
#include <algorithm>

#include "QuarnApp/Onboarding/Demo/DemoDrawing.hpp"
#include "QuarnApp/Onboarding/Demo/PreviewArt.hpp"
#include "QuarnApp/Style/Metrics.hpp"
#include "QuarnApp/Style/Palette.hpp"

namespace quarn::DemoPreviewPanel {

namespace {

constexpr qreal kPadding = 11;
constexpr qreal kSpacing = 7;
constexpr qreal kArtHeight = 96;
constexpr qreal kArtRadius = 7;
constexpr qreal kRadius = 16;
constexpr qreal kDivider = 1;
constexpr qreal kFactSpacing = 3;
constexpr qreal kLabelWidth = 48;
constexpr int kNameLines = 2;
constexpr int kCaptionLines = 3;
// 190 - 2 * 11 = 168: the width that the texts wrap to and the other blocks span.
constexpr qreal kInner = width - 2 * kPadding;

QFont nameFont() { return panelFont(11, QFont::DemiBold); }
QFont captionFont() { return panelFont(9.5); }
QFont labelFont() { return panelFont(9, QFont::Medium); }
QFont valueFont() { return panelFont(9); }

// Lays `text` out in lines of the inner width, at words where it can and
// anywhere in a word too long for a line, keeping at most `lines` lines;
// draws them at `topLeft` when a painter is given. Gives their height.
qreal wrapped(const QString& text, const QFont& font, int lines, QPainter* painter = nullptr, QPointF topLeft = {}) {
    QTextLayout textLayout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    textLayout.setTextOption(option);
    textLayout.beginLayout();
    qreal height = 0;
    // Lines beyond the limit are never made, so a longer text ends there without an ellipsis.
    for (int i = 0; i < lines; ++i) {
        QTextLine line = textLayout.createLine();
        if (!line.isValid()) break;
        // The width decides where the line breaks, so it is set before the height is read and
        // before the next line is made.
        line.setLineWidth(kInner);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    textLayout.endLayout();
    // Drawn in the painter's current pen but in the layout's own font: callers choose the colour
    // beforehand.
    if (painter) textLayout.draw(painter, topLeft);
    return height;
}

struct Blocks {
    QRectF art, name, caption, divider, facts;
};

// Only the left and top of `rect` count; widths are fixed and heights follow from the content.
// With the top at 0, the picture runs from 11 to 107 and the name starts at 114. Without a caption
// its rectangle stays null and the divider moves up to one spacing below the name.
Blocks layout(const QRectF& rect, const DemoPreview& preview) {
    Blocks b;
    const qreal left = rect.left() + kPadding;
    b.art = QRectF(left, rect.top() + kPadding, kInner, kArtHeight);
    b.name = QRectF(left, b.art.bottom() + kSpacing, kInner, wrapped(preview.name, nameFont(), kNameLines));
    qreal y = b.name.bottom();
    if (preview.caption) {
        b.caption = QRectF(left, y + kSpacing, kInner, wrapped(*preview.caption, captionFont(), kCaptionLines));
        y = b.caption.bottom();
    }
    b.divider = QRectF(left, y + kSpacing, kInner, kDivider);
    const qreal line = QFontMetricsF(valueFont()).height();
    const auto count = static_cast<qreal>(preview.facts.size());
    // Gaps lie only between lines: three facts take three lines and 2 * 3 of spacing. The maximum
    // keeps an empty list at height 0 instead of -3.
    b.facts = QRectF(left, b.divider.bottom() + kSpacing, kInner,
                     count * line + std::max<qreal>(0, count - 1) * kFactSpacing);
    return b;
}

// Steps by the same line height and spacing as `layout` reserves, so the two must change together.
// The value gets 168 - 48 - 7 = 113 and is elided to that.
void paintFacts(QPainter& painter, const QRectF& facts, const DemoPreview& preview, const QPalette& palette) {
    const qreal line = QFontMetricsF(valueFont()).height();
    qreal y = facts.top();
    for (const DemoFact& fact : preview.facts) {
        painter.setFont(labelFont());
        painter.setPen(foreground(palette, Foreground::tertiary));
        painter.drawText(QRectF(facts.left(), y, kLabelWidth, line), Qt::AlignLeft | Qt::AlignTop, fact.label);
        const QRectF value(facts.left() + kLabelWidth + kSpacing, y, facts.width() - kLabelWidth - kSpacing, line);
        painter.setFont(valueFont());
        painter.setPen(foreground(palette, Foreground::secondary));
        painter.drawText(value, Qt::AlignLeft | Qt::AlignTop,
                         QFontMetricsF(valueFont()).elidedText(fact.value, Qt::ElideRight, value.width()));
        y += line + kFactSpacing;
    }
}

}  // namespace

qreal height(const DemoPreview& preview) {
    // The rectangle starts at 0, so the bottom of the facts plus the padding is the height; its
    // own height of 0 is not read.
    const Blocks b = layout(QRectF(0, 0, width, 0), preview);
    return b.facts.bottom() + kPadding;
}

// Must equal the `art` block of `layout`; worked out by itself, it needs neither a preview nor any
// text measuring.
QRectF artRect(const QRectF& rect) { return {rect.left() + kPadding, rect.top() + kPadding, kInner, kArtHeight}; }

void paint(QPainter& painter, const QRectF& rect, const DemoPreview& preview, const QPalette& palette) {
    const Blocks b = layout(rect, preview);
    // Blurred by 18 and moved down by 8, the shadow reaches 26 below the panel, 18 to each side
    // and 10 above: room the caller needs around `rect`.
    DemoDrawing::paintShadow(painter, rect, kRadius, withOpacity(Qt::black, 0.24), 18, 8);
    DemoDrawing::paintPlate(painter, rect, kRadius, withOpacity(palette.color(QPalette::Window), 0.94), 0.26, 0.05);

    // Drawn before the clip is set, which would cut off all of the shadow outside the picture.
    DemoDrawing::paintShadow(painter, b.art, kArtRadius, withOpacity(Qt::black, 0.18), 5, 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Intersecting keeps any clip the caller has set; the restore below lifts this one before the
    // texts are drawn.
    painter.setClipPath(roundedPath(b.art, kArtRadius, CornerStyle::continuous), Qt::IntersectClip);
    PreviewArt::paint(painter, b.art, preview.art, QColor::fromRgbF(0.955F, 0.955F, 0.955F));
    painter.restore();

    painter.save();
    painter.setFont(nameFont());
    painter.setPen(foreground(palette, Foreground::primary));
    wrapped(preview.name, nameFont(), kNameLines, &painter, b.name.topLeft());
    if (preview.caption) {
        painter.setPen(foreground(palette, Foreground::secondary));
        wrapped(*preview.caption, captionFont(), kCaptionLines, &painter, b.caption.topLeft());
    }
    painter.fillRect(b.divider, dividerColour(palette));
    paintFacts(painter, b.facts, preview, palette);
    painter.restore();
}

}  // namespace quarn::DemoPreviewPanel
