/*
 * Builds both waits on one sleep whose result is dropped.
 */
#include "QuarnApp/SelfCheck/Pause.hpp"

#include "QuarnApp/Tasks/Sleep.hpp"

namespace quarn::SelfCheck {

QCoro::Task<> pause(std::chrono::milliseconds duration) {
    static_cast<void>(co_await Tasks::sleep(duration));
}

QCoro::Task<> pollUntil(std::function<bool()> done, std::chrono::milliseconds limit,
                        std::chrono::milliseconds step) {
    std::chrono::milliseconds waited{0};
    while (!done() && waited < limit) {
        co_await pause(step);
        // Adds up steps, not measured time: a limit of 4000 with steps of 40 allows 100 sleeps.
        waited += step;
    }
}

}  // namespace quarn::SelfCheck
