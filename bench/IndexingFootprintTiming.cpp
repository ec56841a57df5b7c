// timing_IndexingFootprint: what a first index of a folder holds of memory and
// of disk in the application, beside the benchmark driver's indexer.
//
//   QT_QPA_PLATFORM=offscreen build/default/bin/timing_IndexingFootprint FOLDER
//
// FOLDER is the shared benchmark corpus (make-corpus.sh) or any folder. Runs
// the real AppDelegate in a temporary home, as the application runs: its
// watcher and caption loop on, its files read by the helpers beside it (the
// program is built into the application's folder for that), and a folder of
// 200 notes indexed, watched and searched before the run, so that the search
// service holds its engine throughout, and a search every second during the
// run and for 30 s after it.
// Then runs `quarn_bench_driver index` over the same folder into a database
// of its own, its files read by the same helpers. Prints, for each: the
// files indexed, the wall time of the run, the peak resident set (the
// process's own, not its helpers'; for the application, until the run
// ended and until 30 s after it), the write-ahead log's largest size sampled every 50 ms and its
// size once the run has ended; then the application's peak as a multiple of
// the driver's. Targets: the application's peak at most twice the driver's,
// the log at most 100 MB at any time and 1 MB after the run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/StatusItem/SystemTrayStatusItem.hpp"
#include "QuarnApp/AppSettings.hpp"
#include "QuarnApp/Shell/AppDelegate.hpp"
#include "ShellProbe.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace quarn;
using namespace quarn::bench;

// How long the application is sampled after its run, searching on.
constexpr std::chrono::seconds kAfterTheRun{30};

// A field of /proc/PID/status in KiB ("VmHWM", "VmRSS"); 0 when unreadable.
long long statusKiB(const std::string& pid, const std::string& field) {
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":")) return std::atoll(line.c_str() + field.size() + 1);
    return 0;
}

