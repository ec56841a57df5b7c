/*
 * Draws a result row from its two ends inwards: the icon tile is placed from the left edge, the
 * badge from the right, and the title and subtitle share the width between them. `selected` runs
 * through the colours as a blend, so a value between 0 and 1 gives a look part way between the two
 * states. The rectangles come from the same public functions that callers can use, so what they
 * are told matches what is drawn.
 */
#include "QuarnApp/Onboarding/Demo/DemoResultRow.hpp"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <algorithm>

#include "QuarnApp/Panel/SubtitleFit.hpp"
#include "QuarnApp/Style/Metrics.hpp"
#include "QuarnApp/Style/Palette.hpp"
#include "QuarnApp/Style/Symbols.hpp"

namespace quarn::DemoResultRow {

namespace {

constexpr qreal kPadding = 9;
constexpr qreal kSpacing = 10;
constexpr qreal kTile = 28;
constexpr qreal kTileRadius = 6;
constexpr qreal kSymbol = 12;
constexpr qreal kBadgePaddingX = 5;
constexpr qreal kBadgePaddingY = 2;
// The least room between the texts and the badge; the texts are shortened before they come closer.
constexpr qreal kMinGap = 6;
constexpr qreal kRowRadius = 10;
constexpr qreal kTextGap = 1;

QFont titleFont() { return panelFont(11.5, QFont::Medium); }
QFont subtitleFont() { return panelFont(9.5); }
QFont badgeFont() { return panelFont(8.5, QFont::Medium); }

// Fades in by opacity alone: half selected, the gradient runs from 0.475 to 0.39. Like
// `paintIcon`, it changes pen and brush without restoring them and relies on `paint` for that and
// for antialiasing.
void paintHighlight(QPainter& painter, const QRectF& rect, qreal selected, const QPalette& palette) {
    if (selected <= 0) return;
    QLinearGradient fill(rect.topLeft(), rect.bottomLeft());
    fill.setColorAt(0, withOpacity(accent(palette), 0.95 * selected));
    fill.setColorAt(1, withOpacity(accent(palette), 0.78 * selected));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(roundedPath(rect, kRowRadius, CornerStyle::continuous));
}

void paintIcon(QPainter& painter, const QRectF& tile, const DemoRow& row, qreal selected) {
    const QColor tint = demoTintColour(row.tint);
    painter.setPen(Qt::NoPen);
    // From 0.16 to 0.3, so 0.23 half way.
    painter.setBrush(withOpacity(tint, 0.16 + (0.3 - 0.16) * selected));
    painter.drawPath(roundedPath(tile, kTileRadius, CornerStyle::continuous));
    const QRectF symbol(tile.center().x() - kSymbol / 2, tile.center().y() - kSymbol / 2, kSymbol, kSymbol);
    Symbols::paint(painter, symbol, row.symbol.toStdString(), blended(tint, Qt::white, selected));
}

}  // namespace

// In a row 44 high the tile lies 8 from the top; it ends at 37 from the left, and the texts start
// at 47.
QRectF iconRect(const QRectF& rect) {
    return {rect.left() + kPadding, rect.center().y() - kTile / 2, kTile, kTile};
}

// Measured in the font that `paint` draws the badge with. The right edge stays put and a longer
// text grows the capsule leftwards: a text 20 wide gives a capsule 30 wide.
QRectF badgeRect(const QRectF& rect, const DemoRow& row) {
    const QFontMetricsF metrics(badgeFont());
    const QSizeF size(metrics.horizontalAdvance(row.badge) + 2 * kBadgePaddingX, metrics.height() + 2 * kBadgePaddingY);
    return {rect.right() - kPadding - size.width(), rect.center().y() - size.height() / 2, size.width(), size.height()};
}

QString fittedSubtitle(const QString& subtitle, const QFontMetricsF& metrics, qreal width) {
    const QString separator = QStringLiteral(" \u00b7 ");
    // The first separator ends the folder; later ones stay in the text. "~/Desktop · scanned page
    // · …" splits into "~/Desktop" and "scanned page · …".
    const qsizetype at = subtitle.indexOf(separator);
    if (at < 0) return SubtitleFit::shortenedFolder(subtitle, metrics, width);
    return SubtitleFit::fitted(subtitle.left(at), subtitle.mid(at + separator.size()), std::nullopt, metrics, width,
                               separator);
}

void paint(QPainter& painter, const QRectF& rect, const DemoRow& row, qreal selected, const QPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // First, since everything else lies on top of it.
    paintHighlight(painter, rect, selected, palette);
    const QRectF tile = iconRect(rect);
    paintIcon(painter, tile, row, selected);

    const QRectF badge = badgeRect(rect, row);
    painter.setPen(Qt::NoPen);
    painter.setBrush(blended(withOpacity(foreground(palette, Foreground::primary), 0.07), withOpacity(Qt::white, 0.18),
                         selected));
    painter.drawPath(capsulePath(badge));
    painter.setFont(badgeFont());
    painter.setPen(blended(foreground(palette, Foreground::secondary), withOpacity(Qt::white, 0.85), selected));
    painter.drawText(badge, Qt::AlignCenter, row.badge);

    // The texts take what is left between the tile and the badge.
    const qreal left = tile.right() + kSpacing;
    // With a row 300 wide and a badge 30 wide, the badge starts at 261 and 261 - 6 - 47 = 208 is
    // left. A row too narrow for both gets 0, not a negative width.
    const qreal width = std::max<qreal>(0, badge.left() - kMinGap - left);
    const QFontMetricsF title(titleFont());
    const QFontMetricsF subtitle(subtitleFont());
    // The two lines are centred as one block, so the row's middle falls near the gap between them.
    const qreal block = title.height() + kTextGap + subtitle.height();
    const QRectF titleRect(left, rect.center().y() - block / 2, width, title.height());
    const QRectF subtitleRect(left, titleRect.bottom() + kTextGap, width, subtitle.height());
    painter.setFont(titleFont());
    painter.setPen(blended(foreground(palette, Foreground::primary), Qt::white, selected));
    // The title is simply cut at its end, while the subtitle goes through `fittedSubtitle`; each
    // is measured with the font it is drawn in.
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, title.elidedText(row.title, Qt::ElideRight, width));
    painter.setFont(subtitleFont());
    painter.setPen(blended(foreground(palette, Foreground::secondary), withOpacity(Qt::white, 0.8), selected));
    painter.drawText(subtitleRect, Qt::AlignLeft | Qt::AlignVCenter, fittedSubtitle(row.subtitle, subtitle, width));
    painter.restore();
}

}  // namespace quarn::DemoResultRow
