// A call that never returns stands in for a read on a stalled mount: it waits
// on a gate that the test opens at the end.
#include "Platform/Files/StallGuard.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/Eventually.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

using test::eventually;
using test::kPatience;

constexpr std::chrono::milliseconds kShortPatience{200};

// Closed until open(); a call waiting on it is stuck until then.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// A stuck call's work: it owns its gate and, once let go, writes a large
// result into state its caller has long given up (the sanitizers watch it).
auto stuckRead(std::shared_ptr<Gate> gate) {
    return [gate] {
        gate->wait();
        return std::string(1 << 16, 'x');
    };
}

class StallGuardTest : public ::testing::Test {
protected:
    void TearDown() override {
        gate_->open();
        // Every call this test left stuck has returned: the next test starts clean.
        EXPECT_TRUE(eventually([] { return StallGuard::stuckCalls() == 0; }));
    }

    test::TempDir dir_;
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST_F(StallGuardTest, ACallInTimeGivesItsResultOrItsError) {
    const auto path = dir_.write("a.txt", "x");
    EXPECT_EQ(StallGuard::call(path, kPatience, [] { return 42; }), 42);
    EXPECT_THROW(static_cast<void>(StallGuard::call(path, kPatience, []() -> int { throw std::runtime_error("no"); })),
                 std::runtime_error);
}

TEST_F(StallGuardTest, AStuckCallIsAbandonedAndItsMountRefusedUntilItReturns) {
    const auto stalled = dir_.write("remote/slow.txt", "x");
    EXPECT_FALSE(StallGuard::call(stalled, kShortPatience, stuckRead(gate_)));
    EXPECT_EQ(StallGuard::stuckCalls(), 1);

    // The same mount: refused at once, the work never run; another mount
    // (/proc is always one of its own) is not affected.
    bool ran = false;
    for (int i = 0; i < 3 * StallGuard::kMaxThreads; ++i) {
        EXPECT_FALSE(StallGuard::call(dir_.path() / "other.txt", kPatience, [&ran] { return ran = true; }));
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(StallGuard::call("/proc/self/status", kPatience, [] { return 7; }), 7);
    EXPECT_EQ(StallGuard::stuckCalls(), 1);
    EXPECT_LE(StallGuard::threads(), StallGuard::kMaxThreads);

    gate_->open();
    ASSERT_TRUE(eventually([] { return StallGuard::stuckCalls() == 0; }));
    EXPECT_EQ(StallGuard::call(stalled, kPatience, [] { return 1; }), 1);
}

TEST_F(StallGuardTest, ManyCallsOnAStalledMountHoldNoMoreThreads) {
    // Callers that reach the mount before any deadline has passed each leave
    // a thread with it; once one has been abandoned, later calls take none.
    const auto folder = dir_.path();
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&, i] {
            EXPECT_FALSE(StallGuard::call(folder / std::to_string(i), kShortPatience, stuckRead(gate_)));
        });
    }
    for (std::thread& caller : callers) caller.join();
    const int stuck = StallGuard::stuckCalls();
    const int threads = StallGuard::threads();
    EXPECT_GE(stuck, 1);
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(StallGuard::call(folder / "more.txt", kPatience, stuckRead(gate_)));
    EXPECT_EQ(StallGuard::stuckCalls(), stuck);
    EXPECT_LE(StallGuard::threads(), threads);
}

}  // namespace
}  // namespace quarn
