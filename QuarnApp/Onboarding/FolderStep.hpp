// FolderStep: the second page of the setup window, where the user decides
// which folders the index reads: the header, the list of offered folders
// (59 n − 3 high for n rows, at most 290, then it scrolls; 0 when empty),
// "Add another folder…", the banner while some chosen folders are blocked,
// and a footnote at the bottom.
//
// The banner's "Show in File Manager" shows each blocked folder selected in
// the file manager, where its permissions are; "Continue without them" goes
// on without them.
//
// Thread safety: main thread only.
#pragma once

#include <QWidget>
#include <vector>

#include "QuarnApp/Onboarding/OnboardingModel.hpp"

class QScrollArea;
class QVBoxLayout;

namespace quarn {

class FolderRow;
class QuietButton;
class ReduceMotion;
class StepHeader;

class FolderStep : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 46;
    // Five rows fit; from six on, the list scrolls.
    static constexpr int kListCap = 59 * 5 - 3;

    // The list's height for `rows` rows.
    [[nodiscard]] static int listHeight(int rows);

    // `reduceMotion` may be null and must outlive the page.
    FolderStep(OnboardingModel& model, const ReduceMotion* reduceMotion = nullptr, QWidget* parent = nullptr);

    [[nodiscard]] StepHeader* header() const { return header_; }
    [[nodiscard]] QScrollArea* list() const { return list_; }
    [[nodiscard]] const std::vector<FolderRow*>& rows() const { return rows_; }
    [[nodiscard]] QuietButton* addButton() const { return add_; }
    // The banner; null while there is no access problem.
    [[nodiscard]] QWidget* banner() const { return banner_; }
    [[nodiscard]] QWidget* footnote() const { return footnote_; }

    // The banner for the problem text `problem`.
    [[nodiscard]] QWidget* accessBanner(const QString& problem);

private:
    void syncRows();
    void syncBanner();

    OnboardingModel& model_;
    const ReduceMotion* reduceMotion_;
    QVBoxLayout* column_;
    StepHeader* header_;
    QScrollArea* list_;
    QVBoxLayout* listColumn_;
    std::vector<FolderRow*> rows_;
    QuietButton* add_;
    QWidget* bannerSlot_;  // holds the banner; hidden while there is none
    QWidget* banner_ = nullptr;
    QWidget* footnote_;
};

}  // namespace quarn
