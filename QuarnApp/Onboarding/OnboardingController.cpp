/*
 * Decides whether the setup window opens at launch, and builds that window on the first request,
 * keeping it with its view for later ones while the model lives as long as the controller.
 */
#include "QuarnApp/Onboarding/OnboardingController.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <cstdlib>

#include "QuarnApp/AppSettings.hpp"
#include "QuarnApp/Onboarding/OnboardingView.hpp"
#include "QuarnApp/Style/WindowPresentation.hpp"

namespace quarn {

OnboardingController::OnboardingController(std::unique_ptr<OnboardingModel> model, const ReduceMotion* reduceMotion,
                                           QObject* parent)
    : QObject(parent), model_(std::move(model)), reduceMotion_(reduceMotion) {}

OnboardingController::~OnboardingController() = default;

bool OnboardingController::shouldPresentAtLaunch(const Defaults& settings) {
    if (std::getenv("QUARN_ONBOARDING")) return true;
    if (std::getenv("QUARN_SELFTEST") || std::getenv("QUARN_SHOWCASE")) return false;
    return settings.boolean(AppSettings::kOnboardingCompleted) != true;
}

void OnboardingController::show() {
    if (!window_) {
        window_ = WindowPresentation::makeKeptWindow(kWindowSize, QString::fromLatin1(kTitle));
        window_->setFixedSize(kWindowSize);
        view_ = new OnboardingView(*model_, reduceMotion_);
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Adding the view to the layout makes it a child of the window, which then owns it; view_
        // only points to it.
        layout->addWidget(view_);
    } else {
        model_->refresh();
    }
    model_->offerRetryAfterFailure();
    if (const QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen()) {
        // The frame's geometry includes the title bar and borders, and move() places the frame's
        // corner, so the whole window is centred in the area left free by panels.
        QRect frame = window_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
    WindowPresentation::bringToFront(*window_);
    view_->setFocus();
}

}  // namespace quarn
