// The screenshot renderer's captures: the time to draw and encode each of its
// images (captureContent on the real first-run and settings windows), offscreen,
// in-process, with the application's own delegate and desktop services.
//
//   timing_Screenshot [RUNS]   (default 10)
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "Platform/StatusItem/SystemTrayStatusItem.hpp"
#include "QuarnApp/SelfCheck/ScreenshotRenderer.hpp"
#include "QuarnApp/Shell/AppDelegate.hpp"
#include "bench/EventLoopWait.hpp"

namespace {

// Runs the event loop for `ms` milliseconds, so that events queued by showing a window or changing
// a step or tab are handled before the next capture, and outside its timing.
void settle(int ms) { quarn::bench::runEventLoopFor(std::chrono::milliseconds(ms)); }

// Captures `content` `runs` times; prints the spread in ms.
void time(const QString& name, QWidget* content, const QString& path, int runs) {
    // Every run writes to the same `path`, so the clock covers drawing, encoding and storing the
    // image. One failed capture ends the series without figures, since a spread over fewer runs
    // would mislead.
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        const bool written = quarn::SelfCheck::captureContent(content, path);
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (!written) {
            std::printf("%-22s not written\n", qPrintable(name));
            return;
        }
    }
    std::sort(times.begin(), times.end());
    // Needs `runs` of at least 1, as front() and back() are undefined on an empty vector. For an
    // even count the median is the upper middle value: 10 runs take index 5, the sixth smallest.
    std::printf("%-22s min %6.1f ms  median %6.1f ms  max %6.1f ms\n", qPrintable(name), times.front(),
                times[times.size() / 2], times.back());
}

}  // namespace

int main(int argc, char** argv) {
    // Set before the QApplication is constructed, because Qt picks its platform plugin there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // atoi gives 0 for text that is not a number, so "abc", "0" and negative counts all become one
    // run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QTemporaryDir folder;
    const QString path = folder.filePath("shot.png");

    quarn::AppDelegate::Services services;
    services.statusItem = std::make_unique<quarn::SystemTrayStatusItem>();
    services.notifications = quarn::makeDesktopNotifications();
    services.folderChooser = quarn::makeDesktopFolderChooser();
    services.workspace = quarn::makeDesktopWorkspace();
    quarn::AppDelegate delegate(std::move(services));
    delegate.applicationDidFinishLaunching();
    quarn::SelfCheck::RenderStage stage = quarn::SelfCheck::applicationRenderStage(delegate);

    stage.presentOnboarding();
    settle(700);
    for (qsizetype i = 0; i < stage.steps.size(); ++i) {
        stage.goToStep(i);
        settle(900);
        // The content widget is asked for again after each step has settled, not kept from the
        // step before.
        time("onboarding " + stage.steps[i], stage.onboardingContent(), path, runs);
    }
    stage.showSettings();
    settle(700);
    for (qsizetype i = 0; i < stage.tabs.size(); ++i) {
        stage.selectTab(i);
        settle(500);
        time("settings " + stage.tabs[i], stage.settingsContent(), path, runs);
    }
    return 0;
}
