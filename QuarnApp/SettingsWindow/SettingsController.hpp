// SettingsController: the settings window's controller. The shell makes one,
// with its model and no window, and shows it on every request.
//
// Thread safety: main thread only.
#pragma once

#include <QObject>
#include <QWidget>
#include <memory>

#include "QuarnApp/SettingsWindow/SettingsModel.hpp"

namespace quarn {

class SettingsController : public QObject {
    Q_OBJECT
public:
    static constexpr QSize kWindowSize{700, 480};
    static constexpr const char* kTitle = "Quarn Settings";

    explicit SettingsController(std::unique_ptr<SettingsModel> model, QObject* parent = nullptr);
    ~SettingsController() override;

    // Makes the window on first use, centres it when it is not visible and
    // brings it to the front.
    void show();

    [[nodiscard]] SettingsModel& model() const { return *model_; }
    // Null until first shown.
    [[nodiscard]] QWidget* window() const { return window_.get(); }

private:
    const std::unique_ptr<SettingsModel> model_;
    std::unique_ptr<QWidget> window_;
};

}  // namespace quarn
