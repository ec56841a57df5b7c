// FutureResult: awaiting a QFuture in a main task without trusting it to hold
// a result. A future whose promise went away unfinished (its worker was torn
// down) is cancelled and has none; reading it would be undefined.
//
//   const std::optional<State> state = co_await Tasks::resultOf(service.open(path));
//   if (!state) co_return;
//
// Thread safety: awaited on the main thread.
#pragma once

#include <QFuture>
#include <optional>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

namespace quarn::Tasks {

// The future's result, or nothing when it was cancelled.
template <class T>
QCoro::Task<std::optional<T>> resultOf(QFuture<T> future) {
    co_await QFuture<void>(future);
    if (future.isCanceled() || future.resultCount() < 1) co_return std::nullopt;
    co_return future.result();
}

// Whether the future finished without being cancelled.
inline QCoro::Task<bool> finished(QFuture<void> future) {
    co_await future;
    co_return !future.isCanceled();
}

}  // namespace quarn::Tasks
