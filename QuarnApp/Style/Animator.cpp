/*
 * Starts values along curves and repaints their widget from a timer until the latest end time has
 * passed. Starting a value and showing the surface both lead to the same check, which runs the
 * timer only when there is motion to show.
 */
#include "QuarnApp/Style/Animator.hpp"

#include <QEvent>
#include <QWidget>

#include "QuarnApp/Style/AnimationTransaction.hpp"

namespace quarn {

Animator::Animator(QWidget* surface, const ReduceMotion* reduceMotion, Now now)
    : QObject(surface), surface_(surface), reduceMotion_(reduceMotion), now_(std::move(now)) {
    frames_.setTimerType(Qt::PreciseTimer);
    frames_.setInterval(frameMilliseconds);
    connect(&frames_, &QTimer::timeout, this, &Animator::tick);
    surface_->installEventFilter(this);
}

bool Animator::reducesMotion() const { return reduceMotion_ && reduceMotion_->isOn(); }

void Animator::animate(AnimatedValue& value, double target, const std::optional<AnimationCurve>& curve) {
    if (!curve || reducesMotion()) {
        value.set(target);
        surface_->update();
        return;
    }
    value.animate(target, *curve, now_());
    // Keeps the later end: a 100 ms change started during one with 300 ms left must not stop the
    // frames early.
    runningUntil_ = std::max(runningUntil_, value.endTime());
    surface_->update();
    maybeStartFrames();
}

void Animator::animate(AnimatedValue& value, double target) { animate(value, target, currentAnimation()); }

void Animator::maybeStartFrames() {
    if (isRunning() && surface_->isVisible() && !frames_.isActive()) frames_.start();
}

void Animator::tick() {
    // The last frame draws the end state.
    surface_->update();
    if (!isRunning() || !surface_->isVisible()) frames_.stop();
}

bool Animator::eventFilter(QObject* watched, QEvent* event) {
    // Restarts frames that tick() stopped while the surface was hidden, or that animate() could
    // not start then.
    if (watched == surface_ && event->type() == QEvent::Show) maybeStartFrames();
    return QObject::eventFilter(watched, event);
}

}  // namespace quarn
