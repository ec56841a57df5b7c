// timing_ShellWatching: what folder watching and the caption loop cost the
// shell.
//
//   QT_QPA_PLATFORM=offscreen build/default/bench/timing_ShellWatching [--loop-seconds S]
//
// Runs the real AppDelegate in a temporary home over a watched folder of 400
// files (real inotify watcher, quiet period 3 s, stream latency 1 s; the
// system embedder). Figures:
//   - main-thread stalls (10 ms timer) while a watcher batch re-indexes the
//     400 files, and while watching is switched off during such a batch (with
//     the time the switch took);
//   - save to visible: from a new file written in the watched folder to the
//     menu's "updated" line, and to a search that finds it;
//   - the caption loop over a helper that does nothing, in an index with
//     images: child processes started in S seconds (default 600), and the
//     process's voluntary context switches per minute once the loop has ended.
#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "Platform/StatusItem/SystemTrayStatusItem.hpp"
#include "QuarnApp/AppSettings.hpp"
#include "QuarnApp/Shell/AppDelegate.hpp"
#include "QuarnApp/Tasks/FutureResult.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "ShellProbe.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quarn;
using namespace quarn::bench;

void writeFiles(const fs::path& folder, int count, const std::string& stamp) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i)
        std::ofstream(folder / ("note" + std::to_string(i) + ".txt"))
            << "Note " << i << " of " << stamp << ": the ferry to the island leaves at " << (i % 12)
            << " and returns before dark.\n";
}

QString watchLine(AppDelegate& delegate) {
    const QMenu* menu = delegate.statusMenu();
    return menu && menu->actions().size() > 4 ? menu->actions()[4]->text() : QString();
}

// Voluntary context switches of each of the process's threads, by thread id.
std::map<std::string, long long> contextSwitches() {
    std::map<std::string, long long> switches;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("voluntary_ctxt_switches:"))
                switches[task.path().filename().string()] = std::atoll(line.c_str() + 24);
    }
    return switches;
}

// The switches between two samples: of the threads that lived at both, and
// all of those that began in between (a thread that ended takes its own).
long long switchesBetween(const std::map<std::string, long long>& before,
                          const std::map<std::string, long long>& after) {
    long long total = 0;
    for (const auto& [thread, count] : after) {
        const auto earlier = before.find(thread);
        total += count - (earlier == before.end() ? 0 : earlier->second);
    }
    return total;
}

bool finds(AppDelegate& delegate, const QString& word) {
    auto answer = delegate.service().search(word, 10);
    runUntil([&] { return answer.isFinished(); });
    if (answer.isCanceled() || answer.resultCount() < 1) return false;
    for (const SearchResult& result : answer.result().results)
        if (result.path.find(word.toStdString()) != std::string::npos) return true;
    return false;
}

