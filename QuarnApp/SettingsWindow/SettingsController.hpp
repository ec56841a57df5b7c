// SettingsController: the settings window's controller. The shell makes one,
// with its model, keeps it for the process and shows it on every request.
//
// The window is made on the first show(): the desktop's own frame titled
// "Quarn Settings", with only a close button, and content of exactly 700 ×
// 480 that cannot be resized, a SettingsView over the model and the shared
// shortcut settings. Closing it only hides it, so it comes back as it was
// left.
//
// Thread safety: main thread only.
#pragma once

#include <QObject>
#include <QWidget>
#include <memory>

#include "QuarnApp/SettingsWindow/SettingsModel.hpp"

namespace quarn {

class SettingsView;

class SettingsController : public QObject {
    Q_OBJECT
public:
    static constexpr QSize kWindowSize{700, 480};
    static constexpr const char* kTitle = "Quarn Settings";

    explicit SettingsController(std::unique_ptr<SettingsModel> model, QObject* parent = nullptr);
    ~SettingsController() override;

    // Refreshes the model, makes the window on first use, centres it when it
    // is not visible (a visible window keeps its place), then raises and
    // activates it. A window manager may refuse the focus.
    void show();

    [[nodiscard]] SettingsModel& model() const { return *model_; }
    // The window, for the screenshot renderer; null until first shown.
    [[nodiscard]] QWidget* window() const { return window_.get(); }
    // Its content; null until first shown.
    [[nodiscard]] SettingsView* view() const { return view_; }

private:
    const std::unique_ptr<SettingsModel> model_;
    std::unique_ptr<QWidget> window_;
    SettingsView* view_ = nullptr;  // owned by window_
};

}  // namespace quarn
