#include "QuarnApp/SelfCheck/ScreenshotRenderer.hpp"

#include <QLayout>
#include <QMainWindow>
#include <QPixmap>
#include <QSaveFile>
#include <QWidget>

namespace quarn::SelfCheck {
namespace {

using namespace std::chrono_literals;

constexpr auto kAfterPresenting = 700ms;
constexpr auto kPerStep = 900ms;
constexpr auto kLearnStep = 3600ms;
constexpr auto kLearnPreview = 12'600ms;
constexpr auto kLearnCode = 8000ms;
constexpr auto kAfterSettings = 700ms;
constexpr auto kPerTab = 500ms;

constexpr const char* kLearn = "learn";

QString fileIn(const QString& folder, const QString& name) { return folder + "/" + name; }

}  // namespace

QWidget* contentOf(QWidget* window) {
    if (window == nullptr) return nullptr;
    auto* mainWindow = qobject_cast<QMainWindow*>(window);
    QWidget* content = mainWindow ? mainWindow->centralWidget() : window;
    return content != nullptr && !content->size().isEmpty() ? content : nullptr;
}

bool captureWindow(QWidget* window, const QString& path) {
    QWidget* content = contentOf(window);
    if (content == nullptr) return false;
    content->ensurePolished();
    if (QLayout* layout = content->layout()) layout->activate();
    const QPixmap image = content->grab();
    if (image.isNull()) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (!image.save(&file, "PNG")) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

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
        captureWindow(stage.onboardingWindow(), fileIn(folder, QString("onboarding-%1-%2.png").arg(i + 1).arg(step)));
    }
    const qsizetype learn = stage.steps.indexOf(kLearn);
    if (learn >= 0) stage.goToStep(learn);
    auto preview = wait(kLearnPreview);
    co_await preview;
    captureWindow(stage.onboardingWindow(), fileIn(folder, "onboarding-4b-learn-preview.png"));
    auto code = wait(kLearnCode);
    co_await code;
    captureWindow(stage.onboardingWindow(), fileIn(folder, "onboarding-4c-learn-code.png"));

    stage.showSettings();
    auto showing = wait(kAfterSettings);
    co_await showing;
    for (qsizetype i = 0; i < stage.tabs.size(); ++i) {
        stage.selectTab(i);
        auto drawing = wait(kPerTab);
        co_await drawing;
        captureWindow(stage.settingsWindow(), fileIn(folder, "settings-" + stage.tabs[i] + ".png"));
    }
    stage.quit();
}

}  // namespace quarn::SelfCheck
