#include "QuarnApp/Widgets/LinearProgress.hpp"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "QuarnApp/Style/Metrics.hpp"
#include "QuarnApp/Style/Palette.hpp"

namespace quarn {

LinearProgress::LinearProgress(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LinearProgress::setValue(double value) {
    // NaN never equals itself, so it always repaints; that is harmless.
    if (value == value_) return;
    value_ = value;
    update();
}

double LinearProgress::drawnFraction() const { return std::isnan(value_) ? 0.0 : std::clamp(value_, 0.0, 1.0); }

QRectF LinearProgress::fillRect() const {
    return {0, 0, width() * drawnFraction(), static_cast<qreal>(height())};
}

void LinearProgress::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(palette().color(QPalette::Active, QPalette::WindowText), 0.1));
    painter.drawPath(capsulePath(rect()));
    const QRectF fill = fillRect();
    if (fill.width() <= 0) return;
    painter.setBrush(accent(palette()));
    // Clipped to the track, so that the fill keeps the track's rounded ends.
    painter.setClipPath(capsulePath(rect()));
    painter.drawRect(fill);
}

}  // namespace quarn
