/*
 * Exercises a queue that runs its items one at a time on a thread of its own, and the lowering of
 * a thread's priority. Items record numbers in a Trace, which the test thread compares with the
 * expected order. Tests of delays use a clock that moves only when advanced, so they need no real
 * waiting; one test runs on the steady clock instead. An empty sync serves as a barrier: when it
 * returns, the items that were already due have run.
 */
#include "Platform/Dispatch/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <mutex>
#include <vector>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Platform/Dispatch/ThreadPriority.hpp"
#include "support/Eventually.hpp"

namespace quarn {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Collects what the items did, in order, from the queue's thread.
class Trace {
public:
    // Called on the queue's thread while the test thread may be reading, hence the lock.
    void add(int n) {
        std::lock_guard lock(mutex_);
        values_.push_back(n);
    }
    // Returns a copy made under the lock, so the caller can compare it while items go on adding.
    std::vector<int> values() {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    std::mutex mutex_;
    std::vector<int> values_;
};

TEST(SerialQueue, RunsPostedWorkInOrderOnItsOwnNamedThread) {
    SerialQueue queue("test.queue.long.label");
    Trace trace;
    std::atomic<bool> onQueue{true};
    for (int i = 0; i < 100; ++i) {
        // The number is captured by value because the loop changes it. The rest is captured by
        // reference, which holds because the sync below waits for these items before the test
        // ends.
        queue.post([&, i] {
            if (!queue.isCurrent()) onQueue = false;
            trace.add(i);
        });
    }
    char name[16] = {};
    // Linux thread names hold 15 characters and a terminating null, so the label is cut to
    // "test.queue.long" here while label() keeps it whole.
    queue.sync([&] { ::pthread_getname_np(::pthread_self(), name, sizeof name); });
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(trace.values(), expected);
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_STREQ(name, "test.queue.long");
    EXPECT_EQ(queue.label(), "test.queue.long.label");
}

TEST(SerialQueue, DelayedWorkWaitsForItsDeadlineOnTheInjectedClock) {
    auto clock = std::make_shared<ManualQueueClock>();
    SerialQueue queue("test.delayed", clock);
    Trace trace;
    // The longest delay is posted first, so the expected order cannot come from posting order
    // alone.
    queue.postAfter(seconds(3), [&] { trace.add(3); });
    queue.postAfter(seconds(1), [&] { trace.add(1); });
    queue.postAfter(seconds(1), [&] { trace.add(11); });  // same deadline: posting order
    queue.post([&] { trace.add(0); });
    queue.sync([] {});
    EXPECT_EQ(trace.values(), (std::vector<int>{0}));

    // One millisecond short of the first deadline; the next step reaches exactly 1 s, which must
    // count as due.
    clock->advance(milliseconds(999));
    queue.sync([] {});
    EXPECT_EQ(trace.values(), (std::vector<int>{0}));

    clock->advance(milliseconds(1));
    queue.sync([] {});
    EXPECT_EQ(trace.values(), (std::vector<int>{0, 1, 11}));

    clock->advance(seconds(5));
    queue.sync([] {});
    EXPECT_EQ(trace.values(), (std::vector<int>{0, 1, 11, 3}));
}

TEST(SerialQueue, CancelledItemsNeverStart) {
    auto clock = std::make_shared<ManualQueueClock>();
    SerialQueue queue("test.cancel", clock);
    Trace trace;
    WorkItem::Ptr dropped = queue.postAfter(seconds(1), [&] { trace.add(1); });
    // Shares the deadline of the cancelled item, so its run proves that the deadline really
    // passed.
    WorkItem::Ptr kept = queue.postAfter(seconds(1), [&] { trace.add(2); });
    dropped->cancel();
    EXPECT_TRUE(dropped->isCancelled());
    clock->advance(seconds(2));
    queue.sync([] {});
    EXPECT_EQ(trace.values(), (std::vector<int>{2}));
}

TEST(SerialQueue, RealDelaysElapseOnTheSteadyClock) {
    SerialQueue queue("test.steady");
    std::atomic<bool> ran{false};
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point ranAt;
    queue.postAfter(milliseconds(30), [&] {
        // Written before ran is set and read only after ran was seen, so this plain variable needs
        // no lock.
        ranAt = std::chrono::steady_clock::now();
        ran = true;
    });
    EXPECT_TRUE(test::eventually([&] { return ran.load(); }));
    queue.sync([] {});
    ASSERT_TRUE(ran);
    EXPECT_GE(ranAt - start, milliseconds(30));
}

TEST(SerialQueue, DestroyingTheQueueDropsWaitingItems) {
    std::atomic<int> ran{0};
    {
        auto clock = std::make_shared<ManualQueueClock>();
        SerialQueue queue("test.drop", clock);
        // The clock is never advanced, so the destructor must discard this item instead of waiting
        // for it or running it.
        queue.postAfter(seconds(10), [&] { ++ran; });
    }
    EXPECT_EQ(ran, 0);
}

// A queue released by its own last item (the owner went away meanwhile) must
// neither deadlock joining itself nor touch freed memory.
TEST(SerialQueue, MayBeDestroyedByItsOwnItem) {
    auto queue = std::make_shared<SerialQueue>("test.self");
    std::atomic<bool> done{false};
    SerialQueue* raw = queue.get();
    // The closure takes over the only reference to the queue, so the call has to go through the
    // raw pointer.
    raw->post([q = std::move(queue), &done]() mutable {
        // Destroys the queue on its own thread while this item is still running. The next line
        // uses a captured reference, so the closure itself must outlive the queue.
        q.reset();
        done = true;
    });
    EXPECT_TRUE(test::eventually([&] { return done.load(); }));
}

TEST(ThreadPriority, UtilityWorkRunsNicerThanTheCaller) {
    errno = 0;
    int caller = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
    int worker = 0;
    // Linux keeps a nice value per thread, and an unprivileged thread usually cannot lower it
    // again, so a short-lived thread takes the change.
    std::thread([&] {
        ThreadPriority::lowerToUtility();
        worker = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
    }).join();
    // A higher number means lower priority. The maximum covers a test run that is already nicer: a
    // caller at 19 stays at 19.
    EXPECT_EQ(worker, std::max(caller, ThreadPriority::kUtilityNice));
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid))), caller);
}

}  // namespace
}  // namespace quarn
