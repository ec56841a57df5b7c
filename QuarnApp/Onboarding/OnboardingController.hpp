// OnboardingController: the first-run window's controller. The shell makes
// one, with its model and no window, and shows it on every request.
//
// Thread safety: main thread only; shouldPresentAtLaunch() from any thread.
#pragma once

#include <QObject>
#include <QWidget>
#include <memory>

#include "Platform/Defaults/Defaults.hpp"
#include "QuarnApp/Onboarding/OnboardingModel.hpp"

namespace quarn {

class OnboardingController : public QObject {
    Q_OBJECT
public:
    static constexpr QSize kWindowSize{780, 660};
    static constexpr const char* kTitle = "Welcome to Quarn";

    explicit OnboardingController(std::unique_ptr<OnboardingModel> model, QObject* parent = nullptr);
    ~OnboardingController() override;

    // Whether the first-run window opens at launch: true when QUARN_ONBOARDING
    // is in the environment; otherwise false when QUARN_SELFTEST or
    // QUARN_SHOWCASE is; otherwise true exactly when "Onboarding.completed" in
    // `settings` is not true.
    [[nodiscard]] static bool shouldPresentAtLaunch(const Defaults& settings);

    // Makes the window on first use, centres it and brings it to the front.
    void show();

    [[nodiscard]] OnboardingModel& model() const { return *model_; }
    // Null until first shown.
    [[nodiscard]] QWidget* window() const { return window_.get(); }

private:
    const std::unique_ptr<OnboardingModel> model_;
    std::unique_ptr<QWidget> window_;
};

}  // namespace quarn
