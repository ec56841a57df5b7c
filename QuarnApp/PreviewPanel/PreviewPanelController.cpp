/*
 * Keeps one window beside the search panel in step with the selected result. update() drives it:
 * it hides the window, only moves it, or fills the content and then sizes, places and shows the
 * window. That order matters, because placement reads the height that sizing has just set. panel_
 * and content_ are made together for the first shown result, while current_ records what is on
 * display.
 */
#include "QuarnApp/PreviewPanel/PreviewPanelController.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <cmath>

#include "Platform/WindowSystem/FloatingWindow.hpp"
#include "QuarnApp/PreviewPanel/PreviewContent.hpp"
#include "QuarnApp/Style/Metrics.hpp"
#include "QuarnApp/Thumbnails/ThumbnailCache.hpp"

namespace quarn {

namespace {

// Holds only until resizeToFitContent(), in the same update(), sets the height from the content.
constexpr int kInitialHeight = 320;

// The screen of the focused window, else the primary screen.
QScreen* mainScreen() {
    // focusWindow() knows this application's windows only, so it is null while another application
    // has the focus.
    if (const QWindow* focused = QGuiApplication::focusWindow(); focused && focused->screen()) return focused->screen();
    return QGuiApplication::primaryScreen();
}

std::optional<QRectF> pointerScreenArea() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    // screenAt() gives null where no screen covers the pointer.
    if (screen == nullptr) screen = mainScreen();
    if (screen == nullptr) return std::nullopt;
    return QRectF(screen->availableGeometry());
}

std::optional<qreal> mainScreenHeight() {
    const QScreen* screen = mainScreen();
    if (screen == nullptr) return std::nullopt;
    return screen->availableGeometry().height();
}

// Fills each empty function with the one above that asks Qt, so that sizing and placing can call
// both without a test.
PreviewPanelController::Screens completed(PreviewPanelController::Screens screens) {
    if (!screens.pointerScreenArea) screens.pointerScreenArea = pointerScreenArea;
    if (!screens.mainScreenHeight) screens.mainScreenHeight = mainScreenHeight;
    return screens;
}

}  // namespace

PreviewPanelController::PreviewPanelController(QObject* parent)
    : PreviewPanelController(ThumbnailCache::shared(), {}, parent) {}

PreviewPanelController::PreviewPanelController(ThumbnailCache& cache, Screens screens, QObject* parent)
    : QObject(parent), cache_(cache), screens_(completed(std::move(screens))) {}

PreviewPanelController::~PreviewPanelController() = default;

std::optional<std::int64_t> PreviewPanelController::currentFileID() const {
    if (!current_) return std::nullopt;
    return current_->fileID;
}

std::optional<QRectF> PreviewPanelController::frame() const {
    if (!panel_) return std::nullopt;
    return QRectF(panel_->geometry());
}

bool PreviewPanelController::isVisible() const { return panel_ && panel_->isVisible(); }

void PreviewPanelController::setCompositing(bool compositing) {
    compositing_ = compositing;
    blurred_ = compositing && FloatingWindow::blurOffered();
    // Before the first result there is no content; makePanel() then passes the stored value on.
    if (content_ != nullptr) content_->setCompositing(compositing);
    applyShape();
}

void PreviewPanelController::applyShape() {
    if (!panel_) return;
    const QPainterPath outline = roundedPath(QRectF(panel_->rect()), PreviewContent::cornerRadius, Metrics::cornerStyle);
    const QRegion shape(outline.toFillPolygon().toPolygon());
    if (compositing_) {
        // A mask set while there was no compositor would still cut the corners, so it has to go
        // first.
        panel_->clearMask();
        QWindow* window = panel_->windowHandle();
        if (window != nullptr && blurred_) FloatingWindow::setBlurRegion(*window, shape);
        return;
    }
    // Without a compositor the transparent corners would show black: cut
    // the window itself round instead.
    panel_->setMask(shape);
}

void PreviewPanelController::hide() {
    if (panel_) panel_->hide();
    current_.reset();
}

void PreviewPanelController::update(const std::optional<SearchResult>& result, const QRectF& besides, bool visible) {
    if (!visible || !result) {
        hide();
        return;
    }
    // The id alone is not enough: panel() hands out the window, which can be hidden without
    // clearing current_. A result with the same id but other fields is not taken over here.
    if (current_ && current_->fileID == result->fileID && isVisible()) {
        reposition(besides);
        return;
    }
    current_ = result;
    if (content_ != nullptr) {
        content_->setResult(*result);
    } else {
        // The new content gets its result through the constructor, so setResult() is not needed on
        // this path.
        makePanel(*result);
    }
    ++rebuilds_;
    resizeToFitContent();
    reposition(besides);
    if (!panel_->isVisible()) {
        // On every desktop, off the taskbar and the pager, above other windows.
        static_cast<void>(panel_->winId());  // makes the native window
        if (QWindow* window = panel_->windowHandle()) FloatingWindow::markFloating(*window);
    }
    panel_->show();
    // For a window already on show, show() changes nothing, but raise() still brings it to the top
    // when another file is selected.
    panel_->raise();
}

void PreviewPanelController::makePanel(const SearchResult& result) {
    // The null parent makes this a top-level window that panel_ alone owns; content_ is its child
    // and is freed with it.
    panel_ = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                    Qt::WindowDoesNotAcceptFocus |
                                                    Qt::WindowTransparentForInput);
    panel_->setAttribute(Qt::WA_ShowWithoutActivating);
    panel_->setAttribute(Qt::WA_TranslucentBackground);
    panel_->setFocusPolicy(Qt::NoFocus);
    panel_->resize(static_cast<int>(width), kInitialHeight);
    auto* stack = new QVBoxLayout(panel_.get());
    stack->setContentsMargins(0, 0, 0, 0);
    // The window's height is set from the content, never by the layout.
    stack->setSizeConstraint(QLayout::SetNoConstraint);
    content_ = new PreviewContent(result, width, cache_, panel_.get());
    content_->setCompositing(compositing_);
    stack->addWidget(content_);
    applyShape();
}

void PreviewPanelController::resizeToFitContent() {
    if (!panel_ || content_ == nullptr) return;
    // QWidget answers -1 when it has no height for a width, which PreviewGeometry::height() treats
    // as empty content.
    const qreal height =
        PreviewGeometry::height(content_->heightForWidth(static_cast<int>(width)), screens_.mainScreenHeight());
    if (PreviewGeometry::needsResize(panel_->height(), height)) {
        // Rounding shifts the height by at most 0.5, which is the tolerance, so the same wanted
        // height does not resize twice: 400.6 becomes 401 and then stays.
        panel_->resize(static_cast<int>(width), static_cast<int>(std::lround(height)));
        applyShape();
    }
}

void PreviewPanelController::reposition(const QRectF& besides) {
    if (!panel_) return;
    // The area is asked for at each move, so the side can change with the pointer's screen. With a
    // right edge at 1920 the limit is 1912: a panel ending at 1500 gives 1792 and stays right, one
    // ending at 1650 gives 1942 and goes left.
    const QRectF frame = PreviewGeometry::frameBeside(besides, panel_->height(), screens_.pointerScreenArea());
    // Width and height stay as they are, so the outline from applyShape() still fits.
    panel_->setGeometry(QRect(static_cast<int>(std::lround(frame.x())), static_cast<int>(std::lround(frame.y())),
                              static_cast<int>(width), panel_->height()));
}

}  // namespace quarn
