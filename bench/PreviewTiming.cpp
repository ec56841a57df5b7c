// The preview's update on the main thread, offscreen: an update for another
// file (facts, content, resize and reposition) and an update for the file on
// display, over pictures and text files made here. Prints p50, p95 and the
// longest of each.
//
//   timing_Preview
#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/Percentiles.hpp"
#include "Platform/Thumbnails/LinuxThumbnailGenerator.hpp"
#include "QuarnApp/PreviewPanel/PreviewPanelController.hpp"
#include "QuarnApp/Thumbnails/ThumbnailCache.hpp"
#include "support/ImageFixtures.hpp"
#include "support/TempDir.hpp"

using namespace quarn;

namespace {

constexpr int kFiles = 200;
constexpr int kSameFileUpdates = 2000;

void print(const char* name, const bench::Percentiles& s, double target) {
    std::printf("%-34s p50 %7.3f ms  p95 %7.3f ms  max %7.3f ms  (target p95 <= %.0f ms)\n", name, s.p50, s.p95,
                s.longest, target);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    test::TempDir folder;
    const std::string picture =
        test::encodeImage(test::bitmapOfText("A photograph", 1600, 1200, 120), test::ImageFormat::Jpeg);
    std::vector<SearchResult> results;
    for (int i = 0; i < kFiles; ++i) {
        const bool isPicture = i % 2 == 0;
        const auto path = folder.write(std::to_string(i) + (isPicture ? ".jpg" : ".txt"),
                                       isPicture ? picture : std::string(4000, 'w'));
        SearchResult result(i + 1, path.string(), path.filename().string(), 1, "", "keyword");
        result.title = "Document number " + std::to_string(i);
        result.caption = "A caption of a few words that wraps onto a second line of the preview, as captions do.";
        result.docType = isPicture ? "photo" : "notes";
        results.push_back(std::move(result));
    }

    ThumbnailCache cache(std::make_shared<LinuxThumbnailGenerator>(SharedThumbnails(folder.path() / "none")),
                         [] { return 2.0; });
    PreviewPanelController preview(cache, {});
    const QRectF panel(400, 200, 680, 420);
    // The first show makes the window; it is not what is measured.
    preview.update(results.back(), panel, true);
    QCoreApplication::processEvents();

    std::vector<double> other;
    for (const SearchResult& result : results) {
        QElapsedTimer clock;
        clock.start();
        preview.update(result, panel, true);
        other.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        QCoreApplication::processEvents();  // paints and takes in thumbnails, outside the figure
    }
    std::vector<double> same;
    for (int i = 0; i < kSameFileUpdates; ++i) {
        QElapsedTimer clock;
        clock.start();
        preview.update(results.front(), panel.adjusted(0, -(i % 40), 0, 0), true);
        same.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("preview updates, offscreen (%d files, half JPEG 1600 x 1200, half text)\n", kFiles);
    print("another file (rebuild)", bench::percentilesOf(other), 8);
    print("the same file (reposition only)", bench::percentilesOf(same), 1);
    std::printf("rebuilds: %d\n", preview.rebuilds());
    return 0;
}
