/*
 * Checks that ComputeTeam hands out each index once per run: under changing thread counts, then
 * with a run started inside a piece, then with three threads sharing one team. The process-wide
 * thread count is saved first and put back at the end. Atomics collect the results because pieces
 * may run on different threads.
 */
#include "Platform/VisionLanguage/ComputeTeam.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Platform/Tensor/TensorOps.hpp"

namespace quarn {
namespace {

// Every piece once, whatever the team's size, the piece count, a run inside
// a piece, or another thread running at the same time.
TEST(ComputeTeamTest, RunsEveryPieceExactlyOnce) {
    const int previous = TensorOps::computeThreads();
    ComputeTeam team;
    for (int threads : {1, 2, 4, 3}) {
        TensorOps::setComputeThreads(threads);
        for (std::size_t count : {0u, 1u, 7u, 1000u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count) + " pieces");
            std::vector<std::atomic<int>> calls(count);
            for (int round = 0; round < 20; ++round) team.run(count, [&](std::size_t i) { calls[i].fetch_add(1); });
            for (const auto& c : calls) EXPECT_EQ(c.load(), 20);
        }
    }
    // The loop above leaves the thread count at 3 for the nested and the concurrent runs. Four
    // outer pieces with three inner ones each make 12.
    std::atomic<int> inner{0};
    team.run(4, [&](std::size_t) { team.run(3, [&](std::size_t) { inner.fetch_add(1); }); });
    EXPECT_EQ(inner.load(), 12);

    std::atomic<long> sum{0};
    std::vector<std::jthread> callers;
    for (int c = 0; c < 3; ++c)
        callers.emplace_back([&] {
            for (int round = 0; round < 50; ++round) team.run(16, [&](std::size_t i) { sum.fetch_add(static_cast<long>(i)); });
        });
    // Destroying the jthreads joins them, so the sum is complete when it is read.
    callers.clear();
    // One run adds 0 to 15, which is 120; 3 callers with 50 rounds each make 18000.
    EXPECT_EQ(sum.load(), 3L * 50 * (15 * 16 / 2));
    TensorOps::setComputeThreads(previous);
}

}  // namespace
}  // namespace quarn
