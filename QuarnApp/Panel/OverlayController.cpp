/*
 * Runs the search panel's life: show() builds it once, places it and starts watching keys, and
 * dismiss() undoes this and resets the model. Keys reach handleKey() through an application event
 * filter, which acts on the model or dismisses the panel. Height reports from the view come back
 * through resizeTo(), which keeps the top edge fixed. Model changes and resizes go through one
 * queued event to syncPreview(). The fractional frame_ is the source for the window's geometry and
 * for the preview's place.
 */
#include "QuarnApp/Panel/OverlayController.hpp"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QSaveFile>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cmath>

#include "Platform/WindowSystem/FloatingWindow.hpp"
#include "Platform/Workspace/Workspace.hpp"
#include "QuarnApp/Panel/OverlayGeometry.hpp"
#include "QuarnApp/Panel/OverlayKeys.hpp"
#include "QuarnApp/Panel/OverlayPanel.hpp"
#include "QuarnApp/Panel/SearchView.hpp"
#include "QuarnApp/PreviewPanel/PreviewPanelController.hpp"
#include "QuarnApp/SearchModel.hpp"
#include "QuarnML/SharedEmbedder.hpp"

namespace quarn {

namespace {

// The preview's update, posted behind the repaints that are pending.
const QEvent::Type kPreviewSync = static_cast<QEvent::Type>(QEvent::registerEventType());

const QColor kBackdropBottomLeft = QColor::fromRgbF(0.1f, 0.11f, 0.15f);
const QColor kBackdropTopRight = QColor::fromRgbF(0.2f, 0.16f, 0.24f);

void applyEdit(OverlayKeys::Edit edit, QLineEdit& field) {
    switch (edit) {
        case OverlayKeys::Edit::selectAll: field.selectAll(); break;
        case OverlayKeys::Edit::copy: field.copy(); break;
        case OverlayKeys::Edit::cut: field.cut(); break;
        case OverlayKeys::Edit::paste: field.paste(); break;
        case OverlayKeys::Edit::undo: field.undo(); break;
        case OverlayKeys::Edit::redo: field.redo(); break;
    }
}

// Fills only the members the caller left empty. The context is the controller, still being built
// here, so it is merely captured; as the timer's context it also drops the callback once the
// controller is gone.
OverlayController::Dependencies withDefaults(OverlayController::Dependencies d, QObject* context) {
    if (!d.workspace) d.workspace = makeDesktopWorkspace();
    if (!d.pointer) d.pointer = [] { return QPointF(QCursor::pos()); };
    if (!d.afterPresenting) {
        d.afterPresenting = [context](std::function<void()> done) {
            QTimer::singleShot(OverlayController::presentingMs, context, std::move(done));
        };
    }
    if (!d.compositing) d.compositing = [] { return FloatingWindow::compositorRunning(); };
    if (!d.warmEmbedder) d.warmEmbedder = [] { SharedEmbedder::warm(); };
    return d;
}

}  // namespace

OverlayController::OverlayController(SearchModel& model, Dependencies dependencies, QObject* parent)
    : QObject(parent), model_(model), dependencies_(withDefaults(std::move(dependencies), this)),
      preview_(std::make_unique<PreviewPanelController>()) {
    connect(&model_, &SearchModel::selectionChanged, this, &OverlayController::schedulePreviewSync);
    connect(&model_, &SearchModel::resultsChanged, this, &OverlayController::schedulePreviewSync);
}

// Leaves the model alone: unlike dismiss(), no reset happens here.
OverlayController::~OverlayController() {
    if (monitoring_) qApp->removeEventFilter(this);
    // The panel may lose the keyboard as it goes; nothing is left to dismiss.
    if (panel_) panel_->disconnect(this);
}

void OverlayController::makePanel() {
    panel_ = std::make_unique<OverlayPanel>();
    // The view's callbacks hold a guarded pointer, which turns null when the controller is
    // destroyed, so a late call does nothing.
    QPointer<OverlayController> self(this);
    view_ = new SearchView(
        model_, OverlayGeometry::panelWidth,
        [self] {
            if (self) self->dismiss();
        },
        [self](qreal height) {
            if (self) self->resizeTo(height);
        });
    panel_->setView(view_);
    // A starting frame at the origin; place() moves it but reuses its height. If place() finds no
    // placement, the panel stays with this frame.
    frame_ = QRectF(0, 0, OverlayGeometry::panelWidth, OverlayGeometry::minimumHeight);
    applyFrame();
    connect(panel_.get(), &OverlayPanel::deactivated, this, &OverlayController::resignedKey);
}

void OverlayController::show(std::uint32_t eventTime) {
    dependencies_.warmEmbedder();
    model_.refreshIndexState();
    if (!panel_) makePanel();
    // Set before the panel is placed and presented, so that a loss of the keyboard during
    // present() already falls within the grace period.
    isPresenting_ = true;
    place();
    // Asked once per show and handed to both windows, so that panel and preview agree on the
    // surface.
    const bool compositing = dependencies_.compositing();
    panel_->setCompositing(compositing);
    preview_->setCompositing(compositing);
    panel_->present(eventTime);
    // show() may run on a visible panel, which then is only placed and presented again; the flag
    // keeps the filter's installation and removal paired.
    if (!monitoring_) {
        qApp->installEventFilter(this);
        monitoring_ = true;
    }
    QPointer<OverlayController> self(this);
    dependencies_.afterPresenting([self] {
        if (self) self->isPresenting_ = false;
    });
}

void OverlayController::hide() { dismiss(); }

void OverlayController::indexDidChange() {
    // A hidden panel needs no new search; the next show() refreshes the index state itself.
    if (isVisible()) model_.searchAgain();
}

void OverlayController::toggle(std::uint32_t eventTime) {
    if (isVisible()) return dismiss();
    show(eventTime);
}

void OverlayController::place() {
    // The screen is remembered because resizeTo() takes its height cap from it, even if the
    // pointer has moved to another screen since.
    screen_ = OverlayGeometry::screenUnder(dependencies_.pointer());
    const auto visible = screen_ ? std::optional<QRectF>(screen_->availableGeometry()) : std::nullopt;
    const auto placement = OverlayGeometry::placement(visible, frame_.height());
    // Without a placement the earlier anchor and frame stay in force.
    if (!placement) return;
    anchorTop_ = placement->anchorTop;
    frame_ = placement->frame;
    applyFrame();
}

void OverlayController::resizeTo(qreal requestedHeight) {
    if (!panel_) return;
    const auto visibleHeight = screen_ ? std::optional<qreal>(screen_->availableGeometry().height()) : std::nullopt;
    const auto height = OverlayGeometry::resizedHeight(requestedHeight, frame_.height(), visibleHeight);
    // No height means there is nothing to change, so neither the window nor the preview is
    // touched.
    if (!height) return;
    // Built from anchorTop_, not from the old frame, so the top edge stays put and only the bottom
    // moves.
    frame_ = OverlayGeometry::frameBelow(frame_.x(), anchorTop_, *height);
    applyFrame();
    schedulePreviewSync();
}

void OverlayController::applyFrame() {
    // The position is rounded and the size rounded up, so fractional content is not cut: a y of
    // 215.6 becomes 216 and a height of 300.2 becomes 301.
    panel_->setGeometry(static_cast<int>(std::round(frame_.x())), static_cast<int>(std::round(frame_.y())),
                        static_cast<int>(std::ceil(frame_.width())), static_cast<int>(std::ceil(frame_.height())));
}

// Also runs with no panel or a hidden one. A preview update still queued at this point finds the
// panel hidden and hides the preview again, so it cannot bring it back.
void OverlayController::dismiss() {
    if (monitoring_) {
        qApp->removeEventFilter(this);
        monitoring_ = false;
    }
    preview_->hide();
    if (panel_) panel_->hide();
    model_.reset();
}

void OverlayController::resignedKey() {
    // Hiding the panel in dismiss() can itself take the keyboard away; this check keeps that from
    // starting a second dismissal.
    if (!isVisible()) return;
    // The preview never takes the keyboard. A platform that activates every
    // window it shows (the offscreen one does) gets the panel back instead.
    const QWidget* previewWindow = preview_->panel();
    if (previewWindow && QGuiApplication::focusWindow() == previewWindow->windowHandle()) {
        panel_->activateWindow();
        return;
    }
    if (isPresenting_) return;
    dismiss();
}

QRectF OverlayController::panelFrame() const { return panel_ ? frame_ : QRectF(); }

std::optional<QRectF> OverlayController::previewFrame() const { return preview_->frame(); }

bool OverlayController::previewVisible() const { return preview_->isVisible(); }

std::optional<std::int64_t> OverlayController::previewedFileID() const { return preview_->currentFileID(); }

QLineEdit* OverlayController::fieldEditor() const {
    // Asks the panel for its own focus widget, which it remembers even while another window is
    // active. Anything but a line edit gives null.
    return panel_ ? qobject_cast<QLineEdit*>(panel_->focusWidget()) : nullptr;
}

bool OverlayController::isVisible() const { return panel_ && panel_->isVisible(); }

bool OverlayController::eventFilter(QObject* watched, QEvent* event) {
    // Qt sends a ShortcutOverride before the KeyPress. Accepting it claims the key, so that it
    // arrives as a key press instead of triggering a shortcut.
    const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride;
    if (!key || !isVisible()) return QObject::eventFilter(watched, event);
    // Returning true stops the event here, so the focused widget does not handle the same key as
    // well.
    return handleKey(*static_cast<QKeyEvent*>(event)) || QObject::eventFilter(watched, event);
}

bool OverlayController::handleKey(QKeyEvent& event) {
    const bool pressed = event.type() == QEvent::KeyPress;
    // Editing keys are looked up before the panel's actions, so a key in both tables would edit.
    if (const auto edit = OverlayKeys::edit(event.key(), event.modifiers())) {
        auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        if (!field) field = fieldEditor();
        // With no field to edit, the key is passed on untouched.
        if (!field) return false;
        event.accept();
        // Only the press acts. Acting on the override too would run one keystroke twice, pasting
        // the text two times for example.
        if (pressed) applyEdit(*edit, *field);
        return true;
    }
    const OverlayKeys::Action action = OverlayKeys::action(event.key(), event.modifiers());
    if (action == OverlayKeys::Action::none) return false;
    event.accept();
    if (!pressed) return true;
    switch (action) {
        case OverlayKeys::Action::open:
            // With no current result the panel stays open, yet the key still counts as taken.
            if (!model_.current()) break;
            // Opening comes before dismiss(), which resets the model that holds the selection.
            model_.openSelected();
            dismiss();
            break;
        case OverlayKeys::Action::reveal:
            if (const auto current = model_.current()) {
                dependencies_.workspace->reveal(std::filesystem::path(current->path));
                dismiss();
            }
            break;
        case OverlayKeys::Action::complete: model_.acceptCompletion(); break;
        case OverlayKeys::Action::toggleCodeScope: model_.toggleCodeScope(); break;
        case OverlayKeys::Action::dismiss: dismiss(); break;
        case OverlayKeys::Action::down: model_.moveSelection(1); break;
        case OverlayKeys::Action::up: model_.moveSelection(-1); break;
        case OverlayKeys::Action::openSettings:
            // Dismissed first, so directly connected receivers of the signal find the panel
            // already hidden.
            dismiss();
            emit settingsRequested();
            break;
        case OverlayKeys::Action::none: break;
    }
    return true;
}

void OverlayController::schedulePreviewSync() {
    // The flag stays set through both the timer and the posted event, so a results change, a
    // selection change and a resize close together cost one update.
    if (previewSyncQueued_) return;
    previewSyncQueued_ = true;
    // On the next turn, once the changes of this one are merged; and then
    // behind the repaints they asked for, which Qt posts at low priority: the
    // preview is a window of its own, and rebuilding it first would hold back
    // the panel's new rows.
    QTimer::singleShot(0, this, [this] {
        // Qt's event queue takes ownership of the event.
        QCoreApplication::postEvent(this, new QEvent(kPreviewSync), Qt::LowEventPriority);
    });
}

bool OverlayController::event(QEvent* event) {
    if (event->type() != kPreviewSync) return QObject::event(event);
    // Cleared before the update runs, so that a change raised during it queues another one instead
    // of being lost.
    previewSyncQueued_ = false;
    syncPreview();
    return true;
}

void OverlayController::syncPreview() {
    if (isVisible()) preview_->update(model_.current(), frame_, true);
    else preview_->hide();
}

QImage OverlayController::renderImage() const {
    if (!panel_ || !view_) return {};
    const QSizeF panelSize = panel_->size();
    // A 640 × 400 panel gives 720 × 480 logical pixels, which at a ratio of 2 is an image of 1440
    // × 960.
    const QSizeF size = OverlayGeometry::backdropSize(panelSize);
    const qreal ratio = panel_->devicePixelRatioF();
    QImage image((size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    // Set before the painter is made, so that everything below is drawn in logical coordinates.
    image.setDevicePixelRatio(ratio);
    QPainter painter(&image);
    const OverlayGeometry::GradientLine line = OverlayGeometry::backdropGradient(size);
    QLinearGradient gradient(line.start, line.end);
    gradient.setColorAt(0, kBackdropBottomLeft);
    gradient.setColorAt(1, kBackdropTopRight);
    painter.fillRect(QRectF(QPointF(0, 0), size), gradient);
    // DrawChildren alone leaves out the flag that fills in the widget's background, which would
    // cover the gradient.
    view_->render(&painter, OverlayGeometry::backdropOffset().toPoint(), QRegion(QRect(QPoint(0, 0), panel_->size())),
                  QWidget::DrawChildren);
    return image;
}

void OverlayController::renderToPNG(const QString& path) const {
    const QImage image = renderImage();
    if (image.isNull()) return;
    // QSaveFile writes to a temporary file and replaces the target only at commit(), so a failed
    // write leaves an existing image as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    if (!image.save(&file, "PNG")) return file.cancelWriting();
    static_cast<void>(file.commit());
}

}  // namespace quarn
