/*
 * Draws a ring of spokes and moves the brightest one on with a timer. Showing the widget starts
 * the timer and hiding it stops it, so a hidden spinner costs no wake-ups. The tick and the paint
 * share only spoke_, which keeps its place while hidden.
 */
#include "QuarnApp/Onboarding/ProgressSpinner.hpp"

#include <QPainter>
#include <cmath>

#include "Platform/ReduceMotion/ReduceMotion.hpp"
#include "QuarnApp/Style/Palette.hpp"

namespace quarn {
namespace {

constexpr int kSpokes = 8;
constexpr int kStepMilliseconds = 1000 / kSpokes;

}  // namespace

ProgressSpinner::ProgressSpinner(qreal diameter, QSize frame, const ReduceMotion* reduceMotion, QWidget* parent)
    : QWidget(parent), diameter_(diameter), reduceMotion_(reduceMotion) {
    setFixedSize(frame);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    frames_.setInterval(kStepMilliseconds);
    connect(&frames_, &QTimer::timeout, this, [this] {
        // The setting is read at every tick while the timer runs on, so a change takes effect
        // within one step of 125 ms.
        if (reduceMotion_ && reduceMotion_->isOn()) return;
        spoke_ = (spoke_ + 1) % kSpokes;
        update();
    });
}

void ProgressSpinner::showEvent(QShowEvent* event) {
    frames_.start();
    QWidget::showEvent(event);
}

void ProgressSpinner::hideEvent(QHideEvent* event) {
    frames_.stop();
    QWidget::hideEvent(event);
}

void ProgressSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(QRectF(rect()).center());
    const qreal outer = diameter_ / 2;
    const qreal inner = outer * 0.45;
    QPen pen(foreground(palette(), Foreground::secondary), std::max(1.0, diameter_ / 9), Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        // The current spoke is the brightest; those behind it fade.
        const int age = (spoke_ - i + kSpokes) % kSpokes;
        // Opacity falls by 0.1 per step of age: 1.0 for the current spoke, 0.9 for the one before,
        // 0.3 for the oldest.
        pen.setColor(withOpacity(foreground(palette(), Foreground::primary), 1.0 - 0.8 * age / kSpokes));
        painter.setPen(pen);
        // The quarter turn back puts spoke 0 at twelve o'clock; y grows downwards, so rising i
        // goes clockwise.
        const qreal angle = 2 * M_PI * i / kSpokes - M_PI / 2;
        painter.drawLine(QPointF(std::cos(angle) * inner, std::sin(angle) * inner),
                         QPointF(std::cos(angle) * outer, std::sin(angle) * outer));
    }
}

}  // namespace quarn
