// FutureWait: waits, turning the main thread's event loop, for a QFuture that
// finishes on the main thread, or for a condition, up to two minutes.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

#include "support/Eventually.hpp"

namespace quarn::test {

// The future's result; a failure and a default value when it did not finish.
template <class T>
T awaited(QFuture<T> future) {
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 120'000) || future.isCanceled()) {
        ADD_FAILURE() << "the future did not finish";
        if constexpr (std::is_void_v<T>) {
            return;
        } else {
            return T{};
        }
    }
    if constexpr (!std::is_void_v<T>) return future.result();
}

// Turns the main thread's event loop until `done` holds; false when the
// tests' patience runs out first.
inline bool loopUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.hasExpired(kPatience.count())) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

}  // namespace quarn::test
