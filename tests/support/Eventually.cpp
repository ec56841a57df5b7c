/*
 * Polls a condition with pauses that double from 1 ms to at most 50 ms.
 */
#include "support/Eventually.hpp"

#include <algorithm>
#include <thread>

namespace quarn::test {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (auto pause = 1ms; std::chrono::steady_clock::now() < until; pause = std::min(pause * 2, 50ms)) {
        if (condition()) return true;
        std::this_thread::sleep_for(pause);
    }
    // A last check catches work done during the final pause, and covers a zero limit.
    return condition();
}

}  // namespace quarn::test
