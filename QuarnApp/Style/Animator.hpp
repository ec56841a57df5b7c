// Animator: moves a widget's AnimatedValues and repaints the widget while
// they move.
//
// animate() starts a value along a curve, or sets it at once when there is
// no curve or while ReduceMotion is on: nothing in the application's windows
// moves then. While any value it started still moves, the animator updates
// its surface about 60 times a second, but only while the surface is visible;
// a surface shown again mid-animation resumes its frames. The widget reads
// its values with now() when it paints.
//
// Thread safety: main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>

#include "Platform/ReduceMotion/ReduceMotion.hpp"
#include "QuarnApp/Style/AnimatedValue.hpp"

class QWidget;

namespace quarn {

class Animator final : public QObject {
    Q_OBJECT

public:
    using Clock = AnimatedValue::Clock;
    using Now = std::function<Clock::time_point()>;

    // Requires: `surface` outlives the animator (make it the parent).
    // `reduceMotion` may be null: motion is allowed. Default clock: the
    // monotonic clock.
    Animator(QWidget* surface, const ReduceMotion* reduceMotion, Now now = &Clock::now);

    // Moves `value` to `target` along `curve`; at once without a curve or
    // while motion is reduced.
    void animate(AnimatedValue& value, double target, const std::optional<AnimationCurve>& curve);

    // The same, with the curve of the running transaction (AnimationTransaction).
    void animate(AnimatedValue& value, double target);

    [[nodiscard]] Clock::time_point now() const { return now_(); }
    // Whether any value it started still moves.
    [[nodiscard]] bool isRunning() const { return now_() < runningUntil_; }
    [[nodiscard]] bool reducesMotion() const;
    // Whether frames are being delivered to the surface now.
    [[nodiscard]] bool deliversFrames() const { return frames_.isActive(); }

    // The time between frames.
    static constexpr int frameMilliseconds = 16;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tick();
    void maybeStartFrames();

    QWidget* surface_;
    QPointer<const ReduceMotion> reduceMotion_;
    Now now_;
    QTimer frames_;
    Clock::time_point runningUntil_{};
};

}  // namespace quarn
