// PreviewPanelController: the preview window beside the search panel, which
// shows the selected result in more depth (PreviewContent) and follows the
// selection. It takes no input: the window never takes the keyboard and lets
// the pointer through.
//
// Invariants:
//   1. There is no window before the first update() that shows a result; the
//      window and its content are then made once and reused (hidden, never
//      closed).
//   2. update() for the file on display while the window is visible only
//      repositions: the content is not rebuilt and the height not recomputed.
//      Any other shown result rebuilds the content, resizes, repositions and
//      shows the window.
//   3. While the window is hidden, current() is none; the next show rebuilds
//      even for the file shown before.
//   4. On X11 the window is shown on every desktop, off the taskbar and the
//      pager; with a compositor that offers it, the glass is blurred behind.
//   5. The frame follows PreviewGeometry: kGap beside the search panel on the
//      right (the left when the right would pass the edge of the screen under
//      the pointer), tops level, PreviewGeometry::height() high after the
//      content's fitting height and the main screen (the focused window's
//      screen, else the primary one).
//
// Thread safety: main thread only.
#pragma once

#include <QObject>
#include <QRectF>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "QuarnApp/PreviewPanel/PreviewGeometry.hpp"
#include "QuarnKit/Search/SearchResult.hpp"

class QWidget;

namespace quarn {

class PreviewContent;
class ThumbnailCache;

class PreviewPanelController : public QObject {
    Q_OBJECT

public:
    static constexpr qreal width = PreviewGeometry::kWidth;

    // The screens the geometry is measured against; each left empty asks Qt.
    struct Screens {
        // The available area of the screen under the pointer, else of the
        // main screen; none without screens.
        std::function<std::optional<QRectF>()> pointerScreenArea;
        // The available height of the main screen; none without one.
        std::function<std::optional<qreal>()> mainScreenHeight;
    };

    explicit PreviewPanelController(QObject* parent = nullptr);
    // Requires: `cache` outlives the controller.
    PreviewPanelController(ThumbnailCache& cache, Screens screens, QObject* parent = nullptr);
    ~PreviewPanelController() override;

    // Shows `result` beside `besides`, the search panel's frame in screen
    // coordinates, refreshes it, or hides the preview when `visible` is false
    // or there is no result (invariants 2, 3).
    void update(const std::optional<SearchResult>& result, const QRectF& besides, bool visible);
    // Hides the window, if there is one, and clears current().
    void hide();

    // The result on display; none while hidden.
    [[nodiscard]] const std::optional<SearchResult>& current() const noexcept { return current_; }
    // The file id of current().
    [[nodiscard]] std::optional<std::int64_t> currentFileID() const;
    // The window's frame; none before the window was first made.
    [[nodiscard]] std::optional<QRectF> frame() const;
    // Whether the window exists and is shown.
    [[nodiscard]] bool isVisible() const;

    // Whether a compositor blends the windows, so that the glass may be
    // translucent. Default: false (an opaque plate, and the window itself cut
    // round, so that no corner shows black). Asks the window manager whether
    // it blurs, so call it at each show; the answer holds until the next call.
    void setCompositing(bool compositing);

    // The window and its content; null before the first show.
    [[nodiscard]] QWidget* panel() const noexcept { return panel_.get(); }
    [[nodiscard]] PreviewContent* content() const noexcept { return content_; }
    // How often the content was built for a result.
    [[nodiscard]] int rebuilds() const noexcept { return rebuilds_; }

private:
    void makePanel(const SearchResult& result);
    void reposition(const QRectF& besides);
    void resizeToFitContent();
    void applyShape();

    ThumbnailCache& cache_;
    Screens screens_;
    std::unique_ptr<QWidget> panel_;
    PreviewContent* content_ = nullptr;  // child of panel_
    std::optional<SearchResult> current_;
    bool compositing_ = false;
    bool blurred_ = false;  // compositing, and the window manager offers a blur
    int rebuilds_ = 0;
};

}  // namespace quarn
