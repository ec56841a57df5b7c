// Thumbnails, offscreen: one generation per kind at 76 and 488 pixels through
// the Linux generator (and of the first page of a PDF of 100,000), then 100 requests at once through a ThumbnailCache
// (25 each of 24-megapixel JPEGs, 20-page PDFs, SVGs and PNGs) while a 1 ms
// timer ticks on the main thread. Prints the longest gap between ticks, the
// time until all 100 are in, and the peak resident set during the burst.
//
// The main thread sleeps in its event loop between events, as the
// application's does: a loop over processEvents() would spin, and a spinning
// thread on a loaded machine waits out other programs' whole time slices,
// which the application's thread never does. The longest gap is split into
// the main thread's own running time, its time runnable but waiting for a CPU
// (the machine's load) and the rest (asleep or blocked), from the thread's CPU
// clock and the kernel's schedstat.
//
// With --helper, each generation is timed again with pictures, PDF and SVG
// rendered in that thumbnail helper (as the application renders them), the
// helper started before the first.
//
//   timing_Thumbnails [--helper PATH]
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <string>
#include <vector>

#include "Platform/Thumbnails/LinuxThumbnailGenerator.hpp"
#include "QuarnApp/Thumbnails/ThumbnailHelpers.hpp"
#include "QuarnApp/Thumbnails/ThumbnailCache.hpp"
#include "bench/EventLoopWait.hpp"
#include "support/ImageFixtures.hpp"
#include "support/PdfFixtures.hpp"
#include "support/TempDir.hpp"

using namespace quarn;

namespace {

constexpr int kCopies = 25;

struct Kind {
    const char* name;
    const char* extension;
    std::string bytes;
};

std::vector<Kind> kinds() {
    std::vector<test::PdfPageSpec> pages;
    for (int i = 0; i < 20; ++i) pages.push_back({.text = "Page " + std::to_string(i + 1) + "\nof a report"});
    return {
        {"JPEG 6000 x 4000", "jpg",
         test::encodeImage(test::bitmapOfText("A photograph", 6000, 4000, 400), test::ImageFormat::Jpeg)},
        {"PDF of 20 pages", "pdf", test::pdfOf(pages)},
        {"SVG", "svg",
         "<svg xmlns='http://www.w3.org/2000/svg' width='800' height='600'>"
         "<circle cx='400' cy='300' r='250' fill='teal'/><text x='100' y='80' font-size='60'>Drawing</text></svg>"},
        {"PNG 2000 x 1500", "png",
         test::encodeImage(test::bitmapOfText("A screenshot", 2000, 1500, 120), test::ImageFormat::Png)},
    };
}

double milliseconds(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e6; }

// A "VmRSS:"-style line of /proc/self/status, in MiB; 0 when absent.
long statusMiB(const char* field) {
    long kib = 0;
    if (FILE* file = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const std::size_t length = std::strlen(field);
        while (std::fgets(line, sizeof line, file) != nullptr) {
            if (std::strncmp(line, field, length) == 0) kib = std::atol(line + length);
        }
        std::fclose(file);
    }
    return kib / 1024;
}

// Restarts the peak resident set (VmHWM) from the current one, so that the
// burst's own peak is seen rather than the fixtures'.
bool resetPeakResident() {
    FILE* file = std::fopen("/proc/self/clear_refs", "w");
    if (file == nullptr) return false;
    const bool written = std::fputs("5", file) >= 0;
    return std::fclose(file) == 0 && written;
}

// Where the main thread's time went, in milliseconds since some start.
struct ThreadTimes {
    double running = 0;
    double waitingForCpu = 0;  // runnable, not running

    static ThreadTimes now() {
        ThreadTimes times;
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        times.running = static_cast<double>(cpu.tv_sec) * 1e3 + static_cast<double>(cpu.tv_nsec) / 1e6;
        // schedstat: time on a CPU, time waiting on a run queue (ns), slices.
        if (FILE* file = std::fopen("/proc/thread-self/schedstat", "r")) {
            unsigned long long onCpu = 0;
            unsigned long long waiting = 0;
            if (std::fscanf(file, "%llu %llu", &onCpu, &waiting) == 2) {
                times.waitingForCpu = static_cast<double>(waiting) / 1e6;
            }
            std::fclose(file);
        }
        return times;
    }
};

// A gap between two ticks, and how the main thread spent it.
struct Gap {
    double length = 0;
    ThreadTimes split;

    void print(const char* label) const {
        std::printf("  %-21s %9.1f ms (running %.1f, waiting for a CPU %.1f, other %.1f)\n", label, length,
                    split.running, split.waitingForCpu, length - split.running - split.waitingForCpu);
    }
};

// The longest gap between the ticks of a 1 ms timer on the main thread, and
// the most the main thread ran between two ticks (what our code costs it,
// whatever the load).
class GapMeter {
public:
    struct Result {
        Gap longest;
        double mostRunning = 0;
    };

