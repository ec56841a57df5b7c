// SettingsView: the settings window's content, 700 × 480: a sidebar 196 wide
// (the application's mark and version, one button per tab, "Setup
// Assistant…"), a one-pixel divider, and the detail pane: the selected tab's
// caption in 20 semibold 34 from the top, then the tab, padded 28 left, right
// and at the bottom (so the tab is 447 wide from x 225), its cards 10 apart.
// General and Privacy are worded to be seen whole with DejaVu Sans, Debian's
// default font, General also with Reset beside a shortcut of four keys; a tab
// taller than the pane scrolls.
//
// The view keeps no state: it shows the model and the shortcut settings.
// Pressing a tab button switches with a 0.14 s ease-out (the fills and the
// pane change together); a tab set on the model from outside, and every
// switch while motion is reduced, happens at once. The shown tab is rebuilt
// when a property it reads changes (on the next turn of the event loop, so
// that the control that caused it finishes its own signal first); the
// focused control keeps the focus, and the pane its scroll position, across
// the rebuild. Another tab starts at the top.
//
// The builders below make one part of a tab each; their implementation is
// split over SettingsView*.cpp, one file per tab.
//
// Thread safety: main thread only.
#pragma once

#include <QLocale>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "QuarnApp/SettingsWindow/SettingsModel.hpp"

class QScrollArea;

namespace quarn {

class ShortcutSettings;
class WrappingText;

class SettingsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSidebarWidth = 196;
    static constexpr int kPanePadding = 28;
    static constexpr int kTitleTop = 34;
    static constexpr int kTabSpacing = 10;
    static constexpr int kTabSwitchMilliseconds = 140;
    // The folder list: rows of 47 with their dividers, at most five shown.
    static constexpr int kFolderRowPitch = 47;
    static constexpr int kFolderListMaxHeight = 235;
    static constexpr int kFolderRowHeight = 46;
    static constexpr int kFolderDividerIndent = 40;

    // Both must outlive the view.
    SettingsView(SettingsModel& model, ShortcutSettings& shortcuts, QWidget* parent = nullptr);
    ~SettingsView() override;

    [[nodiscard]] SettingsModel& model() const { return model_; }
    // The widget of the shown tab.
    [[nodiscard]] QWidget* tabView() const { return tabView_; }
    // Rebuilds the shown tab now, instead of on the next turn of the event loop.
    void rebuild();
    // Whether a tab switch is being animated.
    [[nodiscard]] bool switching() const { return tabSwitch_.state() == QAbstractAnimation::Running; }

    // A setting row: the title (12.5 medium) over the detail (11, secondary,
    // wrapped), 40 or more apart from the control, which sits at the top.
    // `control` may be null; the row takes it.
    [[nodiscard]] static QWidget* row(const QString& title, const QString& detail, QWidget* control);

    [[nodiscard]] QWidget* generalTab();
    [[nodiscard]] QWidget* foldersTab();
    [[nodiscard]] QWidget* folderRow(const std::filesystem::path& folder);
    [[nodiscard]] QWidget* imagesTab();
    [[nodiscard]] QWidget* captionProgress();
    [[nodiscard]] QWidget* privacyTab();
    [[nodiscard]] static QWidget* promise(const std::string& symbol, const QString& title, const QString& detail);

    // Texts of the tabs, exposed for their tests.
    // "<captioned> of <images> images described", or "<images> images
    // described" when done, numbers grouped in `locale`.
    [[nodiscard]] static QString progressText(std::int64_t images, std::int64_t captioned, const QLocale& locale);
    // The version under the name: the application's version, or "dev".
    [[nodiscard]] static QString shortVersion();
    // The note on the missing captioning model: its size, and that the setup
    // assistant fetches it.
    [[nodiscard]] static QString downloadNote();

signals:
    // The shown tab was rebuilt.
    void rebuilt();

private:
    class TabButton;

    [[nodiscard]] QWidget* makeSidebar();
    [[nodiscard]] QWidget* makePane();
    [[nodiscard]] QWidget* buildTab(SettingsModel::Tab tab);
    void pressTab(SettingsModel::Tab tab);
    void showTab(SettingsModel::Tab tab);
    void scheduleRebuild(std::initializer_list<SettingsModel::Tab> readers);
    void watchModel();
    // Keeps the tab 447 wide whether or not the pane's scroll bar shows.
    void fitPageToScrollBar();
    void paintEvent(QPaintEvent* event) override;

    // The tabs' parts (in their tab's file).
    [[nodiscard]] QWidget* shortcutCard();
    [[nodiscard]] QWidget* loginCard();
    [[nodiscard]] QWidget* editorCard();
    [[nodiscard]] QWidget* figuresCard();
    [[nodiscard]] QWidget* folderList();
    [[nodiscard]] QWidget* watchingCard();

    SettingsModel& model_;
    ShortcutSettings& shortcuts_;
    std::vector<TabButton*> tabButtons_;
    WrappingText* title_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QPointer<QWidget> tabView_;
    std::optional<SettingsModel::Tab> builtTab_;  // the tab tabView_ shows
    bool rebuildPending_ = false;
    bool animateNextSwitch_ = false;
    QVariantAnimation tabSwitch_;
};

}  // namespace quarn
