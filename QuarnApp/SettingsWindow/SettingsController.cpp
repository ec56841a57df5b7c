/*
 * Builds the settings window on first request and brings that same window back afterwards, each
 * time with a fresh reading under way.
 */
#include "QuarnApp/SettingsWindow/SettingsController.hpp"

#include <QVBoxLayout>

#include "QuarnApp/HotKey/ShortcutSettings.hpp"
#include "QuarnApp/SettingsWindow/SettingsView.hpp"
#include "QuarnApp/Style/WindowPresentation.hpp"

namespace quarn {

SettingsController::SettingsController(std::unique_ptr<SettingsModel> model, QObject* parent)
    : QObject(parent), model_(std::move(model)) {}

SettingsController::~SettingsController() = default;

void SettingsController::show() {
    // The database is read on a worker, so the window can appear with the previous values.
    model_->refresh();
    if (!window_) {
        window_ = WindowPresentation::makeKeptWindow(kWindowSize, tr(kTitle));
        window_->setFixedSize(kWindowSize);
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Refers to model_, which is declared before window_ and therefore outlives the view.
        view_ = new SettingsView(*model_, ShortcutSettings::shared(), window_.get());
        layout->addWidget(view_);
    }
    WindowPresentation::bringToFront(*window_);
}

}  // namespace quarn
