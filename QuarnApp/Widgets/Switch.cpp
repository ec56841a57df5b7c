/*
 * Draws an on/off button whose knob and fill colour follow one position between 0 and 1. A toggle
 * starts an animation between the two ends, each new value asks for a repaint, and painting reads
 * the position back through knobPosition(). The checked state decides where the knob belongs; the
 * animation counts only while it runs towards that same end, so a stale slide cannot leave the
 * knob on the wrong side.
 */
#include "QuarnApp/Widgets/Switch.hpp"

#include <QPainter>

#include "Platform/ReduceMotion/ReduceMotion.hpp"
#include "QuarnApp/Style/Metrics.hpp"
#include "QuarnApp/Style/Palette.hpp"

namespace quarn {

namespace {

constexpr int kSlideMilliseconds = 150;
constexpr qreal kKnobInset = 2;
constexpr qreal kFocusRing = 1.5;

}  // namespace

Switch::Switch(const QString& accessibleName, const ReduceMotion* reduceMotion, QWidget* parent)
    : QAbstractButton(parent), reduceMotion_(reduceMotion) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(accessibleName);
    setFixedSize(kSize);
    setCursor(Qt::PointingHandCursor);
    slide_.setDuration(kSlideMilliseconds);
    slide_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&slide_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(this, &QAbstractButton::toggled, this, &Switch::slide);
}

qreal Switch::knobPosition() const {
    const qreal target = isChecked() ? 1.0 : 0.0;
    // A change with the signals blocked started no slide: the knob is at its
    // place at once.
    if (slide_.state() != QAbstractAnimation::Running || slide_.endValue().toReal() != target) return target;
    return slide_.currentValue().toReal();
}

// Runs after the checked state has changed, so a knob at rest starts from the end opposite to
// `checked`. A flip during a slide starts from where the knob is: switched off at 0.4 on its way
// to 1, it travels from 0.4 to 0. The position must be read before stop(), after which the state
// is no longer Running.
void Switch::slide(bool checked) {
    const qreal from = slide_.state() == QAbstractAnimation::Running ? slide_.currentValue().toReal()
                                                                      : (checked ? 0.0 : 1.0);
    slide_.stop();
    // With the slide already stopped, knobPosition() returns the target, so one repaint is enough.
    // A hidden switch does not animate either.
    if ((reduceMotion_ && reduceMotion_->isOn()) || !isVisible()) {
        update();
        return;
    }
    slide_.setStartValue(from);
    slide_.setEndValue(checked ? 1.0 : 0.0);
    slide_.start();
}

// The whole rectangle takes clicks, including the corners outside the capsule.
bool Switch::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void Switch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(QPointF(0, 0), QSizeF(kSize));
    const qreal position = knobPosition();
    QColor off = withOpacity(palette().color(QPalette::Active, QPalette::WindowText), 0.16);
    QColor on = accent(palette());
    // The fill blends from the off colour to the highlight as the knob travels.
    const QColor fill = QColor::fromRgbF(off.redF() + (on.redF() - off.redF()) * position,
                                         off.greenF() + (on.greenF() - off.greenF()) * position,
                                         off.blueF() + (on.blueF() - off.blueF()) * position,
                                         off.alphaF() + (on.alphaF() - off.alphaF()) * position);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isEnabled() ? fill : withOpacity(fill, 0.5));
    painter.drawPath(capsulePath(track));
    if (showsFocusRing(*this)) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(focusRingColour(palette()), kFocusRing));
        // A pen paints half its width on each side of the path, so moving the path in by 0.75
        // keeps the 1.5 wide ring inside the track.
        const qreal half = kFocusRing / 2;
        painter.drawPath(capsulePath(track.adjusted(half, half, -half, -half)));
    }
    // For the 32 × 18 track the knob is 18 - 4 = 14 wide and travels 32 - 4 - 14 = 14: its left
    // edge goes from 2 to 16, and at the on end its right edge is at 30, again 2 from the border.
    const qreal knobSide = track.height() - 2 * kKnobInset;
    const qreal travel = track.width() - 2 * kKnobInset - knobSide;
    const QRectF knob(kKnobInset + travel * position, kKnobInset, knobSide, knobSide);
    painter.setPen(QPen(withOpacity(palette().color(QPalette::Active, QPalette::WindowText), 0.12), Metrics::hairline));
    painter.setBrush(Qt::white);
    painter.drawEllipse(hairlineRect(knob));
}

}  // namespace quarn
