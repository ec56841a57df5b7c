/*
 * Checks how much memory one model may take and how a model over that limit is turned down.
 * limitFor works from given figures, limit from the computer the test runs on, and refusal
 * compares a model's cost with a limit.
 */
#include "Platform/EmbeddingRuntime/ModelMemory.hpp"

#include <gtest/gtest.h>

namespace quarn {
namespace {

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

TEST(ModelMemoryTest, TheLimitIsTheLowerOfHalfTheMemoryAndWhatIsAvailableWithinItsBounds) {
    struct Row {
        const char* name;
        // Zero stands for an unknown figure: 6 GiB in total with 0 available gives 3 GiB, not the
        // floor.
        std::uint64_t total, available, limit;
    } rows[] = {
        {"a large idle computer", 64 * GiB, 60 * GiB, ModelMemory::kCeilingBytes},
        {"half the memory", 6 * GiB, 5 * GiB, 3 * GiB},
        {"what is available", 7 * GiB, GiB * 5 / 2, GiB * 5 / 2},
        {"a busy computer keeps the floor", 16 * GiB, GiB / 4, ModelMemory::kFloorBytes},
        {"a small computer keeps the floor", 2 * GiB, GiB, ModelMemory::kFloorBytes},
        {"only the total known", 6 * GiB, 0, 3 * GiB},
        {"nothing known", 0, 0, ModelMemory::kCeilingBytes},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ModelMemory::limitFor(row.total, row.available), row.limit);
    }
    // The result depends on the computer running the test, so only the bounds can be checked.
    EXPECT_GE(ModelMemory::limit(), ModelMemory::kFloorBytes);
    EXPECT_LE(ModelMemory::limit(), ModelMemory::kCeilingBytes);
}

TEST(ModelMemoryTest, ARefusalGivesTheFiguresAndAModelThatFitsNone) {
    // The message counts in units of 10^9 bytes, not GiB: 4.3 + 17.3 = 21.6 GB.
    const ModelMemory::Cost cost{.weights = 4'300'000'000, .activations = 17'300'000'000};
    EXPECT_EQ(ModelMemory::refusal(cost, 4'000'000'000),
              "needs 21.6 GB of memory (4.3 GB of weights, 17.3 GB for one batch), more than the 4.0 GB one model may "
              "take on this computer");
    // A cost exactly equal to the limit still fits.
    EXPECT_FALSE(ModelMemory::refusal(cost, cost.total()));
}

}  // namespace
}  // namespace quarn
