// ScreenshotRenderer: the developer mode that writes a PNG of every first-run
// step and every settings tab into the folder QUARN_ONBOARDING_RENDER names,
// and then quits the application. It drives the real windows from outside:
// it presents them, moves the onboarding model's step and the settings
// model's tab, waits, and copies what the windows drew. It changes nothing
// else: no setting is written, onboarding is not marked completed.
//
// Files, in the order written (each at <folder>/<name>; the folder is used
// as it stands, so a trailing "/" gives a doubled separator):
//   onboarding-1-welcome.png  onboarding-2-folders.png  onboarding-3-ready.png
//   onboarding-4-learn.png  onboarding-4b-learn-preview.png
//   onboarding-4c-learn-code.png  settings-general.png  settings-folders.png
//   settings-images.png  settings-privacy.png
//
// Every failure (no window, no content, an image that cannot be made or
// written) skips that one image silently; the application quits at the end.
//
// Thread safety: main thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

#include <qcoro/qcorotask.h>

class QWidget;

namespace quarn {

class AppDelegate;

namespace SelfCheck {

// The windows the renderer drives, and the process.
struct RenderStage {
    std::function<void()> presentOnboarding;
    QStringList steps;                                // the steps' names, in their order
    std::function<void(qsizetype step)> goToStep;     // animated, as the window's own buttons do
    std::function<QWidget*()> onboardingContent;      // the window's content; null before it exists
    std::function<void()> showSettings;
    QStringList tabs;                                 // the tabs' names, in their order
    std::function<void(qsizetype tab)> selectTab;     // directly, without animation
    std::function<QWidget*()> settingsContent;        // the window's content; null before it exists
    std::function<void()> quit;
    std::function<QCoro::Task<>(std::chrono::milliseconds)> sleep;
};

// The stage of the running application: the delegate's first-run and
// settings windows (their content views), its quit (status 0) and the
// monotonic clock. Requires: `delegate` outlives the run.
[[nodiscard]] RenderStage applicationRenderStage(AppDelegate& delegate);

// Draws `content` (a window's content widget) at its own size, times the
// device pixel ratio, and writes it as PNG to `path`, replacing any file
// there. Returns whether a file was written: false for no content, content
// of no size, or an image that cannot be made or written.
bool captureContent(QWidget* content, const QString& path);

// The script: the first-run window on each step, the learn step twice more
// later in its demo, then the settings window on each tab, then the quit.
[[nodiscard]] QCoro::Task<> runScreenshotRenderer(RenderStage stage, QString folder);

}  // namespace SelfCheck
}  // namespace quarn
