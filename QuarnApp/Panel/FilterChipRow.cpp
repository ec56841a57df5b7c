/*
 * Measures, paints and gives the tooltip for a row of capsules whose content comes from the search
 * model. Painting and hit testing both call geometry(), which works from the model's present state
 * and keeps nothing, so the two agree. The row connects to no signal of the model, so a change
 * shows at the next repaint. The model is held by reference and must outlive the row.
 */
#include "QuarnApp/Panel/FilterChipRow.hpp"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include "QuarnApp/SearchModel.hpp"
#include "QuarnApp/Style/Capsule.hpp"
#include "QuarnApp/Style/Palette.hpp"

namespace quarn {

namespace {

constexpr qreal kSidePadding = 22;
constexpr qreal kSpacing = 6;
constexpr qreal kChipPadX = 9;
constexpr qreal kChipPadY = 3.5;
constexpr qreal kCodePadX = 10;
constexpr qreal kCodePadY = 4;
constexpr qreal kCodeInnerSpacing = 5;
const QString kCodeKey = QStringLiteral("Ctrl ⇥");

QColor codeColour() { return QColor::fromRgbF(0.22F, 0.74F, 0.97F); }
// The font functions serve both measuring and painting; a chip painted in another font would no
// longer fit its width.
QFont chipFont() { return panelFont(11, QFont::Medium); }
QFont codeWordFont() { return panelFont(12, QFont::DemiBold); }
QFont codeKeyFont() { return panelFont(11, QFont::DemiBold); }

}  // namespace

FilterChipRow::FilterChipRow(const SearchModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setFixedHeight(rowHeight);
}

QStringList FilterChipRow::chipTexts(const QStringList& activeFilters, bool codeScope) {
    QStringList texts;
    // With "code" and "pdf" active, code scope leaves only "pdf", since the leading chip stands
    // for the other; outside code scope both stay.
    for (const QString& filter : activeFilters)
        if (!codeScope || filter != "code") texts << filter;
    return texts;
}

QString FilterChipRow::codeChipToolTip() {
    return tr("Searching your code. Press Ctrl+Tab to go back to everything else.");
}

FilterChipRow::Geometry FilterChipRow::geometry() const {
    Geometry geometry;
    qreal x = kSidePadding;
    const qreal middle = rowHeight / 2.0;
    // Places a chip at x, centred on the row's middle, and moves x past it. A first chip 40 wide
    // spans 22 to 62, so the next starts at 68.
    auto place = [&](qreal w, qreal h) {
        const QRectF rect(x, middle - h / 2, w, h);
        x = rect.right() + kSpacing;
        return rect;
    };
    if (model_.codeScope()) {
        // A word 28 wide and a key 34 wide give 28 + 5 + 34 + 2 * 10 = 87.
        const qreal w = QFontMetricsF(codeWordFont()).horizontalAdvance(tr("Code")) + kCodeInnerSpacing +
                        QFontMetricsF(codeKeyFont()).horizontalAdvance(kCodeKey) + 2 * kCodePadX;
        geometry.codeChip = place(w, QFontMetricsF(codeWordFont()).height() + 2 * kCodePadY);
    }
    const QFontMetricsF metrics(chipFont());
    for (const QString& text : chipTexts(model_.activeFilters(), model_.codeScope()))
        geometry.chips.push_back(place(metrics.horizontalAdvance(text) + 2 * kChipPadX, metrics.height() + 2 * kChipPadY));
    return geometry;
}

bool FilterChipRow::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const Geometry placed = geometry();
    // Both the help position and the chips are in the widget's own coordinates.
    if (placed.codeChip && placed.codeChip->contains(help->pos())) {
        QToolTip::showText(help->globalPos(), codeChipToolTip(), this);
    } else {
        // Away from the code chip a tooltip still on show is taken down, and the event is ignored.
        QToolTip::hideText();
        event->ignore();
    }
    return true;
}

void FilterChipRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Geometry placed = geometry();
    if (placed.codeChip) {
        const QColor c = codeColour();
        const QRectF rect = *placed.codeChip;
        paintCapsule(painter, rect, {withOpacity(c, 0.16), withOpacity(c, 0.4), withOpacity(c, 0.25)});
        const qreal wordWidth = QFontMetricsF(codeWordFont()).horizontalAdvance(tr("Code"));
        // Taking the padding off both sides leaves the width measured for the word, the gap and
        // the key.
        const QRectF inner = rect.adjusted(kCodePadX, 0, -kCodePadX, 0);
        painter.setPen(c);
        painter.setFont(codeWordFont());
        painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, tr("Code"));
        painter.setPen(withOpacity(c, 0.75));
        painter.setFont(codeKeyFont());
        painter.drawText(inner.adjusted(wordWidth + kCodeInnerSpacing, 0, 0, 0),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, kCodeKey);
    }
    const QColor tone = accent(palette());
    // The same call with the same arguments as in geometry(), so text i belongs to chip i.
    const QStringList texts = chipTexts(model_.activeFilters(), model_.codeScope());
    painter.setFont(chipFont());
    for (std::size_t i = 0; i < placed.chips.size(); ++i) {
        paintCapsule(painter, placed.chips[i], {withOpacity(tone, 0.16), withOpacity(tone, 0.25)});
        painter.setPen(tone);
        painter.drawText(placed.chips[i], Qt::AlignCenter | Qt::TextSingleLine, texts[static_cast<int>(i)]);
    }
}

}  // namespace quarn
