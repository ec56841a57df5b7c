// OverlayController: owns the floating search panel. It makes the panel on
// first use, places it on the screen under the pointer, shows and hides it,
// handles the panel's keys, grows the panel downwards with its content, keeps
// the preview beside it in step with the selection, and renders the panel
// into a PNG image.
//
// The preview follows the model: every change of its selection or results,
// merged with those that come in the same turn of the event loop, updates
// the preview on the next turn (with the current result beside the panel
// while the panel is visible, else hides it), and so does every resize. The
// update waits for the panel's pending repaint, so that new rows are painted
// before the preview is rebuilt beside them.
//
// Showing warms the shared embedder, refreshes the model's index state,
// places the panel (centred, its top a fifth of the way down the visible
// screen), gives it the keyboard and installs the key monitor: an
// application event filter that, while the panel is visible, takes the keys
// of the key table (OverlayKeys; Ctrl+, asks for the settings window, see
// settingsRequested()) and sends Ctrl+A, C, X, V, Z and Ctrl+Shift+Z
// to the focused field. Every other key is passed on, Ctrl+Q included.
//
// Dismissal (hide(), toggle() on a visible panel, Esc, Return and Ctrl+Return
// on a result, a click on a row, and another window taking the keyboard):
//   1. the key monitor is removed;
//   2. the preview is hidden;
//   3. the panel is hidden;
//   4. the model is reset.
// Another window taking the keyboard within 0.25 s of a show is ignored
// (`isPresenting`), so that the show itself cannot close the panel.
//
// Geometry is in Qt's global coordinates: logical pixels, origin at the top
// left, y pointing down (see OverlayGeometry).
//
// Thread safety: main thread only. Requires: the model outlives the controller.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;
class QLineEdit;
class QScreen;

namespace quarn {

class OverlayPanel;
class PreviewPanelController;
class SearchModel;
class SearchView;
class Workspace;

class OverlayController : public QObject {
    Q_OBJECT

public:
    // What the controller is built from; each member left empty takes the
    // application's own.
    struct Dependencies {
        // Reveals files for Ctrl+Return. Default: the desktop's workspace.
        std::shared_ptr<Workspace> workspace;
        // The pointer in global logical pixels. Default: QCursor::pos().
        std::function<QPointF()> pointer;
        // Runs `done` once the 0.25 s after a show have passed. Default: a
        // single-shot timer on the main thread.
        std::function<void(std::function<void()> done)> afterPresenting;
        // Whether a compositor blends windows, asked at each show. Default:
        // the X11 compositing-manager selection has an owner.
        std::function<bool()> compositing;
        // Warms the shared embedder at each show. Default: SharedEmbedder::warm.
        std::function<void()> warmEmbedder;
    };

    // How long after a show the panel ignores losing the keyboard.
    static constexpr int presentingMs = 250;

    explicit OverlayController(SearchModel& model, Dependencies dependencies = {}, QObject* parent = nullptr);
    ~OverlayController() override;

    // Shows (or re-places) the panel and gives it the keyboard; `eventTime`
    // is the window system's time of the key press that asked for it (0 when
    // unknown), so that focus-stealing prevention lets the panel have it.
    void show(std::uint32_t eventTime = 0);
    // The dismissal steps.
    void hide();
    // show() when there is no panel or it is hidden, else the dismissal steps.
    void toggle(std::uint32_t eventTime = 0);
    // The index changed: a visible panel runs its query again
    // (SearchModel::searchAgain), so that it shows what the index holds now.
    void indexDidChange();

    // The panel over its backdrop: an image (w + 80) × (h + 80) logical
    // pixels for a panel of w × h, at the panel's device pixel ratio, with a
    // 55-degree gradient from (0.1, 0.11, 0.15) at the bottom left to
    // (0.2, 0.16, 0.24) at the top right and the panel at (40, 40). A null
    // image when there is no panel.
    [[nodiscard]] QImage renderImage() const;
    // Writes renderImage() as PNG to `path`, replacing it whole. Silent: with
    // no panel, or when the file cannot be written, nothing is written and
    // nothing else changes.
    void renderToPNG(const QString& path) const;

    // ---- For the shell, the self-check and the showcase ----------------------
    // The panel; null until the first show.
    [[nodiscard]] OverlayPanel* panel() const noexcept { return panel_.get(); }
    // The search view inside the panel; null until the first show.
    [[nodiscard]] SearchView* view() const noexcept { return view_; }
    // The panel's frame as placed, fractional height kept (the window is this
    // rounded up to whole pixels), in global coordinates with y pointing
    // down; the zero rectangle when there is no panel.
    [[nodiscard]] QRectF panelFrame() const;
    // The panel's screen y of its top edge, set at each show.
    [[nodiscard]] qreal anchorTop() const noexcept { return anchorTop_; }
    // The preview's frame; none before the preview was first shown.
    [[nodiscard]] std::optional<QRectF> previewFrame() const;
    // The preview exists and is visible.
    [[nodiscard]] bool previewVisible() const;
    // The file id of the result the preview holds; none when it holds none.
    [[nodiscard]] std::optional<std::int64_t> previewedFileID() const;
    [[nodiscard]] PreviewPanelController& preview() const noexcept { return *preview_; }
    // The focused field's editor while the panel has it, else null.
    [[nodiscard]] QLineEdit* fieldEditor() const;
    // The panel exists and is visible.
    [[nodiscard]] bool isVisible() const;
    // True from a show until 0.25 s later.
    [[nodiscard]] bool isPresenting() const noexcept { return isPresenting_; }
    // Whether the key monitor is installed.
    [[nodiscard]] bool monitoring() const noexcept { return monitoring_; }

    // The resize rule, as the view's height reports run it. The cap comes
    // from the screen the panel was placed on at its show.
    void resizeTo(qreal requestedHeight);

signals:
    // Ctrl+, was pressed in the panel, which has been dismissed: the settings
    // window is asked for (the shell shows it).
    void settingsRequested();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void makePanel();
    void place();
    void dismiss();
    void resignedKey();
    void applyFrame();
    // Handles a key press or shortcut override; true when it takes the key.
    bool handleKey(QKeyEvent& event);
    void schedulePreviewSync();
    void syncPreview();

    SearchModel& model_;
    Dependencies dependencies_;
    std::unique_ptr<PreviewPanelController> preview_;
    std::unique_ptr<OverlayPanel> panel_;
    SearchView* view_ = nullptr;  // owned by the panel
    bool monitoring_ = false;
    QPointer<QScreen> screen_;  // where the panel was placed; null without a screen
    qreal anchorTop_ = 0;
    QRectF frame_;
    bool isPresenting_ = false;
    bool previewSyncQueued_ = false;
};

}  // namespace quarn
