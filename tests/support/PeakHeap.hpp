// PeakHeap: the most heap a piece of code holds at once, C libraries
// included, seen through the address sanitizer's allocation hooks (which
// cannot be removed once installed). Only the sanitizer build can watch.
#pragma once

#include <functional>

namespace quarn::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kCanWatchHeap = true;
#else
inline constexpr bool kCanWatchHeap = false;
#endif

// Runs `body` and returns the most bytes held at once while it ran, above
// what was held when it started (frees of blocks allocated before only lower
// the figure); 0 when kCanWatchHeap is false. Allocations of other threads
// during the body count too.
long long peakHeapDuring(const std::function<void()>& body);

}  // namespace quarn::test