long long fileBytes(const fs::path& path) {
    struct ::stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

// Samples a process's peak resident set and a log's size every 50 ms while it lives.
class Sampler {
public:
    Sampler(std::string pid, fs::path log)
        : thread_([this, pid = std::move(pid), log = std::move(log)](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  peakKiB_ = std::max(peakKiB_.load(), statusKiB(pid, "VmHWM"));
                  logBytes_ = std::max(logBytes_.load(), fileBytes(log));
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          }) {}
    long long peakMB() const { return peakKiB_ / 1024; }
    double logMB() const { return double(logBytes_) / 1e6; }

private:
    std::atomic<long long> peakKiB_ = 0;
    std::atomic<long long> logBytes_ = 0;
    std::jthread thread_;
};

struct Figures {
    std::string files;
    double seconds = 0;
    long long runPeakMB = 0;  // until the run ended
    long long peakMB = 0;
    double logMB = 0;
    double logAfterMB = 0;
};

void print(const char* who, const Figures& figures) {
    std::printf("%-12s %8s files %6.1f s   peak RSS %5lld MB in the run, %5lld MB with what follows   "
                "log high-water %6.1f MB, after the run %5.2f MB\n",
                who, figures.files.c_str(), figures.seconds, figures.runPeakMB, figures.peakMB, figures.logMB,
                figures.logAfterMB);
}

Figures runApplication(const fs::path& folder, const fs::path& home) {
    const fs::path database = home / ".local/share/Quarn/m0.sqlite";
    AppDelegate::Services services;
    services.statusItem = std::make_unique<SystemTrayStatusItem>();
    AppDelegate delegate(std::move(services), AppDelegate::defaultEngine());
    delegate.applicationDidFinishLaunching();
    runUntil([&] { return delegate.idleReleaseTimer() != nullptr; });
    // A folder indexed before, watched, and searched: the service holds its
    // engine over the index all through the run, as after a person's first
    // search.
    const fs::path notes = home / "Notes";
    fs::create_directories(notes);
    for (int i = 0; i < 200; ++i)
        std::ofstream(notes / ("note" + std::to_string(i) + ".txt"))
            << "Note " << i << ": the ferry to the island leaves at " << (i % 12) << " and returns before dark.\n";
    delegate.indexRoots({notes});
    runUntil([&] { return !delegate.indexing() && delegate.watcher() && !delegate.watcherStarting(); });
    auto answer = delegate.service().search(QStringLiteral("ferry island"), 10);
    runUntil([&] { return answer.isFinished(); });

    Figures figures;
    const auto start = Clock::now();
    {
        const Sampler sampler(std::to_string(::getpid()), fs::path(database.string() + "-wal"));
        delegate.indexRoots({folder});
        // A person tries the panel while the run goes on: each search reads
        // the index as it is then.
        QTimer searches;
        QObject::connect(&searches, &QTimer::timeout, [&] {
            static_cast<void>(delegate.service().search(QStringLiteral("manual page"), 10));
        });
        searches.start(1000);
        runUntil([&] { return !delegate.indexing() && delegate.watcher() && !delegate.watcherStarting(); });
        figures.seconds = msSince(start) / 1000;
        figures.runPeakMB = sampler.peakMB();
        figures.logAfterMB = double(fileBytes(database.string() + "-wal")) / 1e6;
        // The person goes on searching while the service brings its caches
        // up to date with the new index.
        runEventLoopFor(kAfterTheRun);
        searches.stop();
        figures.peakMB = sampler.peakMB();
        figures.logMB = sampler.logMB();
    }
    auto totals = delegate.service().stats();
    runUntil([&] { return totals.isFinished(); });
    figures.files = totals.resultCount() > 0 && totals.result() ? std::to_string(totals.result()->files) : "?";
    return figures;
}

Figures runDriver(const fs::path& folder, const fs::path& home) {
    const fs::path database = home / "driver.sqlite";
    const std::string program = QUARN_BENCH_DIR "/quarn_bench_driver";
    const std::string helper = QUARN_BIN_DIR "/quarn-extract";
    std::vector<std::string> words = {program, "index", database.string(), folder.string(), "--helper", helper};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (home / "driver.out").c_str(), O_WRONLY | O_CREAT, 0600);
    Figures figures;
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "timing_IndexingFootprint: cannot start %s\n", program.c_str());
        return figures;
    }
    posix_spawn_file_actions_destroy(&actions);
    {
        const Sampler sampler(std::to_string(pid), fs::path(database.string() + "-wal"));
        // The peak is read before the process is reaped.
        siginfo_t info {};
        ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        figures.peakMB = figures.runPeakMB = sampler.peakMB();
        figures.logMB = sampler.logMB();
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    figures.seconds = msSince(start) / 1000;
    figures.logAfterMB = double(fileBytes(database.string() + "-wal")) / 1e6;
    std::ifstream out(home / "driver.out");
    for (std::string line; std::getline(out, line);)
        if (line.starts_with("indexed\t")) figures.files = line.substr(8);
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2 || !fs::is_directory(argv[1])) {
        std::fprintf(stderr, "usage: timing_IndexingFootprint FOLDER\n");
        return 2;
    }
    const fs::path folder = fs::absolute(argv[1]);
    QTemporaryDir home;
    const fs::path homePath = home.path().toStdString();
    qputenv("HOME", home.path().toUtf8());
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "QUARN_DB", "QUARN_NO_WATCH",
                             "QUARN_NO_CAPTION"})
        qunsetenv(name);
    QApplication application(argc, argv);
    AppSettings::defaults().set(AppSettings::kOnboardingCompleted, true);
    std::printf("timing_IndexingFootprint: a first index of %s (a shared machine: read the figures as ranges)\n",
                folder.c_str());
    const Figures app = runApplication(folder, homePath);
    print("application", app);
    const Figures bare = runDriver(folder, homePath);
    print("driver", bare);
    if (bare.peakMB > 0)
        std::printf("application peak / driver peak: %.2f in the run, %.2f with what follows (target at most 2)\n",
                    double(app.runPeakMB) / double(bare.peakMB), double(app.peakMB) / double(bare.peakMB));
    return 0;
}
