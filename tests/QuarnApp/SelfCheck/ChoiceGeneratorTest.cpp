#include <gtest/gtest.h>

#include <limits>

#include "QuarnApp/SelfCheck/ChoiceGenerator.hpp"

namespace quarn {
namespace {

TEST(ChoiceGenerator, GivesTheGoldenSequenceFromTheFixedSeed) {
    // (s >> 33) is below 2^31, so next(INT_MAX) is the shifted state itself.
    constexpr int kAll = std::numeric_limits<int>::max();
    ChoiceGenerator generator;
    EXPECT_EQ(generator.next(kAll), 414281673);
    EXPECT_EQ(generator.next(kAll), 1412461474);
    EXPECT_EQ(generator.next(kAll), 779796209);

    // So the randomised check's round 0 is a query ("income tax", index 2 of
    // eight) and round 1 a hover.
    ChoiceGenerator rounds;
    EXPECT_EQ(rounds.next(3), 0);
    EXPECT_EQ(rounds.next(8), 2);
    EXPECT_EQ(rounds.next(3), 2);
}

TEST(ChoiceGenerator, DirectionDrawIsTheSameDrawAsNextOfTwo) {
    ChoiceGenerator directions;
    ChoiceGenerator choices;
    int ups = 0;
    for (int i = 0; i < 64; ++i) {
        const bool up = directions.nextUp();
        ups += up ? 1 : 0;
        EXPECT_EQ(up, choices.next(2) == 1) << "draw " << i;
        EXPECT_EQ(directions.state(), choices.state());
    }
    EXPECT_GT(ups, 0);
    EXPECT_LT(ups, 64);
}

}  // namespace
}  // namespace quarn
