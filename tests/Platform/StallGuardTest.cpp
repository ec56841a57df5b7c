// A call that never returns stands in for a call into a stalled mount: it
// waits on a gate that the test opens at the end.
#include "Platform/Files/StallGuard.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/Eventually.hpp"
#include "support/StalledMount.hpp"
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

// A healthy FUSE mount (the kind of file system that can stall for good) at
// "remote"; the stuck calls below stand in for calls into it that hang.
class StallGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!remote_.mounted()) GTEST_SKIP() << remote_.refusal();
    }

    void TearDown() override {
        gate_->open();
        // Every call this test left stuck has returned: the next test starts clean.
        EXPECT_TRUE(eventually([] { return StallGuard::stuckCalls() == 0; }));
    }

    test::TempDir dir_;
    test::StalledMount remote_{dir_.path() / "remote", {{"a.txt", "x"}}};
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST_F(StallGuardTest, ACallInTimeGivesItsResultOrItsError) {
    for (const auto& path : {dir_.write("a.txt", "x"), dir_.path() / "remote" / "a.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(StallGuard::call(path, kPatience, [] { return 42; }), 42);
        EXPECT_THROW(
            static_cast<void>(StallGuard::call(path, kPatience, []() -> int { throw std::runtime_error("no"); })),
            std::runtime_error);
    }
}

TEST_F(StallGuardTest, OnlyCallsOnFileSystemsThatCanStallLeaveTheCallersThread) {
    const std::thread::id caller = std::this_thread::get_id();
    auto runsHere = [&](const std::filesystem::path& path) {
        return StallGuard::call(path, kPatience, [caller] { return std::this_thread::get_id() == caller; });
    };
    EXPECT_EQ(runsHere(dir_.write("local.txt", "x")), true);
    EXPECT_EQ(runsHere("/proc/self/status"), true);
    EXPECT_EQ(runsHere(dir_.path() / "remote" / "a.txt"), false);
    EXPECT_EQ(StallGuard::stallingDevice(dir_.path() / "local.txt"), std::nullopt);
    EXPECT_NE(StallGuard::stallingDevice(dir_.path() / "remote"), std::nullopt);
}

TEST_F(StallGuardTest, AStuckCallIsAbandonedAndItsMountRefusedUntilItReturns) {
    const auto stalled = dir_.path() / "remote" / "slow.txt";
    const StallGuard::Attempt<std::string> stuck = StallGuard::attempt(stalled, kShortPatience, stuckRead(gate_));
    EXPECT_FALSE(stuck.value);
    EXPECT_EQ(stuck.outcome, StallGuard::Outcome::TimedOut);
    EXPECT_EQ(StallGuard::stuckCalls(), 1);

    // The same mount: refused at once, the work never run; other file systems
    // are not affected.
    bool ran = false;
    for (int i = 0; i < 3 * StallGuard::kMaxThreads; ++i) {
        const auto refused = StallGuard::attempt(dir_.path() / "remote" / "a.txt", kPatience, [&ran] { return ran = true; });
        EXPECT_EQ(refused.outcome, StallGuard::Outcome::Refused);
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(StallGuard::call(dir_.write("local.txt", "x"), kPatience, [] { return 7; }), 7);
    EXPECT_EQ(StallGuard::stuckCalls(), 1);

    gate_->open();
    ASSERT_TRUE(eventually([] { return StallGuard::stuckCalls() == 0; }));
    EXPECT_EQ(StallGuard::call(stalled, kPatience, [] { return 1; }), 1);
}

TEST_F(StallGuardTest, ManyCallsOnAStalledMountHoldFewThreads) {
    // Callers that reach the mount before any deadline has passed each leave
    // a thread with it, a few at most; once one has been abandoned, later
    // calls take none.
    const auto folder = dir_.path() / "remote";
    std::vector<std::thread> callers;
    for (int i = 0; i < 16; ++i) {
        callers.emplace_back([&, i] {
            EXPECT_FALSE(StallGuard::call(folder / std::to_string(i), kShortPatience, stuckRead(gate_)));
        });
    }
    for (std::thread& caller : callers) caller.join();
    const int stuck = StallGuard::stuckCalls();
    const int threads = StallGuard::threads();
    EXPECT_GE(stuck, 1);
    EXPECT_LE(stuck, StallGuard::kMaxCallsPerMount);
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(StallGuard::call(folder / "more.txt", kPatience, stuckRead(gate_)));
    EXPECT_EQ(StallGuard::stuckCalls(), stuck);
    EXPECT_LE(StallGuard::threads(), threads);
}

TEST_F(StallGuardTest, ManyStalledMountsLeaveHealthyOnesServed) {
    // More stalled mounts than the guard has threads for healthy calls: the
    // threads they hold are not the healthy mount's.
    constexpr int kStalledMounts = StallGuard::kMaxThreads + 8;
    std::vector<std::unique_ptr<test::StalledMount>> mounts;
    for (int i = 0; i < kStalledMounts; ++i) {
        mounts.push_back(std::make_unique<test::StalledMount>(dir_.path() / ("nas" + std::to_string(i)),
                                                              std::vector<test::StalledMount::File>{}));
        ASSERT_TRUE(mounts.back()->mounted()) << mounts.back()->refusal();
        EXPECT_FALSE(StallGuard::call(dir_.path() / ("nas" + std::to_string(i)) / "slow.txt", kShortPatience,
                                      stuckRead(gate_)));
    }
    EXPECT_EQ(StallGuard::stuckCalls(), kStalledMounts);
    EXPECT_EQ(StallGuard::call(dir_.path() / "remote" / "a.txt", kPatience, [] { return 3; }), 3);
    gate_->open();
    EXPECT_TRUE(eventually([] { return StallGuard::stuckCalls() == 0; }));
}

TEST_F(StallGuardTest, AMountReachedThroughALinkIsTheOneThatStalls) {
    // ~/nas -> /mnt/nas: the link lies on a local disk, the files on the mount.
    const auto link = dir_.path() / "nas";
    std::filesystem::create_directory_symlink(dir_.path() / "remote", link);
    EXPECT_FALSE(StallGuard::call(link / "slow.txt", kShortPatience, stuckRead(gate_)));
    EXPECT_EQ(StallGuard::stuckCalls(), 1);

    EXPECT_EQ(StallGuard::call(dir_.write("local.txt", "x"), kPatience, [] { return 5; }), 5);
    EXPECT_EQ(StallGuard::attempt(dir_.path() / "remote" / "a.txt", kPatience, [] { return 5; }).outcome,
              StallGuard::Outcome::Refused);
    EXPECT_EQ(StallGuard::attempt(link / "a.txt", kPatience, [] { return 5; }).outcome,
              StallGuard::Outcome::Refused);
}

// Shutting down is for good, so it happens in a child process of its own,
// which unmounts and removes what it made before it ends.
bool shuttingDownEndsEveryWaitAtOnce() {
    test::TempDir dir;
    test::StalledMount remote(dir.path() / "remote", {{"a.txt", "x"}});
    if (!remote.mounted()) return true;  // nothing to show without FUSE
    auto gate = std::make_shared<Gate>();
    auto began = std::make_shared<Gate>();
    StallGuard::Outcome outcome = StallGuard::Outcome::Returned;
    std::thread caller([&] {
        outcome = StallGuard::attempt(dir.path() / "remote" / "slow.txt", kPatience, [gate, began] {
                      began->open();
                      gate->wait();
                      return 0;
                  }).outcome;
    });
    began->wait();
    StallGuard::shutDown();
    caller.join();  // at once, not after kPatience
    const bool refused =
        outcome == StallGuard::Outcome::Refused &&
        StallGuard::attempt(dir.path() / "remote" / "a.txt", kPatience, [] { return 1; }).outcome ==
            StallGuard::Outcome::Refused;
    const bool localRuns = StallGuard::call(dir.write("local.txt", "x"), kPatience, [] { return 2; }) == 2;
    gate->open();
    return refused && localRuns && eventually([] { return StallGuard::stuckCalls() == 0; });
}

TEST(StallGuardShutDownTest, EndsEveryWaitAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(shuttingDownEndsEveryWaitAtOnce() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quarn
