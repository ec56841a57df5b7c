#include "QuarnApp/Onboarding/OnboardingController.hpp"

#include <cstdlib>

#include "QuarnApp/Onboarding/AppSettings.hpp"
#include "QuarnApp/Style/WindowPresentation.hpp"

namespace quarn {

OnboardingController::OnboardingController(std::unique_ptr<OnboardingModel> model, QObject* parent)
    : QObject(parent), model_(std::move(model)) {}

OnboardingController::~OnboardingController() = default;

bool OnboardingController::shouldPresentAtLaunch(const Defaults& settings) {
    if (std::getenv("QUARN_ONBOARDING")) return true;
    if (std::getenv("QUARN_SELFTEST") || std::getenv("QUARN_SHOWCASE")) return false;
    return settings.boolean(AppSettings::kOnboardingCompleted) != true;
}

void OnboardingController::show() {
    if (!window_) window_ = WindowPresentation::makeKeptWindow(kWindowSize, QString::fromLatin1(kTitle));
    WindowPresentation::bringToFront(*window_);
}

}  // namespace quarn
