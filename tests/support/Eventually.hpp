// Eventually: bounded waits on work that finishes on other threads. A test
// waits for the condition the work makes true, never for a fixed time, and
// the bound is generous: on a loaded machine, or on two cores, where the
// watcher's and the queue's threads run at utility priority behind everything
// else, the work is slower but the test does not fail. A wait that is met
// ends at once, so the bound costs nothing when the code is right.
//
// Thread safety: each call runs its condition on the calling thread only.
#pragma once

#include <chrono>
#include <functional>

namespace quarn::test {

// The longest a test waits for asynchronous work before it fails.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::minutes(2);

// Polls `condition` until it returns true or `limit` has passed; true iff it
// held. The first polls come a millisecond apart, later ones less often (at
// most 50 ms apart), so that a condition that opens a database does not steal
// the time the awaited work needs.
[[nodiscard]] bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kPatience);

}  // namespace quarn::test
