/*
 * Draws the picture of a demo preview from capsules, filled rectangles and one gradient. paint()
 * prepares the painter once, with antialiasing and no pen, then picks a drawing by the alternative
 * that the Art variant holds; the helpers rely on that set-up. The page takes its rectangles from
 * pageBars(), which needs no painter, while the photo and the grid work theirs out as they draw.
 */
#include "QuarnApp/Onboarding/Demo/PreviewArt.hpp"

#include <QLinearGradient>
#include <algorithm>
#include <array>

#include "QuarnApp/Style/Metrics.hpp"
#include "QuarnApp/Style/Palette.hpp"
#include "QuarnApp/Style/Symbols.hpp"

namespace quarn::PreviewArt {

namespace {

constexpr qreal kPadding = 11;
constexpr qreal kBarHeight = 2.5;
constexpr qreal kTitleBar = 4.5;
constexpr qreal kPageSpacing = 4.5;
constexpr qreal kCellSpacing = 7;
constexpr qreal kSheetPadding = 8;
constexpr qreal kPhotoSymbol = 24;

void fillBar(QPainter& painter, const QRectF& rect, const QColor& colour) {
    painter.setBrush(colour);
    painter.drawPath(capsulePath(rect));
}

// One row of the grid: three bars of `widths` from the left padding, centred
// vertically in `row`.
void paintSheetRow(QPainter& painter, const QRectF& row, const std::array<qreal, 3>& widths,
                   const std::array<qreal, 3>& opacities) {
    // For the widths 38, 22 and 26 of a body row, the bars start 8, 53 and 82 from the row's left
    // edge.
    qreal x = row.left() + kSheetPadding;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        fillBar(painter, QRectF(x, row.center().y() - kBarHeight / 2, widths[i], kBarHeight),
                withOpacity(Qt::black, opacities[i]));
        x += widths[i] + kCellSpacing;
    }
}

void paintSpreadsheet(QPainter& painter, const QRectF& rect, const QColor& paper) {
    constexpr qreal header = 15;
    constexpr qreal body = 14;
    constexpr int bodyRows = 5;
    painter.fillRect(rect, paper);
    const QRectF top(rect.left(), rect.top(), rect.width(), header);
    painter.fillRect(top, withOpacity(demoTintColour(DemoTint::green), 0.28));
    paintSheetRow(painter, top, {32, 20, 20}, {0.42, 0.42, 0.42});
    for (int i = 0; i < bodyRows; ++i) {
        // The rows hang from the header's lower edge: the first spans 15 to 29 below the top, the
        // fifth 71 to 85.
        const QRectF row(rect.left(), top.bottom() + i * body, rect.width(), body);
        painter.save();
        // Multiplied into the painter's own opacity, since setOpacity() replaces it; restore()
        // takes the fading off again.
        painter.setOpacity(painter.opacity() * (i == bodyRows - 1 ? 0.55 : 1.0));
        paintSheetRow(painter, row, {38, 22, 26}, {0.22, 0.15, 0.15});
        painter.fillRect(QRectF(row.left(), row.bottom() - 0.5, row.width(), 0.5), withOpacity(Qt::black, 0.07));
        painter.restore();
    }
}

void paintPhoto(QPainter& painter, const QRectF& rect, const DemoPreview::Photo& photo) {
    const QColor tint = demoTintColour(photo.tint);
    QLinearGradient wash(rect.topLeft(), rect.bottomRight());
    wash.setColorAt(0, withOpacity(tint, 0.8));
    wash.setColorAt(1, withOpacity(tint, 0.32));
    painter.fillRect(rect, wash);
    const QRectF symbol(rect.center().x() - kPhotoSymbol / 2, rect.center().y() - kPhotoSymbol / 2, kPhotoSymbol,
                        kPhotoSymbol);
    Symbols::paint(painter, symbol, photo.symbol.toStdString(), withOpacity(Qt::white, 0.85));
}

}  // namespace

// In a rectangle at the origin the title bar lies at 11 and the lines start at 26.5 and follow 7
// apart, so four lines lie at 26.5, 33.5, 40.5 and 47.5, the last of them 62 wide. The result may
// reach below the rectangle.
std::vector<QRectF> pageBars(const QRectF& rect, int lines) {
    std::vector<QRectF> bars;
    const qreal left = rect.left() + kPadding;
    qreal y = rect.top() + kPadding;
    bars.emplace_back(left, y, 66, kTitleBar);
    // The spacer of 2 between the title and the lines, with the spacing
    // around it.
    y += kTitleBar + kPageSpacing + 2 + kPageSpacing;
    // A count of zero or less gives the title bar alone.
    for (int i = 0; i < std::max(0, lines); ++i) {
        bars.emplace_back(left, y, i % 4 == 3 ? 62 : 132, kBarHeight);
        y += kBarHeight + kPageSpacing;
    }
    return bars;
}

void paint(QPainter& painter, const QRectF& rect, const DemoPreview::Art& art, const QColor& paper) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (const auto* page = std::get_if<DemoPreview::Page>(&art)) {
        painter.fillRect(rect, paper);
        const std::vector<QRectF> bars = pageBars(rect, page->lines);
        for (std::size_t i = 0; i < bars.size(); ++i)
            fillBar(painter, bars[i], withOpacity(Qt::black, i == 0 ? 0.55 : 0.2));
    } else if (const auto* photo = std::get_if<DemoPreview::Photo>(&art)) {
        paintPhoto(painter, rect, *photo);
    } else {
        // Reached for whatever is not tested above, so a new alternative in Art needs a branch of
        // its own.
        paintSpreadsheet(painter, rect, paper);
    }
    painter.restore();
}

}  // namespace quarn::PreviewArt
