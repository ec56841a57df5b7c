/*
 * Counts with atomics how often ComputePool hands out each index, and expects one call per index
 * per run. The fixture saves the process-wide thread count and puts it back in TearDown, so a test
 * can set its own. One pool is run under changing thread counts, then shared by several callers
 * whose pieces start runs of their own, and last given one piece or none.
 */
#include "Platform/Tensor/ComputePool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Platform/Tensor/TensorOps.hpp"

namespace quarn {
namespace {

// The tests set the process-wide thread count; it is put back after each.
class ComputePoolTest : public ::testing::Test {
protected:
    void TearDown() override { TensorOps::setComputeThreads(saved_); }

private:
    // Initialised as the fixture is built, before the test body runs, so it holds the count from
    // before the test changed it.
    int saved_ = TensorOps::computeThreads();
};

// Every piece once, whatever the pool's size (changed between runs) and the
// piece count.
TEST_F(ComputePoolTest, RunsEveryPieceExactlyOnce) {
    ComputePool pool;
    for (int threads : {1, 2, 4, 3}) {
        TensorOps::setComputeThreads(threads);
        for (std::size_t count : {0u, 1u, 7u, 1000u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count) + " pieces");
            std::vector<std::atomic<int>> calls(count);
            for (int round = 0; round < 20; ++round) pool.run(count, [&](std::size_t i) { calls[i].fetch_add(1); });
            // Read straight after the last run returns, so run may not return before its pieces
            // have finished.
            for (const auto& c : calls) EXPECT_EQ(c.load(), 20);
        }
    }
}

TEST_F(ComputePoolTest, RunsEveryPieceOnceWhileOtherCallersAndNestedRunsShareIt) {
    TensorOps::setComputeThreads(3);
    ComputePool pool;
    constexpr std::size_t kCallers = 4, kParts = 6, kInner = 3;
    constexpr int kRounds = 50;
    // One counter per caller, part and inner piece: 4 * 6 * 3 = 72. Caller 1, part 2, inner 1 uses
    // (1 * 6 + 2) * 3 + 1 = 25, which no other triple reaches.
    std::vector<std::atomic<int>> seen(kCallers * kParts * kInner);
    {
        // The threads are joined when this scope closes, so the counters are final before they are
        // checked.
        std::vector<std::jthread> callers;
        for (std::size_t c = 0; c < kCallers; ++c)
            callers.emplace_back([&, c] {
                for (int round = 0; round < kRounds; ++round)
                    pool.run(kParts, [&](std::size_t part) {
                        // A piece that splits its own work again must not wait on itself.
                        pool.run(kInner, [&](std::size_t inner) { ++seen[(c * kParts + part) * kInner + inner]; });
                    });
            });
    }
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].load(), kRounds) << "piece " << i;
}

TEST_F(ComputePoolTest, RunsAnOnlyPieceOnTheCallingThread) {
    TensorOps::setComputeThreads(4);
    ComputePool pool;
    std::thread::id ran;
    pool.run(1, [&](std::size_t) { ran = std::this_thread::get_id(); });
    EXPECT_EQ(ran, std::this_thread::get_id());
    pool.run(0, [&](std::size_t) { ADD_FAILURE() << "no piece was asked for"; });
}

}  // namespace
}  // namespace quarn
