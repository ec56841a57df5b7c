/*
 * Checks animation curves as plain arithmetic: a curve turns elapsed seconds into the share of the
 * way covered, and the tests pass every time in themselves, so no clock or event loop takes part.
 * Cubic curves are held against fixed reference numbers. Springs are held against their closed
 * form, against each other at scaled times, and against a numerical derivative of their own
 * motion.
 */
#include "QuarnApp/Style/AnimationCurve.hpp"

#include <cmath>
#include <numbers>
#include <gtest/gtest.h>

namespace quarn {
namespace {

// Reference values of the three cubic curves, found independently by
// bisection on the curve's parameter.
TEST(AnimationCurve, CubicCurvesPassTheirReferencePoints) {
    struct Row {
        const char* name;
        AnimationCurve curve;
        double at25, at50, at75;
    };
    // The columns are progress at a quarter, half and three quarters of 0.2 seconds. Ease-out is
    // ease-in turned around, 1 - 0.621862 = 0.378138, and ease-in-out mirrors itself about the
    // middle, 0.129162 + 0.870838 = 1.
    const Row rows[] = {
        {"ease-in", AnimationCurve::easeIn(0.2), 0.093465, 0.315357, 0.621862},
        {"ease-out", AnimationCurve::easeOut(0.2), 0.378138, 0.684643, 0.906535},
        {"ease-in-out", AnimationCurve::easeInOut(0.2), 0.129162, 0.5, 0.870838},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.curve.duration(), 0.2);
        EXPECT_EQ(row.curve.progress(0), 0);
        EXPECT_NEAR(row.curve.progress(0.05), row.at25, 1e-5);
        EXPECT_NEAR(row.curve.progress(0.10), row.at50, 1e-5);
        EXPECT_NEAR(row.curve.progress(0.15), row.at75, 1e-5);
        EXPECT_EQ(row.curve.progress(0.2), 1);
        EXPECT_EQ(row.curve.progress(5), 1);
        // Progress must never run backwards; the 1e-12 only forgives rounding between neighbouring
        // samples.
        double last = 0;
        for (double t = 0; t <= 0.2; t += 0.001) {
            const double p = row.curve.progress(t);
            EXPECT_GE(p, last - 1e-12) << "at " << t;
            last = p;
        }
    }
}

TEST(AnimationCurve, CriticallyDampedSpringFollowsItsClosedFormWithoutOvershoot) {
    const AnimationCurve spring = AnimationCurve::spring(0.32, 1.0);
    // The response is the period the spring would have without damping, so 0.32 seconds give about
    // 19.6 radians per second.
    const double omega = 2 * std::numbers::pi / 0.32;
    for (double t = 0.01; t < spring.duration(); t += 0.01) {
        EXPECT_NEAR(spring.progress(t), 1 - (1 + omega * t) * std::exp(-omega * t), 1e-9) << "at " << t;
        EXPECT_LE(spring.progress(t), 1);
    }
    // Settled: within a thousandth of the end, reached in well under a second.
    const double settled = spring.duration();
    EXPECT_GT(settled, 0.32);
    EXPECT_LT(settled, 1.0);
    // These two lines bracket the duration: just before it the rest is negligible, yet 50 ms
    // earlier more than a thousandth is still missing, so the spring is not kept running for
    // nothing. At the duration itself progress is exactly 1.
    EXPECT_NEAR(spring.progress(settled - 0.002), 1, 1.5e-3);
    EXPECT_GT(1 - spring.progress(settled - 0.05), 1e-3);
    EXPECT_EQ(spring.progress(settled), 1);
}

TEST(AnimationCurve, SpringsScaleWithTheirResponseAndOvershootBelowCriticalDamping) {
    const AnimationCurve fast = AnimationCurve::spring(0.18, 0.78);
    const AnimationCurve slow = AnimationCurve::spring(0.36, 0.78);
    // Half the response runs twice as fast along the same path, so fast at t equals slow at 2t.
    for (double t = 0.01; t < 0.3; t += 0.01) EXPECT_NEAR(fast.progress(t), slow.progress(2 * t), 1e-9);
    EXPECT_NEAR(slow.duration(), 2 * fast.duration(), 0.004);

    // A damping of 0.78 overshoots by roughly 2 percent, exp(-0.78π / sqrt(1 - 0.78²)), which the
    // bounds below enclose.
    double peak = 0;
    for (double t = 0; t < slow.duration(); t += 0.001) peak = std::max(peak, slow.progress(t));
    EXPECT_GT(peak, 1.01);
    EXPECT_LT(peak, 1.2);
    // A lighter damping rings for longer.
    EXPECT_GT(AnimationCurve::spring(0.36, 0.5).duration(), slow.duration());
}

TEST(AnimationCurve, SpringVelocityIsTheRateOfItsOffset) {
    // Below, at and above critical damping the motion follows different formulas, so each needs
    // its own check. The velocity is compared with a central difference of the offset.
    for (const double damping : {0.5, 1.0, 1.6}) {
        SCOPED_TRACE(damping);
        const AnimationCurve spring = AnimationCurve::spring(0.3, damping);
        for (double t = 0.02; t < 0.5; t += 0.05) {
            const double h = 1e-6;
            const double rate =
                (spring.motion(t + h, 2, -3).offset - spring.motion(t - h, 2, -3).offset) / (2 * h);
            EXPECT_NEAR(spring.motion(t, 2, -3).velocity, rate, 1e-4) << "at " << t;
        }
        EXPECT_EQ(spring.motion(0, 2, -3).offset, 2);
        EXPECT_EQ(spring.motion(0, 2, -3).velocity, -3);
    }
}

TEST(AnimationCurve, NothingOfZeroLengthMoves) {
    // A length of zero must not end in a division by zero: a NaN would fail the comparison with 1.
    for (const AnimationCurve& curve : {AnimationCurve::easeOut(0), AnimationCurve::spring(0, 1)}) {
        EXPECT_EQ(curve.duration(), 0);
        EXPECT_EQ(curve.progress(0.001), 1);
    }
}

}  // namespace
}  // namespace quarn
