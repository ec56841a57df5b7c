// The search service on the generated index of timing_Retriever (10,000
// files, 200,000 chunks): warm searches through the service from the main
// thread against Retriever::searchSync on the same queries, an open of the
// unchanged index against a reopen, and the longest main-thread stall
// (the largest gap between ticks of a 1 ms timer) during a reopen and during a
// burst of searches; then reopens after one file was indexed again by another
// connection, as after an indexing run, and searches while such reopens run
// back to back. Runs without a display (QCoreApplication).
//
// Usage: timing_SearchService [files] [chunks per file]   (default 10000 20)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "QuarnApp/SearchService.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Search/Retriever.hpp"
#include "bench/GeneratedIndex.hpp"

namespace {

using namespace quarn;
using namespace quarn::bench;

// Turns the event loop until `future` finishes.
template <class T>
T wait(QFuture<T> future) {
    QFutureWatcher<T> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<T>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished()) loop.exec();
    if constexpr (!std::is_void_v<T>) return future.result();
}

struct Percentiles {
    double p50 = 0, p95 = 0;
};

Percentiles percentiles(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    auto at = [&](double p) { return times[static_cast<std::size_t>(p * static_cast<double>(times.size() - 1))]; };
    return {at(0.5), at(0.95)};
}

// The largest gap between ticks of a 1 ms timer while `work` runs the loop.
template <class Work>
double longestStall(Work work) {
    QTimer ticker;
    ticker.setInterval(1);
    ticker.setTimerType(Qt::PreciseTimer);
    QElapsedTimer since;
    double longest = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, static_cast<double>(since.nsecsElapsed()) / 1e6);
        since.restart();
    });
    since.start();
    ticker.start();
    work();
    ticker.stop();
    return std::max(longest, static_cast<double>(since.nsecsElapsed()) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int chunksPerFile = argc > 2 ? std::atoi(argv[2]) : 20;
    const GeneratedIndex index = generateIndex("quarn-search-service-timing", files, chunksPerFile);
    const std::vector<std::string>& list = index.queries;
    const std::string& path = index.path;
    {
        IndexStore store(path);
        Retriever retriever(store, std::make_shared<RandomQueryEmbedder>(), nullptr);
        retriever.preload("Latn");
        for (const std::string& q : list) static_cast<void>(retriever.searchSync(q, 25));
        std::vector<double> engine;
        for (const std::string& q : list) {
            const auto t = Clock::now();
            static_cast<void>(retriever.searchSync(q, 25, false, std::nullopt, 0, true));
            engine.push_back(msSince(t));
        }
        const Percentiles e = percentiles(engine);
        std::printf("engine searchSync: p50 %.1f ms, p95 %.1f ms\n", e.p50, e.p95);
    }

    SearchService::Dependencies dependencies;
    dependencies.embedder = std::make_shared<RandomQueryEmbedder>();
    dependencies.path = QString::fromStdString(path);
    SearchService service(std::move(dependencies));

    auto start = Clock::now();
    wait(service.open(QString::fromStdString(path)));
    std::printf("first open: %.0f ms\n", msSince(start));

    for (const std::string& q : list) wait(service.search(QString::fromStdString(q), 25));  // warm
    std::vector<double> through;
    for (const std::string& q : list) {
        const auto t = Clock::now();
        wait(service.search(QString::fromStdString(q), 25));
        through.push_back(msSince(t));
    }
    const Percentiles s = percentiles(through);
    std::printf("service search:    p50 %.1f ms, p95 %.1f ms\n", s.p50, s.p95);

    std::vector<double> unchanged, full;
    for (int i = 0; i < 50; ++i) {
        const auto t = Clock::now();
        wait(service.open(QString::fromStdString(path)));
        unchanged.push_back(msSince(t));
    }
    for (int i = 0; i < 5; ++i) {
        const auto t = Clock::now();
        wait(service.reopen());
        full.push_back(msSince(t));
    }
    // As the shell reopens after an indexing run that changed one file.
    std::vector<double> afterChange;
    {
        IndexStore writer(path);
        std::mt19937 rng(17);
        for (int i = 0; i < 10; ++i) {
            indexOneFileAgain(writer, static_cast<std::size_t>(i) * 997, rng);
            const auto t = Clock::now();
            wait(service.reopen());
            afterChange.push_back(msSince(t));
        }
    }
    const Percentiles u = percentiles(unchanged), r = percentiles(full), c = percentiles(afterChange);
    std::printf("open, unchanged:   p50 %.2f ms, p95 %.2f ms\n", u.p50, u.p95);
    std::printf("reopen, unchanged: p50 %.0f ms, p95 %.0f ms\n", r.p50, r.p95);
    std::printf("reopen after one changed file: p50 %.0f ms, p95 %.0f ms (the first %.0f ms)\n", c.p50, c.p95,
                afterChange.front());

    // Searches while reopens run back to back, each after one file was indexed
    // again, as a watcher's batch every second would cause; a search counts
    // when a reopen was running as it was asked.
    std::vector<double> during;
    int reopens = 0;
    {
        IndexStore writer(path);
        std::mt19937 rng(23);
        QFuture<SearchService::State> reopening;
        auto reopenAfterOneChange = [&] {
            indexOneFileAgain(writer, static_cast<std::size_t>(reopens++) * 991, rng);
            reopening = service.reopen();
        };
        reopenAfterOneChange();
        for (std::size_t i = 0; i < 3 * list.size(); ++i) {
            if (reopening.isFinished()) reopenAfterOneChange();
            const bool running = !reopening.isFinished();
            const auto t = Clock::now();
            wait(service.search(QString::fromStdString(list[i % list.size()]), 25));
            if (running) during.push_back(msSince(t));
        }
        wait(reopening);
    }
    if (!during.empty()) {
        const Percentiles d = percentiles(during);
        std::printf("search during a reopen: p50 %.1f ms, p95 %.1f ms (%zu searches, %d reopens back to back)\n",
                    d.p50, d.p95, during.size(), reopens);
    }

    const double reopenStall = longestStall([&] { wait(service.reopen()); });
    const double burstStall = longestStall([&] {
        std::vector<QFuture<SearchAnswer>> burst;
        for (const std::string& q : list) burst.push_back(service.search(QString::fromStdString(q), 25));
        for (auto& future : burst) wait(future);
    });
    std::printf("longest main-thread stall: %.1f ms during a reopen, %.1f ms during %zu searches\n", reopenStall,
                burstStall, list.size());
    std::filesystem::remove_all(index.folder);
    return 0;
}
