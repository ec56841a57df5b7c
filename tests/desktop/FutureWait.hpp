// FutureWait: waits, turning the main thread's event loop, for a QFuture that
// finishes on the main thread, up to two minutes.
#pragma once

#include <QFuture>
#include <QTest>
#include <gtest/gtest.h>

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

}  // namespace quarn::test
