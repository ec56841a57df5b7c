/*
 * Checks how a task group runs tasks on a fixed number of threads and hands their results back
 * through `next`. Promises hold chosen tasks until the test lets them go, so the order of events
 * is fixed without sleeping.
 */
#include "QuarnKit/Pipeline/TaskGroup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>

namespace quarn {
namespace {

TEST(TaskGroup, HandsBackResultsInOrderOfCompletion) {
    std::promise<void> releaseFirst;
    std::shared_future<void> released = releaseFirst.get_future().share();
    TaskGroup<int> group(2);
    // The group needs its second thread here: with one, the other task would queue behind this
    // held one and the first `next` would never return.
    group.start([released] {
        released.wait();
        return 1;
    });
    group.start([] { return 2; });
    // A task counts as pending until its result is taken, even if it has already finished.
    EXPECT_EQ(group.pending(), 2);
    EXPECT_EQ(group.next(), 2);  // the first is still held
    releaseFirst.set_value();
    EXPECT_EQ(group.next(), 1);
    EXPECT_EQ(group.pending(), 0);
}

TEST(TaskGroup, RunsNoMoreTasksAtOnceThanItHasThreads) {
    std::atomic<int> running = 0;
    std::atomic<int> most = 0;
    TaskGroup<int> group(3);
    for (int i = 0; i < 40; ++i) {
        group.start([&running, &most, i] {
            const int now = ++running;
            int seen = most.load();
            // Raises `most` to `now` unless it is already as high. A failed exchange reloads
            // `seen`: with `now` 2, if another thread stores 3 first, the loop ends.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::yield();
            --running;
            return i;
        });
    }
    std::set<int> results;
    while (group.pending() > 0) results.insert(group.next());
    // Each task returns its own number, so 40 distinct results mean none was lost or handed out
    // twice.
    EXPECT_EQ(results.size(), 40u);
    EXPECT_LE(most.load(), 3);
}

TEST(TaskGroup, AWaitWithADeadlineGivesUpOnlyWhileNoTaskHasFinished) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    TaskGroup<int> group(1);
    group.start([released] {
        released.wait();
        return 5;
    });
    // A deadline already past: the task is held, so nothing comes back.
    EXPECT_EQ(group.next(std::chrono::steady_clock::now()), std::nullopt);
    EXPECT_EQ(group.pending(), 1);
    release.set_value();
    // The two minutes are only an upper bound; the wait ends when the task does.
    EXPECT_EQ(group.next(std::chrono::steady_clock::now() + std::chrono::minutes(2)), 5);
    EXPECT_EQ(group.pending(), 0);
}

TEST(TaskGroup, PassesATasksExceptionToItsTaker) {
    TaskGroup<int> group(1);
    group.start([]() -> int { throw std::runtime_error("task: failed"); });
    group.start([] { return 7; });
    // The exception uses up its task's turn, and the thread goes on to the next task.
    EXPECT_THROW((void)group.next(), std::runtime_error);
    EXPECT_EQ(group.next(), 7);
}

TEST(TaskGroup, GoingAwayLetsRunningTasksFinishAndJoins) {
    std::atomic<int> ran = 0;
    {
        // Declared before the group, and so destroyed after it: the running task still uses
        // `started` by reference until the group has joined.
        std::promise<void> started;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        TaskGroup<int> group(1);
        group.start([&ran, &started, released] {
            started.set_value();
            released.wait();
            return ++ran;
        });
        for (int i = 0; i < 5; ++i) group.start([&ran] { return ++ran; });
        // Without this wait the group could go away before the first task ran, and the lower bound
        // of 1 would not hold.
        started.get_future().wait();
        release.set_value();
    }
    // The running task finished; queued ones may have been dropped.
    EXPECT_GE(ran.load(), 1);
    EXPECT_LE(ran.load(), 6);
}

}  // namespace
}  // namespace quarn
