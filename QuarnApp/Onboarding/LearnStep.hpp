// LearnStep: the last page of the first-run window, which teaches the search
// panel while setup runs.
//
// From the top: the demo stage (34 from the sides, 22 from the top); 16
// under it the lesson buttons, one per lesson (the current one an accent
// capsule with white semibold text; the row eases out over 0.18 s when the
// lesson changes); 10 under them the lesson's explanation (12, secondary,
// centred lines at most 520 wide, never truncated, cross-fading when the
// lesson changes); then, from the bottom up, 10 from the bottom the setup
// progress strip and 10 above it the shortcut row (54 high): "Open search
// with", the hint or the conflict warning in orange (naming a default that
// is taken here), "Use Default" while the shortcut is not a default that
// works, and the recorder.
//
// The page owns its DemoDirector, created with it. Its demo task runs
// DemoDirector::run() while the page is on screen: it starts when the page is
// shown, restarts at every change of the director's restartToken, and is
// cancelled when the page is hidden (also with its window) or destroyed. A
// hidden page runs no demo; shown again it restarts at the director's index.
//
// Thread safety: main thread only.
#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <stop_token>

#include "Platform/ReduceMotion/ReduceMotion.hpp"
#include "QuarnApp/HotKey/ShortcutSettings.hpp"
#include "QuarnApp/Onboarding/Demo/DemoDirector.hpp"
#include "QuarnApp/Onboarding/OnboardingModel.hpp"

class QLabel;
class QAbstractButton;

namespace quarn {

class QuietButton;
class SearchDemoStage;
class SetupProgressStrip;

class LearnStep : public QWidget {
    Q_OBJECT

public:
    // Requires: `model`, `shortcuts` and `reduceMotion` (null: motion
    // allowed) outlive the page. `demo` are the director's collaborators
    // (defaults: the real clock, sleep and random source).
    LearnStep(OnboardingModel& model, ShortcutSettings& shortcuts, const ReduceMotion* reduceMotion,
              QWidget* parent = nullptr, DemoDirector::Collaborators demo = {});
    ~LearnStep() override;

    [[nodiscard]] DemoDirector& director() { return *director_; }

    // What a press of lesson button `lesson` does: jump there (restarting it
    // when it is the current one); nothing outside the table.
    void chooseLesson(qint64 lesson);

    // Whether the page's demo task is live (started and not cancelled).
    [[nodiscard]] bool runsDemo() const { return demoStop_.has_value(); }

    // The parts, for the first-run window's tests and its renderer.
    [[nodiscard]] SearchDemoStage& stage() const { return *stage_; }
    [[nodiscard]] QWidget& lessonPicker() const;
    [[nodiscard]] QAbstractButton& lessonButton(int lesson) const;
    [[nodiscard]] QWidget& explanation() const;
    // The explanation's text now.
    [[nodiscard]] QString explanationText() const;
    [[nodiscard]] QWidget& shortcutRow() const;
    [[nodiscard]] const QLabel& shortcutHint() const { return *hint_; }
    // "Use Default": shown while the shortcut is not a default that works.
    [[nodiscard]] QAbstractButton& useDefaultButton() const;
    [[nodiscard]] SetupProgressStrip& strip() const { return *strip_; }

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class LessonPicker;
    class LessonButton;
    class Explanation;
    class ShortcutRow;

    void startDemo();
    void stopDemo();
    void layOut();
    void followShortcut();
    // Whether the image model is on this computer decides what the lesson
    // "Find photos" says: read at every lesson, stage change and showing.
    void followImageModel();

    OnboardingModel& model_;
    ShortcutSettings& shortcuts_;
    DemoDirector* director_;
    SearchDemoStage* stage_;
    LessonPicker* lessonPicker_;
    Explanation* explanation_;
    ShortcutRow* shortcutRow_;
    QLabel* hint_;
    QuietButton* useDefault_;
    SetupProgressStrip* strip_;
    std::optional<std::stop_source> demoStop_;  // the live demo task's
};

}  // namespace quarn
