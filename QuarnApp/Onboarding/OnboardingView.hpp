// OnboardingView: the setup window's content, 780 × 660: the step's page over
// the window background and a wash of the highlight colour from the top left,
// then the footer: the step dots, Back while the model can go back, and the
// primary button of the step.
//
//   step     primary button                                  disabled when
//   welcome  "Get Started"        → folders                   never
//   folders  "Continue" ("Asking the system…" while checking)
//            → the access check                              nothing selected, or checking
//   ready    "Start Setup"        → setup                     never
//   learn    "Start Searching"    → OnboardingModel::startSearching()   never
//
// Return and Enter press the primary button while it is enabled (a control
// that takes those keys itself, such as the hot-key recorder while it
// records, keeps them). A page change cross-fades with a spring (0.32 s,
// damping 1); the dots move with a spring (0.32 s, damping 0.8). A drag on
// the background moves the window: a press arms the move, and the window
// manager takes it over once the pointer has travelled the desktop's drag
// distance with the button held; a press and release short of that is a
// click, and reaches what lies under it.
//
// Thread safety: main thread only.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <array>
#include <optional>

class QStackedLayout;

#include "QuarnApp/Onboarding/OnboardingModel.hpp"
#include "QuarnApp/Style/AnimatedValue.hpp"

namespace quarn {

class Animator;
class PrimaryButton;
class QuietButton;
class ReduceMotion;

class OnboardingView : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kSize{780, 660};
    static constexpr int kFooterHeight = 74;
    static constexpr int kFooterSide = 34;

    // `reduceMotion` may be null (motion allowed) and must outlive the view.
    OnboardingView(OnboardingModel& model, const ReduceMotion* reduceMotion, QWidget* parent = nullptr);
    ~OnboardingView() override;

    [[nodiscard]] OnboardingModel& model() const { return model_; }
    [[nodiscard]] PrimaryButton* primaryButton() const { return primary_; }
    [[nodiscard]] QuietButton* backButton() const { return back_; }
    [[nodiscard]] QWidget* footer() const { return footer_; }
    [[nodiscard]] QWidget* dots() const { return dots_; }
    [[nodiscard]] QWidget* page(OnboardingModel::Step step) const;
    [[nodiscard]] QWidget* currentPage() const { return page(model_.step()); }
    // Whether a page change is still fading in.
    [[nodiscard]] bool isChangingPage() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void showStep(OnboardingModel::Step step);
    void refreshButtons();
    void pressPrimary();
    void makeGround();

    OnboardingModel& model_;
    const ReduceMotion* reduceMotion_;
    QStackedLayout* pages_;
    std::array<QWidget*, OnboardingModel::kStepCount> pageWidgets_{};
    QWidget* fade_;  // the page before, fading out over the new one
    QWidget* footer_;
    QWidget* dots_;
    QuietButton* back_;
    PrimaryButton* primary_;
    // The window background and the wash over it, drawn once per size, pixel
    // ratio and palette: the pages repaint over it at every frame.
    QPixmap ground_;
    qint64 groundPalette_ = 0;
    // Where the left button went down on the background, until it is
    // released or the move is handed to the window manager.
    std::optional<QPointF> movePress_;
};

}  // namespace quarn
