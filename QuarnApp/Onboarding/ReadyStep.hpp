// ReadyStep: the third page of the setup window, just before setup starts:
// what setup needs (the two models, each "already downloaded" or its size),
// the switch for image descriptions, how the download keeps files private,
// and what happens after setup.
//
// The header and the privacy note follow the bytes left to download, which
// the switch changes. Whether each model is on disk is asked again whenever
// the page is shown and whenever the switch changes.
//
// Thread safety: main thread only; folderSentence() is pure.
#pragma once

#include <QStringList>
#include <QWidget>
#include <optional>
#include <string>

#include "QuarnApp/Onboarding/OnboardingModel.hpp"

namespace quarn {

class ReduceMotion;
class StepHeader;
class Switch;
class WrappingText;

class ReadyStep : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 46;

    // "<names> are read once, in the background. Expect a few minutes.",
    // the names joined as "A", "A and B", "A, B and C"; "Your folders are"
    // for none.
    [[nodiscard]] static QString folderSentence(const QStringList& names);

    // `reduceMotion` may be null and must outlive the page.
    ReadyStep(OnboardingModel& model, const ReduceMotion* reduceMotion = nullptr, QWidget* parent = nullptr);

    [[nodiscard]] StepHeader* header() const { return header_; }
    [[nodiscard]] WrappingText* privacyNote() const { return note_; }
    [[nodiscard]] Switch* describeSwitch() const { return switch_; }
    // The size capsule's text of the embedder's card (0) and the captioner's (1).
    [[nodiscard]] QString capsuleText(int card) const;
    [[nodiscard]] WrappingText* folderLine() const { return folderLine_; }

    // Reads the cache and the choices again.
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // One model's card; with `toggle` it ends in the switch, without one in
    // "Recommended".
    QWidget* modelRow(const BundledModel& model, Switch* toggle);
    QWidget* whatHappensNext();
    QWidget* next(const std::string& symbol, WrappingText* text);

    OnboardingModel& model_;
    StepHeader* header_;
    WrappingText* note_;
    Switch* switch_;
    std::array<WrappingText*, 2> capsules_{};
    WrappingText* folderLine_ = nullptr;
};

}  // namespace quarn
