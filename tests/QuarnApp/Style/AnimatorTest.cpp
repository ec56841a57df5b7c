/*
 * Checks how an animated value moves over time and how an animator turns that into repaints. The
 * value is asked about explicit time points, and the animator reads its time from a variable that
 * only the test advances, while its frames come through the real event loop. A change takes its
 * curve from the call or, failing that, from the surrounding transaction, and Reduce Motion turns
 * it into a jump.
 */
#include "QuarnApp/Style/Animator.hpp"

#include <QPaintEvent>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "QuarnApp/Style/AnimationTransaction.hpp"
#include "desktop/FakeReduceMotion.hpp"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using Clock = AnimatedValue::Clock;

TEST(AnimatedValue, ARetargetedAnimationStartsWhereTheOldOneStood) {
    const Clock::time_point t0{};
    // The first motion is a spring both times; the second is a spring or a cubic, because only a
    // spring can start with a speed.
    for (const AnimationCurve& second : {AnimationCurve::spring(0.3, 0.8), AnimationCurve::easeIn(0.2)}) {
        AnimatedValue value(0);
        value.animate(10, AnimationCurve::spring(0.3, 0.8), t0);
        const Clock::time_point mid = t0 + 60ms;
        const double before = value.value(mid);
        // The speed is the change over the last millisecond, in units per second. It has to be
        // measured before the next call, which replaces the motion it is read from.
        const double speed = (value.value(mid) - value.value(mid - 1ms)) / 0.001;
        value.animate(-4, second, mid);
        EXPECT_NEAR(value.value(mid), before, 1e-9);
        if (second.kind() == AnimationCurve::Kind::spring) {
            // A spring keeps the speed it took over.
            EXPECT_NEAR((value.value(mid + 1ms) - value.value(mid)) / 0.001, speed, std::abs(speed) * 0.1);
        }
        EXPECT_EQ(value.target(), -4);
        // The end time is exclusive: one millisecond earlier the value still moves, and at the end
        // it rests on the target exactly.
        EXPECT_TRUE(value.isAnimating(value.endTime() - 1ms));
        EXPECT_FALSE(value.isAnimating(value.endTime()));
        EXPECT_EQ(value.value(value.endTime()), -4);
    }
}

TEST(AnimatedValue, SetJumpsAndEndsTheAnimation) {
    AnimatedValue value(1);
    value.animate(0, AnimationCurve::easeOut(0.5), Clock::time_point{});
    value.set(3);
    // Early in what would have been a half-second animation to 0, the value already reads 3, so
    // nothing of the old motion is left.
    EXPECT_EQ(value.value(Clock::time_point{} + 1ms), 3);
    EXPECT_FALSE(value.isAnimating(Clock::time_point{}));
}

// A widget that counts its paints, with an animator on a clock the test moves.
class AnimatorTest : public testing::Test {
protected:
    class Surface : public QWidget {
    public:
        int paints = 0;

    protected:
        void paintEvent(QPaintEvent*) override { ++paints; }
    };

    // Made on first use, so a test works with one animator throughout. The clock callback reads
    // now_ afresh on each call, which lets a test move time simply by changing it.
    Animator& animator() {
        if (!animator_) animator_ = new Animator(&surface_, &reduceMotion_, [this] { return now_; });
        return *animator_;
    }

    Surface surface_;
    test::FakeReduceMotion reduceMotion_;
    Clock::time_point now_{std::chrono::seconds(100)};
    Animator* animator_ = nullptr;
};

TEST_F(AnimatorTest, CurvesComeFromTheTransactionAndReduceMotionStopsThem) {
    AnimatedValue value(0);
    animator().animate(value, 1);
    EXPECT_EQ(value.value(now_), 1) << "outside a transaction a change is not animated";

    withAnimation(AnimationCurve::easeOut(0.2), [&] {
        ASSERT_TRUE(currentAnimation());
        // The inner curve applies only within its own block; the next line checks that the outer
        // one is back afterwards.
        withAnimation(AnimationCurve::spring(0.3, 1), [&] { EXPECT_EQ(currentAnimation()->kind(), AnimationCurve::Kind::spring); });
        EXPECT_EQ(currentAnimation(), AnimationCurve::easeOut(0.2));
        animator().animate(value, 0);
    });
    EXPECT_FALSE(currentAnimation());
    EXPECT_EQ(value.value(now_), 1);
    // Half the duration covers 0.684643 of the way from 1 to 0, which leaves about 0.315.
    EXPECT_NEAR(value.value(now_ + 100ms), 1 - 0.684643, 1e-5);
    EXPECT_TRUE(animator().isRunning());

    reduceMotion_.setOn(true);
    withAnimation(AnimationCurve::easeOut(0.2), [&] { animator().animate(value, 5); });
    EXPECT_EQ(value.value(now_), 5);
    EXPECT_FALSE(value.isAnimating(now_));
}

TEST_F(AnimatorTest, FramesComeOnlyWhileTheSurfaceIsVisible) {
    // Returns as soon as the condition holds; the two minutes only keep a slow machine from
    // failing.
    const auto wait = [](const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 120000); };
    AnimatedValue value(0);
    // Hidden: an animation starts no frames.
    animator().animate(value, 1, AnimationCurve::easeOut(60));
    EXPECT_FALSE(animator().deliversFrames());
    // Shown mid-animation, it paints frame after frame.
    surface_.show();
    EXPECT_TRUE(animator().deliversFrames());
    // Counted after showing, so the paints awaited next are further ones. The clock stands still
    // meanwhile, so they come from the running animation and not from a changed value.
    const int shownPaints = surface_.paints;
    EXPECT_TRUE(wait([&] { return surface_.paints >= shownPaints + 3; }));
    // Hidden again, the frames stop at the next tick.
    surface_.hide();
    EXPECT_TRUE(wait([&] { return !animator().deliversFrames(); }));
    // Once the animation is over, the frames end after one last paint.
    surface_.show();
    EXPECT_TRUE(animator().deliversFrames());
    // One second past the 60-second curve. The jump ends the animation without any real waiting.
    now_ += std::chrono::seconds(61);
    EXPECT_TRUE(wait([&] { return !animator().deliversFrames(); }));
    EXPECT_EQ(value.value(now_), 1);
}

}  // namespace
}  // namespace quarn
