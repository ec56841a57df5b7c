// Clock: the wall-clock time in the form the index stores it.
//
// Thread safety: pure reads of the system clock.
#pragma once

#include <chrono>

namespace quarn::Clock {

// The current time as seconds since 1970-01-01 UTC.
[[nodiscard]] inline double secondsSince1970() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace quarn::Clock
