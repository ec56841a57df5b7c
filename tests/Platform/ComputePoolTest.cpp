#include "Platform/Tensor/ComputePool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quarn {
namespace {

TEST(ComputePoolTest, RunsEveryPartOnceWhileOtherCallersAndNestedRunsShareIt) {
    ComputePool pool;
    constexpr std::size_t kCallers = 4, kParts = 6, kInner = 3;
    std::vector<std::atomic<int>> seen(kCallers * kParts * kInner);
    {
        std::vector<std::jthread> callers;
        for (std::size_t c = 0; c < kCallers; ++c)
            callers.emplace_back([&, c] {
                pool.run(kParts, [&](std::size_t part) {
                    // A part that splits its own work again must not wait on itself.
                    pool.run(kInner, [&](std::size_t inner) { ++seen[(c * kParts + part) * kInner + inner]; });
                });
            });
    }
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].load(), 1) << "part " << i;
}

TEST(ComputePoolTest, RunsAnOnlyPartOnTheCallingThread) {
    ComputePool pool;
    std::thread::id ran;
    pool.run(1, [&](std::size_t) { ran = std::this_thread::get_id(); });
    EXPECT_EQ(ran, std::this_thread::get_id());
    pool.run(0, [&](std::size_t) { ADD_FAILURE() << "no part was asked for"; });
}

}  // namespace
}  // namespace quarn
