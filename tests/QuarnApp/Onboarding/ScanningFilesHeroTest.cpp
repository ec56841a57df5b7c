// The scanning-files hero: its frames as a pure function of the time, its
// cards' bars, and its frames only while it is seen and motion is allowed.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>
#include <cmath>

#include "QuarnApp/Onboarding/ScanningFilesHero.hpp"
#include "StageImages.hpp"
#include "desktop/FakeReduceMotion.hpp"

namespace quarn {
namespace {

using Hero = ScanningFilesHero;

TEST(ScanningFilesHeroTest, FramesThroughTheCycle) {
    struct Row {
        double t;
        std::optional<double> beam;
        std::array<double, 5> reveals;
    };
    const Row rows[] = {
        {0.0, std::nullopt, {0, 0, 0, 0, 0}},
        {0.4, -0.18, {0, 0, 0, 0, 0}},
        {1.8, 0.4951, {1, 1, 0.365, 0, 0}},
        {2.5, 0.9875, {1, 1, 1, 1, 1}},
        {3.4, std::nullopt, {1, 1, 1, 1, 1}},
        {5.0, std::nullopt, {0.5, 0.5, 0.5, 0.5, 0.5}},
        {5.35, std::nullopt, {0, 0, 0, 0, 0}},
        {5.4 + 1.8, 0.4951, {1, 1, 0.365, 0, 0}},  // the next cycle
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.t);
        const Hero::Frame frame = Hero::frameAt(row.t);
        ASSERT_EQ(frame.beam.has_value(), row.beam.has_value());
        if (row.beam) {
            EXPECT_NEAR(*frame.beam, *row.beam, 0.001);
        }
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(frame.reveals[std::size_t(i)], row.reveals[std::size_t(i)], 0.002) << i;
    }
}

TEST(ScanningFilesHeroTest, EachCardIsHalfFilledAtItsTime) {
    const double halves[] = {1.285, 1.553, 1.813, 2.074, 2.346};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(Hero::frameAt(halves[i] - 0.005).reveals[std::size_t(i)], 0.5);
        EXPECT_GT(Hero::frameAt(halves[i] + 0.005).reveals[std::size_t(i)], 0.5);
    }
}

TEST(ScanningFilesHeroTest, BarsOfTheCards) {
    const int lines[] = {4, 3, 4, 3, 4};
    for (int card = 0; card < 5; ++card) {
        SCOPED_TRACE(card);
        const int count = Hero::cards()[std::size_t(card)].lines;
        EXPECT_EQ(count, lines[card]);
        for (int bar = 0; bar < count; ++bar) {
            EXPECT_EQ(Hero::barWidth(bar, count), bar == count - 1 ? 34 : 62);
            // Bar i is fully shown at a reveal of (i + 1) / (lines + 1), and not before.
            const double full = double(bar + 1) / (count + 1);
            EXPECT_DOUBLE_EQ(Hero::barOpacity(full, bar, count), 1.0);
            EXPECT_LT(Hero::barOpacity(full - 0.05, bar, count), 1.0);
        }
    }
    EXPECT_EQ(Hero::barOpacity(0, 0, 4), 0);
}

TEST(ScanningFilesHeroTest, FramesOnlyWhileVisibleAndMotionIsAllowed) {
    test::FakeReduceMotion reduce(false);
    Hero hero(&reduce);
    hero.resize(780, 236);
    EXPECT_FALSE(hero.runsFrames());
    hero.show();
    EXPECT_TRUE(hero.runsFrames());
    reduce.setOn(true);
    EXPECT_FALSE(hero.runsFrames());
    const Hero::Frame still = hero.currentFrame();
    EXPECT_FALSE(still.beam);
    for (double reveal : still.reveals) EXPECT_EQ(reveal, 1);
    reduce.setOn(false);
    EXPECT_TRUE(hero.runsFrames());
    hero.hide();
    EXPECT_FALSE(hero.runsFrames());
}

// A frame repaints only what changed, a region of several rectangles, each
// drawn on its own: what it draws there is what a whole repaint draws, to
// the rounding of Qt's blending (which rounds the first and last pixels of a
// clipped row its own way): a unit for each layer blended over a pixel (a
// card's shadow, glow, body, border and up to four bars). Posed still, so
// that both draw the same frame whenever the test runs.
TEST(ScanningFilesHeroTest, APartialRepaintShowsWhatAWholeRepaintShows) {
    // The still picture, the same at every moment: every card filled.
    test::FakeReduceMotion reduce(true);
    Hero hero(&reduce);
    hero.resize(780, 236);
    const auto repainted = [&](const QRegion& region) {
        QImage picture(hero.size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        hero.render(&picture, region.boundingRect().topLeft(), region);
        return picture.convertToFormat(QImage::Format_ARGB32);
    };
    // The whole repaint sets the frame that the partial ones draw.
    const QImage whole = repainted(QRegion(hero.rect()));
    test::keepIfFailed(whole, "whole");
    struct Case {
        const char* name;
        QRegion region;
    };
    constexpr int kRounding = 8;
    const Case cases[] = {
        {"a band", QRegion(0, 80, 780, 60)},
        {"two overlapping boxes", QRegion(100, 20, 300, 120) + QRegion(250, 90, 300, 120)},
        {"a frame", QRegion(hero.rect()) - QRegion(40, 40, 700, 156)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage part = repainted(c.region);
        test::keepIfFailed(part, c.name);
        for (const QRect& rect : c.region)
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                for (int x = rect.left(); x <= rect.right(); ++x)
                    ASSERT_LE(test::colourDistance(part.pixel(x, y), whole.pixel(x, y)), kRounding) << x << "," << y;
    }
}

TEST(ScanningFilesHeroTest, IsHiddenFromAssistiveTechnologies) {
    Hero hero;
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&hero);
    ASSERT_TRUE(face);
    EXPECT_TRUE(face->state().invisible);
}

}  // namespace
}  // namespace quarn
