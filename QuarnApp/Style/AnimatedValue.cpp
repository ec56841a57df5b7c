/*
 * Stores a moving number as its target plus an offset that shrinks to zero, so reading it means
 * evaluating the curve at the given time and adding the target.
 */
#include "QuarnApp/Style/AnimatedValue.hpp"

namespace quarn {

namespace {

double secondsBetween(AnimatedValue::Clock::time_point from, AnimatedValue::Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

void AnimatedValue::set(double target) {
    target_ = target;
    curve_.reset();
}

void AnimatedValue::animate(double target, const AnimationCurve& curve, Clock::time_point now) {
    const AnimationCurve::Motion current = motion(now);
    // Keeps the drawn value unbroken: standing at 4 on the way to 10 (offset -6), a new target of
    // 20 gives 10 - 6 - 20 = -16, and 20 - 16 is still 4.
    startOffset_ = target_ + current.offset - target;
    startVelocity_ = current.velocity;
    target_ = target;
    curve_ = curve;
    start_ = now;
    end_ = now + std::chrono::duration_cast<Clock::duration>(
                     std::chrono::duration<double>(curve.duration(startOffset_, startVelocity_)));
}

double AnimatedValue::value(Clock::time_point now) const { return target_ + motion(now).offset; }

AnimationCurve::Motion AnimatedValue::motion(Clock::time_point now) const {
    if (!curve_ || now >= end_) return {0, 0};
    return curve_->motion(secondsBetween(start_, now), startOffset_, startVelocity_);
}

}  // namespace quarn
