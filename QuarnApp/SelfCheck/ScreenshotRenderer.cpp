/*
 * Walks a stage through the first-run steps and the settings tabs and saves what each window's
 * content widget drew. runScreenshotRenderer reaches the application only through the callbacks of
 * RenderStage, which applicationRenderStage binds to the delegate. Every picture follows the same
 * order: move the model, sleep while the window redraws, ask for the content widget, then grab it.
 * The delegate's controllers are looked up anew on each call, because they can still be null when
 * the stage is built.
 */
#include "QuarnApp/SelfCheck/ScreenshotRenderer.hpp"

#include <QCoreApplication>
#include <QLayout>
#include <QMetaEnum>
#include <QPixmap>
#include <QSaveFile>
#include <QWidget>

#include "QuarnApp/Onboarding/OnboardingView.hpp"
#include "QuarnApp/SelfCheck/Pause.hpp"
#include "QuarnApp/SettingsWindow/SettingsView.hpp"
#include "QuarnApp/Shell/AppDelegate.hpp"

namespace quarn::SelfCheck {
namespace {

using namespace std::chrono_literals;

constexpr auto kAfterPresenting = 700ms;
constexpr auto kPerStep = 900ms;
constexpr auto kLearnStep = 3600ms;
// Counted from the second move to the learn step. kLearnCode runs on from the preview picture, so
// the code picture comes at least 12.6 + 8 = 20.6 s after that move.
constexpr auto kLearnPreview = 12'600ms;
constexpr auto kLearnCode = 8000ms;
constexpr auto kAfterSettings = 700ms;
constexpr auto kPerTab = 500ms;

// Has to match the key of OnboardingModel::Step letter for letter: with another spelling the learn
// step gets the short wait and indexOf finds nothing.
constexpr const char* kLearn = "learn";

QString fileIn(const QString& folder, const QString& name) { return folder + "/" + name; }

}  // namespace

RenderStage applicationRenderStage(AppDelegate& delegate) {
    RenderStage stage;
    stage.presentOnboarding = [&delegate] { delegate.presentOnboarding(); };
    const QMetaEnum steps = QMetaEnum::fromType<OnboardingModel::Step>();
    for (int i = 0; i < steps.keyCount(); ++i) stage.steps << QString::fromLatin1(steps.key(i));
    stage.goToStep = [&delegate, steps](qsizetype step) {
        // `step` is a position in stage.steps; value() turns it into the enumerator's number, so
        // the enum need not count from 0 without gaps.
        if (OnboardingController* onboarding = delegate.onboarding())
            onboarding->model().go(static_cast<OnboardingModel::Step>(steps.value(int(step))));
    };
    stage.onboardingContent = [&delegate]() -> QWidget* {
        OnboardingController* onboarding = delegate.onboarding();
        return onboarding && onboarding->window() ? onboarding->view() : nullptr;
    };
    stage.showSettings = [&delegate] { delegate.showSettings(); };
    for (SettingsModel::Tab tab : SettingsModel::allTabs()) stage.tabs << SettingsModel::rawValue(tab);
    stage.selectTab = [&delegate](qsizetype tab) {
        // Indexes the same list that named stage.tabs, so name and tab stay paired; the position
        // is not range-checked here.
        if (SettingsController* settings = delegate.settings()) settings->model().setTab(SettingsModel::allTabs()[tab]);
    };
    stage.settingsContent = [&delegate]() -> QWidget* {
        SettingsController* settings = delegate.settings();
        return settings && settings->window() ? settings->view() : nullptr;
    };
    stage.quit = [] { QCoreApplication::quit(); };
    stage.sleep = pause;
    return stage;
}

bool captureContent(QWidget* content, const QString& path) {
    if (content == nullptr || content->size().isEmpty()) return false;
    // Applies pending style and layout work now, so that the grab sees the final geometry even
    // when no paint event has forced it yet.
    content->ensurePolished();
    if (QLayout* layout = content->layout()) layout->activate();
    const QPixmap image = content->grab();
    if (image.isNull()) return false;
    // QSaveFile collects the bytes apart from the target and replaces it only in commit(), so a
    // failed encode leaves an earlier picture untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (!image.save(&file, "PNG")) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// `stage` is taken by value and lives in the coroutine's frame, which keeps the reference held by
// `wait` valid across every suspension.
QCoro::Task<> runScreenshotRenderer(RenderStage stage, QString folder) {
    // Each wait is a named task: g++ 12 mishandles temporaries inside co_await.
    const auto wait = [&stage](std::chrono::milliseconds duration) { return stage.sleep(duration); };
    stage.presentOnboarding();
    auto presenting = wait(kAfterPresenting);
    co_await presenting;
    for (qsizetype i = 0; i < stage.steps.size(); ++i) {
        const QString& step = stage.steps[i];
        stage.goToStep(i);
        auto settling = wait(step == kLearn ? kLearnStep : kPerStep);
        co_await settling;
        captureContent(stage.onboardingContent(), fileIn(folder, QString("onboarding-%1-%2.png").arg(i + 1).arg(step)));
    }
    const qsizetype learn = stage.steps.indexOf(kLearn);
    // Without a learn step the move is left out, yet both waits and both pictures still follow,
    // showing the step the loop ended on.
    if (learn >= 0) stage.goToStep(learn);
    auto preview = wait(kLearnPreview);
    co_await preview;
    captureContent(stage.onboardingContent(), fileIn(folder, "onboarding-4b-learn-preview.png"));
    auto code = wait(kLearnCode);
    co_await code;
    captureContent(stage.onboardingContent(), fileIn(folder, "onboarding-4c-learn-code.png"));

    stage.showSettings();
    auto showing = wait(kAfterSettings);
    co_await showing;
    for (qsizetype i = 0; i < stage.tabs.size(); ++i) {
        stage.selectTab(i);
        auto drawing = wait(kPerTab);
        co_await drawing;
        captureContent(stage.settingsContent(), fileIn(folder, "settings-" + stage.tabs[i] + ".png"));
    }
    stage.quit();
}

}  // namespace quarn::SelfCheck
