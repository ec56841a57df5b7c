/*
 * Pins down the arithmetic that places and sizes the preview, with no window involved. The frame
 * goes 12 to the right of the panel at a width of 280, or to its left when it would come closer
 * than 8 to the screen's right edge. The height follows the content between a floor and a cap
 * taken from the screen, and a separate test decides when a change is worth a resize.
 */
#include "QuarnApp/PreviewPanel/PreviewGeometry.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quarn {
namespace {

TEST(PreviewGeometry, StandsBesideThePanelWithTheTopsLevel) {
    const QRectF screen(0, 0, 1920, 1080);
    struct Row {
        const char* name;
        QRectF panel;
        qreal height;
        std::optional<QRectF> screen;
        QRectF frame;
    };
    // The limit is inclusive. 920 + 700 + 12 + 280 = 1912 = 1920 - 8 still fits; one further right
    // gives 1913, so the frame moves to 921 - 12 - 280 = 629. The second screen's edge is at 3840,
    // as its own left offset counts.
    const Row rows[] = {
        {"right of the panel", {620, 200, 680, 400}, 500, screen, {1312, 200, 280, 500}},
        {"another result keeps the top", {620, 200, 680, 400}, 220, screen, {1312, 200, 280, 220}},
        // 1300 + 12 + 280 = 1592 > 1920 - 8 is false; at 1640 + 12 + 280 it is.
        {"just fits", {920, 100, 700, 300}, 300, screen, {1632, 100, 280, 300}},
        {"one past the margin goes left", {921, 100, 700, 300}, 300, screen, {629, 100, 280, 300}},
        {"left without a further test", {0, 100, 1910, 300}, 300, screen, {-292, 100, 280, 300}},
        {"a second screen to the right", {2500, 50, 680, 300}, 300, QRectF(1920, 0, 1920, 1080),
         {3192, 50, 280, 300}},
        {"no screen: no edge test", {1800, 100, 680, 300}, 300, std::nullopt, {2492, 100, 280, 300}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PreviewGeometry::frameBeside(row.panel, row.height, row.screen), row.frame);
    }
}

TEST(PreviewGeometry, HeightFollowsTheContentWithinTheCapAndTheFloor) {
    const qreal nan = std::numeric_limits<qreal>::quiet_NaN();
    struct Row {
        const char* name;
        qreal fitting;
        std::optional<qreal> screenHeight;
        qreal height;
    };
    // The capped rows match a screen height less 160: 1050 gives 890 and 400 gives 240. A height
    // of 300 would give 140, where the floor of 220 wins. A reported height of 1 or less counts as
    // none and starts from 320, which the cap may still cut.
    const Row rows[] = {
        {"a short result", 150, 1050, 220},
        {"content that fits", 480.5, 1050, 480.5},
        {"a very long caption gives the cap", 5000, 1050, 890},
        {"0 gives 320", 0, 1050, 320},
        {"1 gives 320", 1, 1050, 320},
        {"just over 1 is the floor", 1.5, 1050, 220},
        {"0 on a small screen gives the cap", 0, 400, 240},
        {"the floor wins over the cap", 500, 300, 220},
        {"no screen caps at 740", 5000, std::nullopt, 740},
        {"no screen, nothing reported", 0, std::nullopt, 320},
        {"NaN counts as nothing reported", nan, 1050, 320},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_DOUBLE_EQ(PreviewGeometry::height(row.fitting, row.screenHeight), row.height);
    }
}

TEST(PreviewGeometry, ResizesOnlyForMoreThanHalfAPixel) {
    // The half pixel itself is excluded, in both directions.
    EXPECT_FALSE(PreviewGeometry::needsResize(300, 300.5));
    EXPECT_FALSE(PreviewGeometry::needsResize(300, 299.5));
    EXPECT_TRUE(PreviewGeometry::needsResize(300, 300.51));
    EXPECT_TRUE(PreviewGeometry::needsResize(320, 220));
}

}  // namespace
}  // namespace quarn
