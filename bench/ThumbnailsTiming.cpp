// Thumbnails, offscreen: one generation per kind at 76 and 488 pixels through
// the Linux generator, then 100 requests at once through a ThumbnailCache
// (25 each of 24-megapixel JPEGs, 20-page PDFs, SVGs and PNGs) while a 1 ms
// timer ticks on the main thread. Prints the longest gap between ticks, the
// time until all 100 are in, and the peak resident set.
//
//   timing_Thumbnails
#include <sys/resource.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Platform/Thumbnails/LinuxThumbnailGenerator.hpp"
#include "QuarnApp/Thumbnails/ThumbnailCache.hpp"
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

long peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

QCoro::Task<> request(ThumbnailCache& cache, QString path, int* remaining) {
    static_cast<void>(co_await cache.thumbnail(path, 76));
    --*remaining;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    test::TempDir folder;
    std::vector<QString> paths;
    LinuxThumbnailGenerator generator(SharedThumbnails(folder.path() / "no-shared-cache"));

    std::printf("%-20s %12s %12s\n", "one generation", "at 76 px", "at 488 px");
    for (const Kind& kind : kinds()) {
        for (int copy = 0; copy < kCopies; ++copy) {
            const auto path = folder.write(std::to_string(copy) + "." + kind.extension, kind.bytes);
            paths.push_back(QString::fromStdString(path.string()));
        }
        std::printf("%-20s", kind.name);
        for (int side : {76, 488}) {
            QElapsedTimer clock;
            clock.start();
            const bool made = generator.thumbnail(paths.back().toStdString(), side).has_value();
            std::printf(" %9.1f ms%s", milliseconds(clock), made ? " " : "!");
        }
        std::printf("\n");
    }
    const long before = peakResidentMiB();

    ThumbnailCache cache(std::make_shared<LinuxThumbnailGenerator>(SharedThumbnails(folder.path() / "none")),
                         [] { return 2.0; });
    double longestGap = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, milliseconds(sinceTick));
        sinceTick.restart();
    });
    // The same ticks for a second with nothing else to do: what the machine's
    // load alone costs the main thread.
    sinceTick.start();
    ticker.start(1);
    QElapsedTimer idle;
    idle.start();
    while (!idle.hasExpired(1000)) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    ticker.stop();
    const double idleGap = longestGap;
    longestGap = 0;

    int remaining = static_cast<int>(paths.size());
    QElapsedTimer total;
    total.start();
    sinceTick.start();
    ticker.start(1);
    for (const QString& path : paths) static_cast<void>(request(cache, path, &remaining));
    const double issued = milliseconds(total);
    while (remaining > 0) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    const double allIn = milliseconds(total);
    ticker.stop();

    std::printf("\n%zu requests at 76 (152 px at scale 2), at most two generations at once\n", paths.size());
    std::printf("  issued in             %9.1f ms (on the main thread, in one go)\n", issued);
    std::printf("  all in after          %9.1f ms\n", allIn);
    std::printf("  longest main gap      %9.1f ms (target 16; %.1f ms over an idle second)\n", longestGap, idleGap);
    std::printf("  images held           %9.2f MiB (bound 64)\n", static_cast<double>(cache.imageBytes()) / (1 << 20));
    std::printf("  peak resident         %9ld MiB (before the burst %ld MiB)\n", peakResidentMiB(), before);
    return 0;
}
