// ManualClock: a clock that moves only when a test says so, for code that takes
// its time stamps from an injected function.
#pragma once

#include <functional>

namespace quarn::test {

class ManualClock {
public:
    explicit ManualClock(double start = 1'700'000'000.0) : now_(start) {}

    double now() const { return now_; }
    void advance(double seconds) { now_ += seconds; }

    // A function reading this clock; the clock must outlive it.
    std::function<double()> function() const {
        return [this] { return now_; };
    }

private:
    double now_;
};

}  // namespace quarn::test
