// FolderRow: one offered folder on the folder page, 52 high: the check mark
// (a ring when not chosen; a filled disc with a tick when chosen), the
// folder's icon at 26, its name and its path with the home folder as "~"
// (cut in the middle when long), the access badge, and for a custom folder a
// remove button. A click anywhere else on the row toggles it; the fill, the
// border and the check mark fade over 0.14 s, ease out.
//
//   access    badge
//   unknown   none
//   checking  a small spinner and "Asking the system…"
//   granted   "Allowed" with a check, green
//   denied    "Blocked by the system" with a triangle, orange
//
// The chosen state is exposed to accessibility as "selected".
//
// Thread safety: main thread only.
#pragma once

#include <QIcon>
#include <QWidget>
#include <functional>

#include "QuarnApp/Onboarding/OnboardingModel.hpp"
#include "QuarnApp/Style/AnimatedValue.hpp"

class QAbstractButton;
class QHBoxLayout;

namespace quarn {

class Animator;
class ReduceMotion;

class FolderRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 52;

    // `remove` is given only for a custom folder. `reduceMotion` may be null.
    FolderRow(FolderChoice folder, std::function<void()> toggle, std::function<void()> remove,
              const ReduceMotion* reduceMotion = nullptr, QWidget* parent = nullptr);

    [[nodiscard]] const FolderChoice& folder() const { return folder_; }
    // Shows `folder`'s state; a change of selection fades.
    void setFolder(const FolderChoice& folder);

    // The badge's text for `access`; empty for unknown.
    [[nodiscard]] static QString badgeText(FolderChoice::Access access);
    // The path as shown: under the home folder, starting with "~".
    [[nodiscard]] static QString displayPath(const std::filesystem::path& path);

    [[nodiscard]] QAbstractButton* removeButton() const { return removeButton_; }
    [[nodiscard]] QWidget* badge() const { return badge_; }
    // How chosen the row is drawn now: 0 not, 1 chosen.
    [[nodiscard]] double drawnSelection() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void rebuildBadge();

    FolderChoice folder_;
    const std::function<void()> toggle_;
    const ReduceMotion* reduceMotion_;
    Animator* animator_;
    AnimatedValue selection_;
    QIcon icon_;
    QHBoxLayout* row_;
    QWidget* texts_;
    QWidget* badge_ = nullptr;
    QAbstractButton* removeButton_ = nullptr;
};

}  // namespace quarn
