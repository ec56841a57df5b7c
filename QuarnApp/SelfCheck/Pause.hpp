// Pause: the self-check's waits. Both are sleeps of the running main task on
// the monotonic clock, so the application goes on handling events, timers,
// searches and drawing meanwhile; a sleep that ends early is taken as one that
// ran its course.
//
// Thread safety: awaited on the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <qcoro/qcorotask.h>

namespace quarn::SelfCheck {

// Sleeps `duration`.
[[nodiscard]] QCoro::Task<> pause(std::chrono::milliseconds duration);

// Tests `done`; while it is false and less than `limit` has been waited,
// sleeps `step` and tests again. Running out is no failure: the caller's
// check after the wait decides.
[[nodiscard]] QCoro::Task<> pollUntil(std::function<bool()> done, std::chrono::milliseconds limit,
                                      std::chrono::milliseconds step);

}  // namespace quarn::SelfCheck
