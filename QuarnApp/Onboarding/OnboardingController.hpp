// OnboardingController: the setup window's controller. The shell makes one,
// with its model and no window, keeps it for the process and shows it on
// every request.
//
// The window is made on the first show(): 780 × 660, fixed, titled "Welcome
// to Quarn", with only a close button and the desktop's own frame, holding an
// OnboardingView. Closing it only hides it; the model, a running access check
// and a running setup go on, and the next show() shows the same state, except
// that the image-description setting and the folders the index records are
// read again (unless setup runs), and that after a setup that failed or left
// a model it needs missing it returns to the Ready step so that setup can
// run again.
//
// Thread safety: main thread only; shouldPresentAtLaunch() from any thread.
#pragma once

#include <QObject>
#include <QWidget>
#include <memory>

#include "Platform/Defaults/Defaults.hpp"
#include "QuarnApp/Onboarding/OnboardingModel.hpp"

namespace quarn {

class OnboardingView;
class ReduceMotion;

class OnboardingController : public QObject {
    Q_OBJECT
public:
    static constexpr QSize kWindowSize{780, 660};
    static constexpr const char* kTitle = "Welcome to Quarn";

    // `reduceMotion` may be null (motion allowed) and must outlive the controller.
    explicit OnboardingController(std::unique_ptr<OnboardingModel> model, const ReduceMotion* reduceMotion = nullptr,
                                  QObject* parent = nullptr);
    ~OnboardingController() override;

    // Whether the first-run window opens at launch: true when QUARN_ONBOARDING
    // is in the environment; otherwise false when QUARN_SELFTEST or
    // QUARN_SHOWCASE is; otherwise true exactly when "Onboarding.completed" in
    // `settings` is not true. Presence counts, an empty value too.
    [[nodiscard]] static bool shouldPresentAtLaunch(const Defaults& settings);

    // Makes the window on first use; then, every time, centres it on its
    // screen, shows it, raises it and asks for the focus (Wayland places
    // windows itself, and a window manager may refuse the focus).
    void show();

    [[nodiscard]] OnboardingModel& model() const { return *model_; }
    // Null until first shown.
    [[nodiscard]] QWidget* window() const { return window_.get(); }
    [[nodiscard]] OnboardingView* view() const { return view_; }

private:
    const std::unique_ptr<OnboardingModel> model_;
    const ReduceMotion* reduceMotion_;
    std::unique_ptr<QWidget> window_;
    OnboardingView* view_ = nullptr;
};

}  // namespace quarn
