// timing_Shell: what the shell's long work costs the main thread, and how fast
// a run stops and a folder goes.
//
//   QT_QPA_PLATFORM=offscreen build/default/bench/timing_Shell [--files N] [--stops K]
//
// Runs the real AppDelegate (real indexer, system embedder, real menu
// rebuilds) in a temporary home, over a generated corpus of N files (default
// 10,000: text, Markdown and Python source, a fifth each of them source). A
// repeating 10 ms main-thread timer notes when it fires; a gap is the time
// between two firings. Figures:
//   - the indexing run of the corpus: largest and p99 gap, menu rebuilds in
//     all and in the busiest second;
//   - "Stop Indexing": from the call to the end of the run's indexer call,
//     K runs (default 20) over fresh folders of 400 files, p50/p95/max;
//   - the launch task over that index with the outlines of its source files
//     cleared: the preload and the backfill, gaps and duration;
//   - removeRoot of the corpus: gaps, and the time until "indexChanged".
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Platform/StatusItem/SystemTrayStatusItem.hpp"
#include "QuarnApp/AppEvents.hpp"
#include "QuarnApp/AppSettings.hpp"
#include "QuarnApp/Shell/AppDelegate.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "ShellProbe.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quarn;
using namespace quarn::bench;

// `count` files of the three kinds below `folder`, a hundred to a folder.
void generateCorpus(const fs::path& folder, int count, const std::string& seed) {
    for (int i = 0; i < count; ++i) {
        const fs::path dir = folder / ("part" + std::to_string(i / 100));
        fs::create_directories(dir);
        const std::string word = seed + std::to_string(i);
        switch (i % 5) {
            case 0:
                std::ofstream(dir / ("tool" + std::to_string(i) + ".py"))
                    << "def measure_" << word << "(board):\n    return board.length * " << i << "\n\n"
                    << "class Shelf" << i << ":\n    def hold(self, books):\n        return len(books)\n";
                break;
            case 1:
                std::ofstream(dir / ("note" + std::to_string(i) + ".md"))
                    << "# Note " << word << "\n\nThe garden needs water on day " << i << ".\n\n- seeds\n- soil\n";
                break;
            default:
                std::ofstream(dir / ("text" + std::to_string(i) + ".txt"))
                    << "A letter about " << word << ": the train leaves at " << (i % 24) << " o'clock, and the "
                    << "station is near the old mill by the river.\n";
        }
    }
}

// The indexer of each run, noting when its call for a folder returns.
class TimedIndexing final : public FolderIndexing {
public:
    TimedIndexing(std::unique_ptr<FolderIndexing> inner, std::atomic<Clock::rep>& ended)
        : inner_(std::move(inner)), ended_(ended) {}
    IndexReport index(const fs::path& root, const Indexer::Progress& progress, std::stop_token stop) override {
        struct Note {
            std::atomic<Clock::rep>& ended;
            ~Note() { ended = Clock::now().time_since_epoch().count(); }
        } note{ended_};
        return inner_->index(root, progress, stop);
    }

private:
    std::unique_ptr<FolderIndexing> inner_;
    std::atomic<Clock::rep>& ended_;
};

struct Options {
    int files = 10'000;
    int stops = 20;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--files") options.files = std::atoi(argv[i + 1]);
        else if (name == "--stops") options.stops = std::atoi(argv[i + 1]);
    }
    return options;
}