int loopSeconds(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--loop-seconds") return std::atoi(argv[i + 1]);
    return 600;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int seconds = loopSeconds(argc, argv);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) qunsetenv(name);
    qputenv("QUARN_NO_CAPTION", "1");
    QApplication application(argc, argv);
    AppSettings::defaults().set(AppSettings::kOnboardingCompleted, true);
    std::printf("timing_ShellWatching: a shared machine, so read the figures as ranges\n");

    const fs::path root = fs::path(home.path().toStdString()) / "Watched";
    writeFiles(root, 400, "first");
    AppDelegate::Services services;
    services.statusItem = std::make_unique<SystemTrayStatusItem>();
    AppDelegate::Engine engine = AppDelegate::defaultEngine();
    const fs::path helperFolder = fs::path(home.path().toStdString()) / "helper";
    fs::create_directories(helperFolder);
    std::ofstream(helperFolder / "quarn") << "#!/bin/sh\necho x >> '" << (helperFolder / "starts").string()
                                          << "'\nexit 0\n";
    fs::permissions(helperFolder / "quarn", fs::perms(0755));
    engine.helperFolder = QString::fromStdString(helperFolder.string());
    AppDelegate delegate(std::move(services), engine);
    delegate.applicationDidFinishLaunching();
    runUntil([&] { return delegate.idleReleaseTimer() != nullptr; });
    delegate.indexRoots({root});
    runUntil([&] { return !delegate.indexing() && delegate.watcher() && !delegate.watcherStarting(); });

    // A batch of 400 files.
    // The probe begins after the writes, which are this program's own.
    StallProbe probe(&delegate);
    writeFiles(root, 400, "second");
    probe.begin();
    // The 400 files may come in more than one batch; each batch is noted
    // here, as batches are at least 300 ms apart.
    double seen = delegate.lastWatcherUpdate() ? delegate.lastWatcherUpdate()->at : 0;
    std::int64_t indexed = 0;
    runUntil([&] {
        const auto& update = delegate.lastWatcherUpdate();
        if (update && update->at != seen) {
            seen = update->at;
            indexed += update->indexed;
        }
        return indexed >= 400;
    });
    probe.end();
    probe.print("batch of 400");

    // Switched off during such a batch: once the quiet period and the
    // latency have passed, the batch is under way.
    writeFiles(root, 400, "third");
    const auto written = Clock::now();
    probe.begin();
    runUntil([&] { return msSince(written) > 4'500; });
    const auto switching = Clock::now();
    delegate.setWatching(false);
    const double switchMs = msSince(switching);
    runUntil([&] { return msSince(switching) > 5'000; });
    probe.end();
    probe.print("switched off in batch");
    std::printf("%-22s %8.1f ms\n", "setWatching(false)", switchMs);

    // Save to visible.
    delegate.setWatching(true);
    runUntil([&] { return delegate.watcher() && !delegate.watcherStarting(); });
    QThread::msleep(1'000);
    const double before = delegate.lastWatcherUpdate() ? delegate.lastWatcherUpdate()->at : 0;
    const auto saved = Clock::now();
    std::ofstream(root / "lighthousekeeper.txt") << "The lighthousekeeper writes a log every night.\n";
    runUntil([&] { return watchLine(delegate).contains("updated") && delegate.lastWatcherUpdate()->at != before; });
    const double toMenu = msSince(saved);
    runUntil([&] { return finds(delegate, QStringLiteral("lighthousekeeper")); });
    const double toSearch = msSince(saved);
    std::printf("%-22s menu %7.1f ms  search %7.1f ms  (quiet period 3 s + latency 1 s + 500 ms = 4500 ms)\n",
                "save to visible", toMenu, toSearch);

    // The caption loop with a helper that does nothing, over 50 images.
    {
        IndexStore store(QFile::encodeName(SearchService::defaultPath()).toStdString());
        for (int i = 0; i < 50; ++i) {
            IndexStore::FileUpsert file;
            file.path = "/pictures/" + std::to_string(i) + ".png";
            file.name = std::to_string(i) + ".png";
            static_cast<void>(store.upsertFile(file));
        }
    }
    delegate.setWatching(false);
    qunsetenv("QUARN_NO_CAPTION");
    const auto looping = Clock::now();
    delegate.startCaptioning();
    runUntil([&] { return !delegate.captioning(); });
    const auto switches = contextSwitches();
    const auto idle = Clock::now();
    // Idle: an event loop that nothing of this program wakes.
    QEventLoop wait;
    QTimer::singleShot(std::max(0, int(seconds * 1000.0 - msSince(looping))), &wait, &QEventLoop::quit);
    wait.exec();
    const double idleMinutes = msSince(idle) / 60'000.0;
    std::ifstream starts(helperFolder / "starts");
    int children = 0;
    for (std::string line; std::getline(starts, line);) ++children;
    std::printf("%-22s %d child processes in %d s; afterwards %.1f voluntary context switches a minute\n",
                "caption loop", children, seconds, double(switchesBetween(switches, contextSwitches())) / idleMinutes);
    return 0;
}
