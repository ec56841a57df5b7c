// timing_LearnStep: how closely the learn step's demo keeps to its script,
// and what drawing its stage costs, in a real window on a real X server.
//
// Runs inside the desktop runner's session:
//   tests/desktop/desktop-run.sh -- build/default/bench/timing_LearnStep
// It shows the learn step for one whole pass of the five lessons (about
// 35 s) and prints:
//   - every step's lateness: the time it was published on the monotonic
//     clock against its planned time (the end of the wait before it, as the
//     director planned it; the first step opens the pass), with the largest
//     and where it happened;
//   - the typing delays drawn;
//   - the stage's paint time per frame (p50, p95, max);
//   - the frames per second delivered while the panel is shown.
#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include "Platform/ReduceMotion/ReduceMotion.hpp"
#include "QuarnApp/HotKey/ShortcutSettings.hpp"
#include "QuarnApp/Onboarding/LearnStep.hpp"
#include "QuarnApp/Onboarding/Demo/SearchDemoStage.hpp"

namespace {

using Clock = quarn::DemoDirector::Clock;

double milliseconds(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

void report(const char* what, std::vector<double> samples) {
    if (samples.empty()) {
        std::printf("%-30s no samples\n", what);
        return;
    }
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
    std::printf("%-30s n=%zu  p50 %.3f ms  p95 %.3f ms  max %.3f ms\n", what, samples.size(), at(0.5), at(0.95),
                samples.back());
}

// The planned time of the next step: the deadline of the last wait.
struct Plan {
    Clock::time_point next;
    std::vector<int> typingDelays;
};

struct Step {
    qint64 scene;
    const char* property;
    double plannedMs;  // since the pass began
    double lateMs;     // actual minus planned
};

// Times the stage's paint events by handling them itself, inside the filter.
class PaintTimer : public QObject {
public:
    std::vector<double> paints;
    std::vector<Clock::time_point> when;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || inside_) return false;
        inside_ = true;
        const auto start = Clock::now();
        QCoreApplication::sendEvent(watched, event);
        paints.push_back(milliseconds(Clock::now() - start));
        when.push_back(start);
        inside_ = false;
        return true;
    }

private:
    bool inside_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    Plan plan;
    quarn::DemoDirector::Collaborators demo = quarn::DemoDirector::defaults();
    demo.sleepUntil = [&plan, sleep = demo.sleepUntil](Clock::time_point deadline, std::stop_token token) {
        plan.next = deadline;
        return sleep(deadline, std::move(token));
    };
    demo.draw = [&plan, draw = demo.draw](int low, int high) {
        const int delay = draw(low, high);
        plan.typingDelays.push_back(delay);
        return delay;
    };
    quarn::OnboardingModel model(quarn::OnboardingModel::Actions{});
    auto reduceMotion = quarn::makePortalReduceMotion();
    quarn::LearnStep page(model, quarn::ShortcutSettings::shared(), reduceMotion.get(), nullptr, demo);
    page.resize(780, 586);
    PaintTimer paintTimer;
    page.stage().installEventFilter(&paintTimer);

    quarn::DemoDirector& director = page.director();
    std::vector<Step> steps;
    Clock::time_point passStart{};
    qint64 scene = 0;
    int scenesDone = 0;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> shownSpans;
    bool begun = false;
    const auto record = [&](const char* property) {
        return [&, property] {
            const auto now = Clock::now();
            // The first step opens the pass: the run plans from its start.
            if (!begun) {
                begun = true;
                plan.next = passStart = now;
            }
            steps.push_back({scene, property, milliseconds(plan.next - passStart), milliseconds(now - plan.next)});
        };
    };
    using D = quarn::DemoDirector;
    QObject::connect(&director, &D::typedChanged, &page, record("typed"));
    QObject::connect(&director, &D::visibleRowsChanged, &page, record("visibleRows"));
    QObject::connect(&director, &D::chipsShownChanged, &page, record("chipsShown"));
    QObject::connect(&director, &D::selectedChanged, &page, record("selected"));
    QObject::connect(&director, &D::keyPressedChanged, &page, record("keyPressed"));
    QObject::connect(&director, &D::tabPressedChanged, &page, record("tabPressed"));
    QObject::connect(&director, &D::scopeOnChanged, &page, record("scopeOn"));
    QObject::connect(&director, &D::panelShownChanged, &page, [&](bool shown) {
        record("panelShown")();
        if (shown) shownSpans.emplace_back(Clock::now(), Clock::time_point{});
        else if (!shownSpans.empty()) shownSpans.back().second = Clock::now();
    });
    QObject::connect(&director, &D::indexChanged, &page, [&](qint64 index) {
        record("index")();
        scene = index;
        if (++scenesDone == 5) application.quit();
    });

    page.show();
    application.exec();

    std::printf("timing_LearnStep: one pass of the five lessons, %.1f s\n", milliseconds(Clock::now() - passStart) / 1000);
    std::vector<double> late;
    const Step* worst = nullptr;
    for (const Step& step : steps) {
        late.push_back(step.lateMs);
        if (!worst || std::abs(step.lateMs) > std::abs(worst->lateMs)) worst = &step;
    }
    report("step lateness", late);
    if (worst)
        std::printf("largest deviation %.3f ms: scene %lld, %s, planned at %.0f ms\n", worst->lateMs,
                    static_cast<long long>(worst->scene + 1), worst->property, worst->plannedMs);
    const auto within = std::count_if(late.begin(), late.end(), [](double ms) { return std::abs(ms) <= 20; });
    std::printf("steps within +-20 ms of plan: %lld of %zu\n", static_cast<long long>(within), late.size());
    std::printf("typing delays drawn: %zu, from %d to %d ms\n", plan.typingDelays.size(),
                plan.typingDelays.empty() ? 0 : *std::min_element(plan.typingDelays.begin(), plan.typingDelays.end()),
                plan.typingDelays.empty() ? 0 : *std::max_element(plan.typingDelays.begin(), plan.typingDelays.end()));
    report("stage paint per frame", paintTimer.paints);
    double shownSeconds = 0;
    std::size_t shownFrames = 0;
    for (const auto& [from, to] : shownSpans) {
        if (to == Clock::time_point{}) continue;
        shownSeconds += milliseconds(to - from) / 1000;
        shownFrames += static_cast<std::size_t>(std::count_if(paintTimer.when.begin(), paintTimer.when.end(),
                                                              [&](Clock::time_point t) { return t >= from && t < to; }));
    }
    std::printf("frames while the panel is shown: %zu in %.1f s, %.1f per second\n", shownFrames, shownSeconds,
                shownSeconds > 0 ? static_cast<double>(shownFrames) / shownSeconds : 0.0);
    return 0;
}