    GapMeter() {
        ticker_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker_, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        result_ = {};
        sinceTick_.start();
        last_ = ThreadTimes::now();
        ticker_.start(1);
    }
    Result stop() {
        ticker_.stop();
        return result_;
    }

private:
    void tick() {
        const double gap = milliseconds(sinceTick_);
        sinceTick_.restart();
        const ThreadTimes now = ThreadTimes::now();
        const ThreadTimes spent{now.running - last_.running, now.waitingForCpu - last_.waitingForCpu};
        if (gap > result_.longest.length) result_.longest = {gap, spent};
        result_.mostRunning = std::max(result_.mostRunning, spent.running);
        last_ = now;
    }

    QTimer ticker_;
    QElapsedTimer sinceTick_;
    ThreadTimes last_;
    Result result_;
};

// One line of the table: the time of one generation at 76 and at 488 pixels,
// "!" after a time when no thumbnail came.
void printGenerations(LinuxThumbnailGenerator& generator, const char* name, const std::filesystem::path& path) {
    std::printf("%-20s", name);
    for (int side : {76, 488}) {
        QElapsedTimer clock;
        clock.start();
        const bool made = generator.thumbnail(path, side).has_value();
        std::printf(" %9.1f ms%s", milliseconds(clock), made ? " " : "!");
    }
    std::printf("\n");
}

QCoro::Task<> request(ThumbnailCache& cache, std::filesystem::path path, int* remaining, QEventLoop* loop) {
    static_cast<void>(co_await cache.thumbnail(path, 76));
    if (--*remaining == 0) loop->quit();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    test::TempDir folder;
    std::vector<QString> paths;
    LinuxThumbnailGenerator generator(SharedThumbnails(folder.path() / "no-shared-cache"));
    ThumbnailHelpers::Options helperOptions;
    if (argc == 3 && std::strcmp(argv[1], "--helper") == 0) helperOptions.helper = argv[2];
    ThumbnailHelpers helpers(helperOptions);
    LinuxThumbnailGenerator throughHelper(SharedThumbnails(folder.path() / "no-shared-cache"),
                                          [&](const std::filesystem::path& path, int side) {
                                              return helpers.render(path, side);
                                          });
    if (!helperOptions.helper.empty()) static_cast<void>(helpers.render(folder.path() / "none.png", 1));

    std::printf("%-20s %12s %12s\n", "one generation", "at 76 px", "at 488 px");
    for (const Kind& kind : kinds()) {
        for (int copy = 0; copy < kCopies; ++copy) {
            const auto path = folder.write(std::to_string(copy) + "." + kind.extension, kind.bytes);
            paths.push_back(QString::fromStdString(path.string()));
        }
        printGenerations(generator, kind.name, paths.back().toStdString());
        if (!helperOptions.helper.empty()) printGenerations(throughHelper, "  in the helper", paths.back().toStdString());
    }
    // Only its first page may be parsed and drawn, however many follow.
    printGenerations(generator, "PDF of 100,000 pages",
                     folder.write("many.pdf", test::pdfOf(test::blankPages(100'000))));

    ThumbnailCache cache(std::make_shared<LinuxThumbnailGenerator>(SharedThumbnails(folder.path() / "none")),
                         [] { return 2.0; });
    GapMeter gaps;
    // The same ticks for a second with nothing else to do: what the machine's
    // load alone costs the main thread.
    gaps.start();
    quarn::bench::runEventLoopFor(std::chrono::seconds(1));
    const GapMeter::Result idle = gaps.stop();

    const bool peakReset = resetPeakResident();
    const long residentBefore = statusMiB("VmRSS:");
    int remaining = static_cast<int>(paths.size());
    QEventLoop loop;
    QElapsedTimer total;
    total.start();
    gaps.start();
    for (const QString& path : paths) static_cast<void>(request(cache, path.toStdString(), &remaining, &loop));
    const double issued = milliseconds(total);
    if (remaining > 0) loop.exec();
    const double allIn = milliseconds(total);
    const GapMeter::Result during = gaps.stop();

    std::printf("\n%zu requests at 76 (152 px at scale 2), at most two generations at once\n", paths.size());
    std::printf("  issued in             %9.1f ms (on the main thread, in one go)\n", issued);
    std::printf("  all in after          %9.1f ms\n", allIn);
    during.longest.print("longest main gap");
    std::printf("  most main-thread work %9.1f ms between two ticks\n", during.mostRunning);
    idle.longest.print("longest idle gap");
    std::printf("  (target 16 ms; the idle gap is the same ticks over a second before the burst)\n");
    std::printf("  images held           %9.2f MiB (bound 64)\n", static_cast<double>(cache.imageBytes()) / (1 << 20));
    std::printf("  peak resident         %9ld MiB (%s; %ld MiB as the burst began)\n", statusMiB("VmHWM:"),
                peakReset ? "during the burst" : "since the start, the peak could not be reset", residentBefore);
    return 0;
}
