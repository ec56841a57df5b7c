/*
 * Checks the outlines on small rectangles: a radius of 50 on a pill 16 high must not push the path
 * out of its bounds, and a hairline is inset by 0.375 on each side, leaving 10 - 0.75 = 9.25.
 */
#include "QuarnApp/Style/Metrics.hpp"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(Metrics, ContinuousCornersStayWithinACapsuleAndHairlinesLieInside) {
    EXPECT_EQ(Metrics::cornerStyle, CornerStyle::circular);
    const QRectF pill(0, 0, 40, 16);
    EXPECT_EQ(roundedPath(pill, 50, CornerStyle::continuous).boundingRect(), pill);
    EXPECT_TRUE(capsulePath(pill).contains(QPointF(20, 0.5)));
    EXPECT_FALSE(capsulePath(pill).contains(QPointF(0.5, 0.5)));
    EXPECT_EQ(hairlineRect(QRectF(0, 0, 10, 10)), QRectF(0.375, 0.375, 9.25, 9.25));
}

}  // namespace
}  // namespace quarn
