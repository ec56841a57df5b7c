/*
 * Styles a scroll area's vertical bar through a style sheet built from the area's palette, and
 * rebuilds it when that palette changes. The constructor applies the first sheet and installs the
 * object as an event filter on the area; later palette changes come back through the filter to the
 * same restyling step.
 */
#include "QuarnApp/Widgets/ScrollIndicator.hpp"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QScrollBar>

#include "QuarnApp/Style/Palette.hpp"

namespace quarn {

namespace {

constexpr int kInset = 2;  // between the handle and the bar's edges
constexpr int kMinimumHandle = 24;

QString rgba(const QColor& colour) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

QString styleSheet(const QPalette& palette) {
    // Half the handle's thickness, which gives it round ends: (10 - 2 * 2) / 2 = 3.
    const int radius = (ScrollIndicator::kWidth - 2 * kInset) / 2;
    return QStringLiteral(
               "QScrollBar:vertical { background: transparent; width: %1px; margin: 0; }"
               "QScrollBar::handle:vertical { background: %2; border-radius: %3px; margin: %4px;"
               " min-height: %5px; }"
               "QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed { background: %6; }"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; }"
               "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }")
        .arg(ScrollIndicator::kWidth)
        .arg(rgba(foreground(palette, Foreground::tertiary)))
        .arg(radius)
        .arg(kInset)
        .arg(kMinimumHandle)
        .arg(rgba(foreground(palette, Foreground::secondary)));
}

}  // namespace

ScrollIndicator::ScrollIndicator(QAbstractScrollArea& area) : QObject(&area), area_(area) {
    area.installEventFilter(this);
    restyle();
}

// The pointer need not be kept: the constructor makes the area the QObject parent, which deletes
// the indicator.
void ScrollIndicator::attach(QAbstractScrollArea& area) { new ScrollIndicator(area); }

void ScrollIndicator::restyle() {
    QScrollBar& bar = *area_.verticalScrollBar();
    const QString sheet = styleSheet(area_.palette());
    // Setting a style sheet makes Qt polish the bar again, so an unchanged sheet is not set.
    if (bar.styleSheet() != sheet) bar.setStyleSheet(sheet);
}

// Only observes: the base class returns false, so the area still handles its own palette change.
bool ScrollIndicator::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &area_ && event->type() == QEvent::PaletteChange) restyle();
    return QObject::eventFilter(watched, event);
}

}  // namespace quarn
