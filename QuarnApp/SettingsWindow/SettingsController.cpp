#include "QuarnApp/SettingsWindow/SettingsController.hpp"

#include "QuarnApp/Style/WindowPresentation.hpp"

namespace quarn {

SettingsController::SettingsController(std::unique_ptr<SettingsModel> model, QObject* parent)
    : QObject(parent), model_(std::move(model)) {}

SettingsController::~SettingsController() = default;

void SettingsController::show() {
    if (!window_) window_ = WindowPresentation::makeKeptWindow(kWindowSize, QString::fromLatin1(kTitle));
    WindowPresentation::bringToFront(*window_);
}

}  // namespace quarn
