// ShellProbe: what the shell's timing programs share: a 10 ms main-thread
// timer whose gaps show the stalls, with the menu rebuilds counted at each
// firing, and an event loop run until a condition holds.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "QuarnApp/Shell/AppDelegate.hpp"
#include "bench/EventLoopWait.hpp"

namespace quarn::bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(fraction * double(values.size() - 1) + 0.5))];
}

// Runs the event loop until `done` holds (at most 30 minutes).
inline bool runUntil(const std::function<bool()>& done) {
    return quarn::bench::runEventLoopUntil(done, std::chrono::minutes(30));
}

// The firings of a 10 ms timer, with the menu rebuilds counted at each.
class StallProbe {
public:
    explicit StallProbe(const AppDelegate* delegate) : delegate_(delegate) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { note(); });
    }
    void begin() {
        ticks_.clear();
        start_ = Clock::now();
        note();
        timer_.start();
    }
    void end() {
        note();
        timer_.stop();
    }
    void print(const char* phase) const {
        std::vector<double> gaps;
        for (std::size_t i = 1; i < ticks_.size(); ++i) gaps.push_back(ticks_[i].at - ticks_[i - 1].at);
        // The busiest second of rebuilds, over the firings.
        int busiest = 0;
        for (std::size_t i = 0, j = 0; i < ticks_.size(); ++i) {
            while (ticks_[i].at - ticks_[j].at > 1000.0) ++j;
            busiest = std::max(busiest, ticks_[i].rebuilds - ticks_[j].rebuilds);
        }
        const double seconds = ticks_.empty() ? 0 : ticks_.back().at / 1000.0;
        std::printf("%-22s %8.1f s  gap max %7.1f ms  p99 %6.1f ms  rebuilds %4d (busiest second %d)\n", phase,
                    seconds, gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end()),
                    percentile(gaps, 0.99), ticks_.empty() ? 0 : ticks_.back().rebuilds - ticks_.front().rebuilds,
                    busiest);
    }

private:
    struct Tick {
        double at;
        int rebuilds;
    };
    void note() { ticks_.push_back({msSince(start_), delegate_ ? delegate_->menuRebuilds().count() : 0}); }

    const AppDelegate* delegate_;
    QTimer timer_;
    Clock::time_point start_;
    std::vector<Tick> ticks_;
};

}  // namespace quarn::bench