std::unique_ptr<AppDelegate> makeDelegate(AppDelegate::Engine engine) {
    AppDelegate::Services services;
    services.statusItem = std::make_unique<SystemTrayStatusItem>();
    auto delegate = std::make_unique<AppDelegate>(std::move(services), std::move(engine));
    delegate->applicationDidFinishLaunching();
    return delegate;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) qunsetenv(name);
    qputenv("QUARN_NO_CAPTION", "1");
    qputenv("QUARN_NO_WATCH", "1");
    QApplication application(argc, argv);
    AppSettings::defaults().set(AppSettings::kOnboardingCompleted, true);
    AppSettings::defaults().set(AppSettings::kWatchFiles, false);

    const fs::path corpus = fs::path(home.path().toStdString()) / "Corpus";
    generateCorpus(corpus, options.files, "w");
    std::printf("timing_Shell: %d files; a shared machine, so read the figures as ranges\n", options.files);

    std::atomic<Clock::rep> indexEnded{0};
    std::atomic<bool> backfilled = false;
    std::atomic<std::int64_t> outlined = 0;
    AppDelegate::Engine engine = AppDelegate::defaultEngine();
    engine.makeIndexing = [make = engine.makeIndexing, &indexEnded](const std::string& path) {
        return std::make_unique<TimedIndexing>(make(path), indexEnded);
    };
    engine.symbolPass = [pass = engine.symbolPass, &backfilled, &outlined] {
        outlined = pass();
        backfilled = true;
        return outlined.load();
    };

    auto delegate = makeDelegate(engine);
    runUntil([&] { return backfilled.load(); });
    StallProbe probe(delegate.get());

    // The run of the whole corpus.
    probe.begin();
    delegate->indexRoots({corpus});
    runUntil([&] { return !delegate->indexing(); });
    probe.end();
    probe.print("indexing run");

    // Stops in the middle of fresh folders.
    std::vector<double> stops;
    for (int k = 0; k < options.stops; ++k) {
        const fs::path folder = fs::path(home.path().toStdString()) / ("Stop" + std::to_string(k));
        generateCorpus(folder, 400, "s" + std::to_string(k));
        indexEnded = 0;
        delegate->indexRoots({folder});
        // A run that ended before it was seen at work gives no figure.
        runUntil([&] {
            const auto& progress = delegate->indexProgress();
            return !delegate->indexing() ||
                   (progress && progress->startsWith("Indexing") && !progress->startsWith("Indexing 0/"));
        });
        if (!delegate->indexing()) {
            delegate->removeRoot(folder);
            continue;
        }
        const auto asked = Clock::now();
        delegate->stopIndexing();
        runUntil([&] { return indexEnded.load() != 0; });
        stops.push_back(std::chrono::duration<double, std::milli>(
                            Clock::time_point(Clock::duration(indexEnded.load())) - asked)
                            .count());
        delegate->removeRoot(folder);
    }
    std::printf("%-22s p50 %7.1f ms  p95 %7.1f ms  max %7.1f ms  (%zu stops)\n", "stop to end of run",
                percentile(stops, 0.5), percentile(stops, 0.95),
                stops.empty() ? 0.0 : *std::max_element(stops.begin(), stops.end()), stops.size());

    // A launch over that index with the outlines of its source files gone.
    {
        IndexStore store(QFile::encodeName(SearchService::defaultPath()).toStdString());
        store.db().run("UPDATE files SET symbols_n = 0;", {});
    }
    delegate.reset();
    backfilled = false;
    StallProbe launchProbe(nullptr);
    launchProbe.begin();
    const auto launching = Clock::now();
    delegate = makeDelegate(engine);
    runUntil([&] { return backfilled.load(); });
    const double launch = msSince(launching);
    launchProbe.end();
    launchProbe.print("launch task");
    std::printf("%-22s %8.1f ms, %lld files outlined\n", "preload and backfill", launch,
                static_cast<long long>(outlined.load()));

    // The removal of the corpus.
    bool changed = false;
    QObject::connect(&AppEvents::shared(), &AppEvents::indexChanged, [&] { changed = true; });
    StallProbe removalProbe(delegate.get());
    removalProbe.begin();
    const auto removing = Clock::now();
    delegate->removeRoot(corpus);
    runUntil([&] { return changed; });
    const double removal = msSince(removing);
    removalProbe.end();
    removalProbe.print("removeRoot");
    std::printf("%-22s %8.1f ms for %d files\n", "removal until announced", removal, options.files);
    delegate.reset();
    return 0;
}
