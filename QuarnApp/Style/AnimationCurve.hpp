// AnimationCurve: the application's one set of animation curves, the timing
// of every animated change in its own windows.
//
//   ease-in      cubic (0.42, 0, 1, 1)
//   ease-out     cubic (0, 0, 0.58, 1)
//   ease-in-out  cubic (0.42, 0, 0.58, 1)
//   spring       given by its response (seconds per undamped period, so
//                ω = 2π / response) and its damping fraction (1 is
//                critically damped: no overshoot; below 1 it overshoots).
//                A spring has no set duration: it runs until it settles.
//
// A curve maps the time since its start to the progress of a change from 0
// (the old value) to 1 (the new one); springs may pass 1 on the way. Values
// move along curves in AnimatedValue; Animator drives them and keeps them
// still while ReduceMotion is on.
//
// Thread safety: a value type; safe from any thread.
#pragma once

namespace quarn {

class AnimationCurve {
public:
    // The three cubic curves, over `seconds`.
    [[nodiscard]] static AnimationCurve easeIn(double seconds);
    [[nodiscard]] static AnimationCurve easeOut(double seconds);
    [[nodiscard]] static AnimationCurve easeInOut(double seconds);
    // A spring. Requires: dampingFraction > 0. A response or length of zero
    // or less makes the change instant.
    [[nodiscard]] static AnimationCurve spring(double response, double dampingFraction);

    enum class Kind { easeIn, easeOut, easeInOut, spring };

    // Where a change stands `elapsed` seconds after it began: the remaining
    // displacement (1 at the start, 0 at the end, so progress = 1 − offset)
    // and its rate of change per second.
    struct Motion {
        double offset;
        double velocity;
    };

    [[nodiscard]] Kind kind() const { return kind_; }
    // Seconds of a cubic curve; a spring's response.
    [[nodiscard]] double seconds() const { return seconds_; }
    // A spring's damping fraction; 0 for the cubic curves.
    [[nodiscard]] double dampingFraction() const { return damping_; }

    // Progress of a change from rest, `elapsed` seconds after it began: 0
    // before it, exactly 1 from duration() on.
    [[nodiscard]] double progress(double elapsed) const;

    // Seconds until a change from rest is done: a cubic curve's length, or
    // the time after which a spring stays within 0.001 of its end (relative
    // to the size of the change), and nearly still.
    [[nodiscard]] double duration() const { return restDuration_; }

    // A change that starts `startOffset` from its end, moving at
    // `startVelocity` (per second, towards the end when negative): where it
    // stands after `elapsed` seconds. Cubic curves ignore the velocity.
    [[nodiscard]] Motion motion(double elapsed, double startOffset, double startVelocity) const;

    // Seconds until such a change is done.
    [[nodiscard]] double duration(double startOffset, double startVelocity) const;

    friend bool operator==(const AnimationCurve&, const AnimationCurve&) = default;

private:
    AnimationCurve(Kind kind, double seconds, double damping);

    [[nodiscard]] double cubicProgress(double fraction) const;
    [[nodiscard]] Motion springMotion(double elapsed, double startOffset, double startVelocity) const;

    Kind kind_;
    double seconds_;
    double damping_;
    double restDuration_;  // duration(1, 0), found once
};

}  // namespace quarn
