// The showcase's render: the time of OverlayController::renderToPNG on the
// panel showing a query's results, and of its two halves (drawing the image,
// encoding and writing it). Offscreen, in-process, on an index given by path
// (the self-check's fixture index: build/test/selfcheck/index.sqlite).
//
//   timing_Showcase INDEX [QUERY] [RUNS]   (default "student feedback", 20)
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "QuarnApp/Panel/OverlayController.hpp"
#include "QuarnApp/SearchModel.hpp"
#include "QuarnApp/SearchService.hpp"
#include "bench/EventLoopWait.hpp"

namespace {

double milliseconds(const QElapsedTimer& clock) { return double(clock.nsecsElapsed()) / 1e6; }

void print(const char* what, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::printf("%-26s min %6.1f ms  median %6.1f ms  max %6.1f ms\n", what, times.front(), times[times.size() / 2],
                times.back());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: timing_Showcase INDEX [QUERY] [RUNS]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QUARN_DB", argv[1]);
    QApplication application(argc, argv);
    const QString query = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("student feedback");
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;

    quarn::SearchService service;
    quarn::SearchModel model(service);
    quarn::OverlayController overlay(model);
    overlay.show();
    model.setQuery(query);
    quarn::bench::runEventLoopUntil([&] { return !model.searching() && !model.results().empty(); },
                                    std::chrono::seconds(30));
    // Let the panel grow to its results and the preview settle.
    quarn::bench::runEventLoopFor(std::chrono::milliseconds(700));
    std::printf("%zu results for \"%s\"; panel %.0f x %.0f\n", model.results().size(), qPrintable(query),
                overlay.panelFrame().width(), overlay.panelFrame().height());

    QTemporaryDir folder;
    const QString path = folder.filePath("panel.png");
    std::vector<double> whole, drawing, encoding;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        overlay.renderToPNG(path);
        whole.push_back(milliseconds(clock));
        clock.restart();
        const QImage image = overlay.renderImage();
        drawing.push_back(milliseconds(clock));
        clock.restart();
        image.save(folder.filePath("again.png"), "PNG");
        encoding.push_back(milliseconds(clock));
    }
    print("renderToPNG", whole);
    print("  drawing the image", drawing);
    print("  encoding and writing", encoding);
    return 0;
}
