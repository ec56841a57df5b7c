// The watcher self-check's figures: how long each of its checks took, what
// that leaves per change once the check's own fixed sleeps are taken off,
// and the whole group, over a few runs on real inotify and the system
// embedder, with the application's time limits.
//
//   timing_WatcherCheck [RUNS]     (default 3; offscreen)
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "QuarnApp/SelfCheck/WatcherCheck.hpp"
#include "bench/EventLoopWait.hpp"

namespace {

// The fixed sleeps inside checks 3 (before its write) and 7, and the changes
// each check waits for.
struct CheckShape {
    double fixedSeconds;
    int changes;
};
constexpr CheckShape kShapes[] = {{0, 0}, {0, 0}, {0.4, 1}, {0, 1}, {0, 1}, {0, 6}, {2.5, 0}};

struct Run {
    std::vector<double> ends;  // seconds from the start to each recorded line
    double total = 0;
    bool allPassed = true;
};

Run runOnce() {
    Run run;
    QElapsedTimer clock;
    clock.start();
    bool done = false;
    const auto body = [&]() -> QCoro::Task<> {
        auto check = quarn::SelfCheck::runWatcherCheck(
            [&](bool passed, const QString& label, const QString& detail) {
                run.ends.push_back(double(clock.nsecsElapsed()) / 1e9);
                run.allPassed = run.allPassed && passed;
                if (!passed) std::fprintf(stderr, "FAIL  %s  — %s\n", qPrintable(label), qPrintable(detail));
            },
            {});
        co_await check;
        done = true;
    };
    auto task = body();
    quarn::bench::runEventLoopUntil([&] { return done; }, std::chrono::minutes(5), std::chrono::milliseconds(50));
    run.total = double(clock.nsecsElapsed()) / 1e9;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::printf("watcher check, %d runs (quiet period 0.6 s, latency 0.2 s, polls of 0.2 s)\n", runs);
    std::vector<double> perChange;
    std::vector<double> totals;
    for (int r = 0; r < runs; ++r) {
        const Run run = runOnce();
        if (run.ends.size() != std::size(kShapes)) {
            std::printf("run %d: %zu lines, not 7\n", r + 1, run.ends.size());
            continue;
        }
        std::printf("run %d:", r + 1);
        double previous = 0;
        for (std::size_t i = 0; i < run.ends.size(); ++i) {
            const double took = run.ends[i] - previous;
            previous = run.ends[i];
            std::printf(" check%zu %.2f s", i + 1, took);
            if (kShapes[i].changes > 0) perChange.push_back((took - kShapes[i].fixedSeconds) / kShapes[i].changes);
        }
        std::printf(" | group %.2f s%s\n", run.total, run.allPassed ? "" : " (with failures)");
        totals.push_back(run.total);
    }
    if (perChange.empty()) return 1;
    std::sort(perChange.begin(), perChange.end());
    std::sort(totals.begin(), totals.end());
    std::printf("per change (write until its count shows): min %.2f s, median %.2f s, max %.2f s\n",
                perChange.front(), perChange[perChange.size() / 2], perChange.back());
    std::printf("group: min %.2f s, max %.2f s\n", totals.front(), totals.back());
    return 0;
}
