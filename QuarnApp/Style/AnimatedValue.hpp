// AnimatedValue: one number a widget draws, moving to its target along an
// AnimationCurve. It reads no clock: every call is given the time.
//
// Invariants:
//  1. value() is continuous in time, also when a new animation starts while
//     another runs: the new one starts from where the old one stood.
//  2. A spring that replaces a running animation keeps its speed.
//  3. From endTime() on, value() is exactly target().
//
// Thread safety: a value type; one thread at a time.
#pragma once

#include <chrono>
#include <optional>

#include "QuarnApp/Style/AnimationCurve.hpp"

namespace quarn {

class AnimatedValue {
public:
    using Clock = std::chrono::steady_clock;

    explicit AnimatedValue(double value = 0) : target_(value) {}

    // Jumps to `target` at once, ending any animation.
    void set(double target);

    // Moves from where it stands at `now` to `target` along `curve`.
    void animate(double target, const AnimationCurve& curve, Clock::time_point now);

    [[nodiscard]] double value(Clock::time_point now) const;
    [[nodiscard]] double target() const { return target_; }
    [[nodiscard]] bool isAnimating(Clock::time_point now) const { return curve_ && now < end_; }
    // When the running animation ends; the past when none runs.
    [[nodiscard]] Clock::time_point endTime() const { return curve_ ? end_ : Clock::time_point{}; }

private:
    // Offset from the target and its speed per second at `now`.
    [[nodiscard]] AnimationCurve::Motion motion(Clock::time_point now) const;

    double target_;
    std::optional<AnimationCurve> curve_;
    Clock::time_point start_;
    Clock::time_point end_;
    double startOffset_ = 0;
    double startVelocity_ = 0;
};

}  // namespace quarn
