/*
 * Checks coroutine tasks that run on the main thread's event loop. A started task is queued and
 * begins only when the loop turns, provided its owner still exists; a sleep or detached work
 * suspends it, and it resumes on the main thread. Results go into locals captured by reference, so
 * the tests turn the loop until the awaited entries are there before they compare.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <functional>
#include <map>
#include <qcoro/qcorofuture.h>
#include <thread>

#include "Platform/Dispatch/ThreadPriority.hpp"
#include "QuarnApp/Tasks/DetachedWork.hpp"
#include "QuarnApp/Tasks/MainTask.hpp"
#include "QuarnApp/Tasks/Sleep.hpp"
#include "desktop/FutureWait.hpp"

namespace quarn {
namespace {

using namespace std::chrono_literals;

using test::loopUntil;

TEST(MainTask, TasksBeginAfterTheirPosterReturnsInPostingOrder) {
    QObject owner;
    std::vector<std::string> log;
    const auto post = [&](std::string name) {
        Tasks::start(&owner, [&log, name](QPointer<QObject>) -> QCoro::Task<> {
            log.push_back(name);
            co_return;
        });
    };
    // The event loop does not turn inside this block, so a task that ran straight from the call
    // would put its name ahead of "poster returned".
    [&] {
        post("first");
        post("second");
        // Joining at once makes sure the worker has posted before "fourth" is, so the expected
        // order is certain.
        std::thread([&] { post("third, from a worker"); }).join();
        post("fourth");
        log.push_back("poster returned");
    }();
    ASSERT_TRUE(loopUntil([&] { return log.size() == 5; }));
    EXPECT_EQ(log, (std::vector<std::string>{"poster returned", "first", "second", "third, from a worker", "fourth"}));
}

TEST(MainTask, ATaskWhoseOwnerIsGoneDoesNothing) {
    auto owner = std::make_unique<QObject>();
    bool ran = false;
    bool sawOwnerGone = false;
    Tasks::start(owner.get(), [&](QPointer<QObject>) -> QCoro::Task<> {
        ran = true;
        co_return;
    });
    // The owner goes before the loop has turned, so the queued task must be dropped without
    // running.
    owner.reset();
    // The pattern for owners that go while the task waits: check after the await.
    auto second = std::make_unique<QObject>();
    Tasks::start(second.get(), [&](QPointer<QObject> self) -> QCoro::Task<> {
        co_await Tasks::sleep(20ms);
        sawOwnerGone = self.isNull();
    });
    // Tasks begin in posting order, so once the marker is set the first task has had its turn and
    // the second has begun. Only then does removing the second owner test a task that is already
    // under way.
    bool marker = false;
    QObject witness;
    Tasks::start(&witness, [&](QPointer<QObject>) -> QCoro::Task<> {
        marker = true;
        co_return;
    });
    ASSERT_TRUE(loopUntil([&] { return marker; }));
    second.reset();
    ASSERT_TRUE(loopUntil([&] { return sawOwnerGone; }));
    EXPECT_FALSE(ran);
}

TEST(MainTask, ThreeTasksInterleaveAtTheirWaitsAndEachRunsToItsEndUnawaited) {
    QObject owner;
    std::vector<std::string> log;
    for (const char* name : {"a", "b", "c"}) {
        // The body reads its captures again after each wait, which works only while the callable
        // outlives the coroutine; start has to keep it.
        Tasks::start(&owner, [&log, name = std::string(name)](QPointer<QObject>) -> QCoro::Task<> {
            for (int step = 1; step <= 3; ++step) {
                log.push_back(name + std::to_string(step));
                co_await Tasks::sleep(10ms);
            }
            log.push_back(name + " done");
        });
    }
    // Three tasks with three steps and a closing entry each make 12.
    ASSERT_TRUE(loopUntil([&] { return log.size() == 12; }));
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3), (std::vector<std::string>{"a1", "b1", "c1"}));
    const auto at = [&](const std::string& entry) { return std::find(log.begin(), log.end(), entry) - log.begin(); };
    // Each task's later steps come after every task's first: they waited in turn.
    for (const char* name : {"a", "b", "c"}) EXPECT_GT(at(std::string(name) + "2"), at("c1"));
    EXPECT_LT(at("a2"), at("c done"));
}

TEST(Sleep, EndsAtOnceWhenCancelledAndSaysSo) {
    QObject owner;
    std::stop_source stop;
    // The end stays empty until the sleeper wakes, which tells one that is still asleep from one
    // that has finished either way.
    struct Outcome {
        std::optional<Tasks::SleepEnd> end;
        std::chrono::steady_clock::duration took{};
    };
    Outcome cancelled, elapsed, cancelledBefore;
    const auto sleeper = [&owner](Outcome& outcome, std::chrono::milliseconds duration, std::stop_token token) {
        Tasks::start(&owner, [&outcome, duration, token](QPointer<QObject>) -> QCoro::Task<> {
            const auto start = std::chrono::steady_clock::now();
            outcome.end = co_await Tasks::sleep(duration, token);
            outcome.took = std::chrono::steady_clock::now() - start;
        });
    };
    // Ten minutes are far longer than the test waits, so only the stop request can end this sleep.
    // The empty token of the next sleeper can never be stopped.
    sleeper(cancelled, 600'000ms, stop.get_token());
    sleeper(elapsed, 30ms, {});
    std::stop_source early;
    early.request_stop();
    sleeper(cancelledBefore, 600'000ms, early.get_token());
    ASSERT_TRUE(loopUntil([&] { return elapsed.end.has_value(); }));
    EXPECT_FALSE(cancelled.end);
    // The request comes from another thread, yet the outcome is written by the coroutine back on
    // the main thread.
    std::thread([&] { stop.request_stop(); }).join();
    ASSERT_TRUE(loopUntil([&] { return cancelled.end.has_value(); }));

    EXPECT_EQ(cancelled.end, Tasks::SleepEnd::Cancelled);
    EXPECT_LT(cancelled.took, 120s);
    EXPECT_EQ(elapsed.end, Tasks::SleepEnd::Elapsed);
    EXPECT_GE(elapsed.took, 30ms);
    EXPECT_EQ(cancelledBefore.end, Tasks::SleepEnd::Cancelled);
}

TEST(Sleep, CancellingOnTheMainThreadResumesFromTheEventLoopNotTheCanceller) {
    QObject owner;
    std::stop_source stop;
    bool started = false;
    bool resumed = false;
    Tasks::start(&owner, [&](QPointer<QObject>) -> QCoro::Task<> {
        started = true;
        co_await Tasks::sleep(600'000ms, stop.get_token());
        resumed = true;
    });
    ASSERT_TRUE(loopUntil([&] { return started; }));
    stop.request_stop();
    // Stop callbacks run inside request_stop, on the thread that calls it. Resuming from there
    // would run the task's code in the middle of the canceller, and the flag would already be set
    // here.
    EXPECT_FALSE(resumed);
    ASSERT_TRUE(loopUntil([&] { return resumed; }));
}

// Linux keeps a nice value for each thread, so passing the thread id instead of the process id
// reads the calling thread's own.
int niceOfThisThread() {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

TEST(DetachedWork, RunsOnWorkersOfItsPriorityAndItsResultsArriveOnTheMainThread) {
    struct Worker {
        QThread* thread = nullptr;
        int nice = 0;
        long ioClass = 0;
    };
    const int callerNice = niceOfThisThread();
    QObject owner;
    // By priority: the worker, and the thread that got its result.
    std::map<Tasks::Priority, std::pair<Worker, QThread*>> seen;
    for (auto priority : {Tasks::Priority::Utility, Tasks::Priority::Background}) {
        Tasks::start(&owner, [&seen, priority](QPointer<QObject>) -> QCoro::Task<> {
            // The lambda runs on the worker and reports its thread, its nice value and its I/O
            // class, which the kernel stores above the lower 13 bits of the priority.
            const Worker worker = co_await Tasks::detached(priority, [] {
                return Worker{QThread::currentThread(), niceOfThisThread(),
                              ::syscall(SYS_ioprio_get, 1, static_cast<int>(::syscall(SYS_gettid))) >> 13};
            });
            // After the await the code is on the main thread again, so both tasks can write to the
            // map without a lock.
            seen[priority] = {worker, QThread::currentThread()};
        });
    }
    ASSERT_TRUE(loopUntil([&] { return seen.size() == 2; }));
    QThread* main = QCoreApplication::instance()->thread();
    for (const auto& [priority, result] : seen) {
        const auto& [worker, receiver] = result;
        EXPECT_NE(worker.thread, main);
        EXPECT_EQ(receiver, main);
    }
    // Lowering a nice value normally needs privileges, so when the caller is already nicer than
    // the utility level, the worker stays at the caller's value.
    EXPECT_EQ(seen[Tasks::Priority::Utility].first.nice, std::max(callerNice, ThreadPriority::kUtilityNice));
    EXPECT_EQ(seen[Tasks::Priority::Background].first.nice, ThreadPriority::kBackgroundNice);
    EXPECT_EQ(seen[Tasks::Priority::Background].first.ioClass, 3);  // the idle I/O class
    // The workers' settings must not leak into the thread that started them.
    EXPECT_EQ(niceOfThisThread(), callerNice);
}

}  // namespace
}  // namespace quarn
