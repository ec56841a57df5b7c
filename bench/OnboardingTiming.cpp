// The setup window's timings, offscreen: each step change from go() to the
// end of the new page's first paint and the longest frame of its cross-fade,
// the scanning-files hero's paint per frame at 780 x 236, and applying a
// 64 KiB read of the setup helper's PROGRESS lines. The paints are also
// given as the main thread's CPU time, which a loaded machine inflates far
// less than the wall time (Qt's drawing threads are not counted in it).
//
//   QT_QPA_PLATFORM=offscreen build/default/bench/timing_Onboarding
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "QuarnApp/Onboarding/Setup/DownloadProgress.hpp"
#include "QuarnApp/Onboarding/Setup/LineStream.hpp"
#include "QuarnApp/Onboarding/OnboardingModel.hpp"
#include "QuarnApp/Onboarding/OnboardingView.hpp"
#include "QuarnApp/Onboarding/ScanningFilesHero.hpp"
#include "QuarnML/ModelCatalog.hpp"

namespace {

using namespace quarn;
using Step = OnboardingModel::Step;

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(share * double(values.size())))];
}

double millisecondsOf(const std::function<void()>& work) {
    QElapsedTimer clock;
    clock.start();
    work();
    return double(clock.nsecsElapsed()) / 1e6;
}

double threadMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The wall time of `work` and the main thread's CPU time spent in it.
struct Cost {
    double wall = 0;
    double cpu = 0;
};

Cost costOf(const std::function<void()>& work) {
    const double cpuStart = threadMilliseconds();
    const double wall = millisecondsOf(work);
    return {wall, threadMilliseconds() - cpuStart};
}

struct Costs {
    std::vector<double> wall;
    std::vector<double> cpu;
    void add(Cost cost) {
        wall.push_back(cost.wall);
        cpu.push_back(cost.cpu);
    }
};

void stepChanges() {
    OnboardingModel model(OnboardingModel::Actions{}, OnboardingModel::Environment{});
    OnboardingView view(model, nullptr);
    view.resize(OnboardingView::kSize);
    view.show();
    QCoreApplication::processEvents();
    const std::pair<Step, const char*> changes[] = {{Step::folders, "welcome -> folders"},
                                                    {Step::ready, "folders -> ready"},
                                                    {Step::folders, "ready -> folders"},
                                                    {Step::welcome, "folders -> welcome"},
                                                    {Step::ready, "welcome -> ready"},
                                                    {Step::learn, "ready -> learn"}};
    for (const auto& [step, name] : changes) {
        Costs firstPaints;
        Cost longestFrame;
        for (int run = 0; run < 20; ++run) {
            model.go(Step::welcome == step ? Step::ready : Step::welcome);
            while (view.isChangingPage()) QCoreApplication::processEvents();
            firstPaints.add(costOf([&] {
                model.go(step);
                view.repaint();
            }));
            while (view.isChangingPage()) {
                const Cost frame = costOf([&] { view.repaint(); });
                longestFrame = {std::max(longestFrame.wall, frame.wall), std::max(longestFrame.cpu, frame.cpu)};
            }
        }
        std::printf("step %-20s first paint p50 %.2f ms  p95 %.2f ms  longest fade frame %.2f ms\n", name,
                    percentile(firstPaints.wall, 0.5), percentile(firstPaints.wall, 0.95), longestFrame.wall);
        std::printf("     %-20s main-thread CPU: first paint p50 %.2f ms  p95 %.2f ms  longest fade frame %.2f ms\n", "",
                    percentile(firstPaints.cpu, 0.5), percentile(firstPaints.cpu, 0.95), longestFrame.cpu);
    }
}

void heroFrames() {
    ScanningFilesHero hero;
    hero.resize(780, 236);
    hero.show();
    QCoreApplication::processEvents();
    Costs frames;
    for (int i = 0; i < 400; ++i) frames.add(costOf([&] { hero.repaint(); }));
    std::printf("hero 780x236 paint p50 %.2f ms  p95 %.2f ms  (main-thread CPU p50 %.2f ms  p95 %.2f ms)\n",
                percentile(frames.wall, 0.5), percentile(frames.wall, 0.95), percentile(frames.cpu, 0.5),
                percentile(frames.cpu, 0.95));
}

void toolOutput() {
    QByteArray read;
    while (read.size() < 64 * 1024) read += "PROGRESS 0.4375\n";
    read.truncate(64 * 1024);
    std::vector<double> times;
    for (int i = 0; i < 200; ++i) {
        LineStream stream;
        DownloadProgress progress(ModelCatalog::all(), 1.437e9);
        times.push_back(millisecondsOf([&] {
            const QStringList lines = stream.feed(read);
            // As the run applies a read: only the last of a row of PROGRESS lines.
            if (!lines.isEmpty()) static_cast<void>(progress.apply(lines.back()));
        }));
    }
    std::printf("64 KiB of PROGRESS lines: p50 %.3f ms  p95 %.3f ms\n", percentile(times, 0.5), percentile(times, 0.95));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    stepChanges();
    heroFrames();
    toolOutput();
    return 0;
}
