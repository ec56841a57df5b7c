/*
 * Checks the arithmetic that places and resizes the panel and lays out the picture's backdrop, on
 * plain rectangles without a window. Placement yields a frame and the top edge it hangs from;
 * later heights pass through resizedHeight and are hung from that same edge by frameBelow.
 */
#include "QuarnApp/Panel/OverlayGeometry.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quarn {
namespace {

using namespace OverlayGeometry;

// The left edge is the middle of the screen less 340, and the top lies 0.2 of the height down. On
// the second screen that is 1440 + 960 - 340 = 2060 and 30 + 0.2 * 1050 = 240, so the screen's own
// origin counts.
TEST(OverlayGeometry, PlacesThePanelCentredAFifthDownTheVisibleScreen) {
    struct Row {
        const char* name;
        QRectF visible;
        qreal height;
        QRectF frame;
    };
    for (const Row& row : {
             // A 1440 × 900 screen with a 25-high bar at the top.
             Row{"first show", {0, 0, 1440, 875}, 64, {380, 175, 680, 64}},
             Row{"keeps its height", {0, 0, 1440, 875}, 304.5, {380, 175, 680, 304.5}},
             Row{"second screen", {1440, 30, 1920, 1050}, 64, {2060, 240, 680, 64}},
             // 341.5 - 340 = 1.5 goes to 2; -341.5 - 340 = -681.5 goes to -682.
             Row{"half away from zero", {0, 0, 683, 500}, 64, {2, 100, 680, 64}},
             Row{"negative half", {-683, 0, 683, 500}, 64, {-682, 100, 680, 64}},
         }) {
        SCOPED_TRACE(row.name);
        const auto placed = placement(row.visible, row.height);
        ASSERT_TRUE(placed);
        EXPECT_EQ(placed->frame, row.frame);
        EXPECT_DOUBLE_EQ(placed->anchorTop, row.frame.top());
    }
    EXPECT_FALSE(placement(std::nullopt, 64)) << "without a screen the frame stays as it is";
}

TEST(OverlayGeometry, ResizesWithinTheScreenAndIgnoresTinyChanges) {
    struct Row {
        const char* name;
        qreal requested;
        qreal current;
        std::optional<qreal> visibleHeight;
        std::optional<qreal> height;
    };
    // Requests up to 1 are dropped before the lower limit applies; otherwise 1 would shrink a 300
    // high panel to 64. The cap is the visible height less 120, here 875 - 120 = 755. An empty
    // result means that the panel stays as it is.
    for (const Row& row : {
             Row{"raised to 64", 40, 100, 875, 64},
             Row{"capped below the screen", 2000, 64, 875, 755},
             Row{"one is ignored", 1, 300, 875, std::nullopt},
             Row{"zero is ignored", 0, 300, 875, std::nullopt},
             Row{"negative is ignored", -20, 300, 875, std::nullopt},
             Row{"half a pixel is no change", 304.5, 304, 875, std::nullopt},
             Row{"more than half a pixel is", 304.75, 304, 875, 304.75},
             Row{"fractions kept", 182.75, 64, 875, 182.75},
             Row{"no screen caps at 780", 2000, 64, std::nullopt, 780},
             Row{"already there", 64, 64, 875, std::nullopt},
         }) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(resizedHeight(row.requested, row.current, row.visibleHeight), row.height);
    }
}

TEST(OverlayGeometry, AResizeKeepsTheTopEdge) {
    const auto placed = placement(QRectF(0, 0, 1440, 875), 64);
    ASSERT_TRUE(placed);
    const QRectF grown = frameBelow(placed->frame.x(), placed->anchorTop, 457);
    EXPECT_DOUBLE_EQ(grown.top(), 175);
    EXPECT_DOUBLE_EQ(grown.bottom(), 175 + 457);
    EXPECT_DOUBLE_EQ(grown.left(), 380);
}

TEST(OverlayGeometry, TheBackdropFramesThePanelByForty) {
    EXPECT_EQ(backdropSize({680, 305}), QSizeF(760, 385));
    EXPECT_EQ(backdropOffset(), QPointF(40, 40));
    // The gradient runs from the bottom-left corner, 55 degrees upwards, to
    // the line through the top-right corner.
    const GradientLine line = backdropGradient({760, 385});
    EXPECT_EQ(line.start, QPointF(0, 385));
    const QPointF direction = line.end - line.start;
    // Image y grows downwards, so it is negated to measure the angle upwards.
    EXPECT_NEAR(std::atan2(-direction.y(), direction.x()) * 180 / M_PI, 55, 1e-9);
    const QPointF toCorner = QPointF(760, 0) - line.start;
    // The end is the foot of the perpendicular from the corner onto the gradient's direction, so
    // the rest of the way to the corner has no part along it. For this size the line is about 751
    // long.
    EXPECT_NEAR(QPointF::dotProduct(toCorner - direction, direction), 0, 1e-6);
}

}  // namespace
}  // namespace quarn
