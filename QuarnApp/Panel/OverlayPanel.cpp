/*
 * Builds the panel's frameless window, holds the search view and gives the window its rounded
 * outline. setCompositing() records the mode and the blur answer, and applyShape() turns them into
 * a blur region or a mask, again at each resize because the outline depends on the size. present()
 * puts the window up and activates it; event() reports when it loses activation.
 */
#include "QuarnApp/Panel/OverlayPanel.hpp"

#include <QApplication>
#include <QEvent>
#include <QRegion>
#include <QWindow>

#include "Platform/WindowSystem/FloatingWindow.hpp"
#include "QuarnApp/Panel/OverlayGeometry.hpp"
#include "QuarnApp/Panel/SearchLayout.hpp"
#include "QuarnApp/Panel/SearchView.hpp"
#include "QuarnApp/Style/Metrics.hpp"

namespace quarn {

namespace {

// The window's rounded outline as whole pixels.
QRegion roundedRegion(const QSize& size, qreal radius) {
    const QPainterPath path = roundedPath(QRectF(QPointF(0, 0), QSizeF(size)), radius, Metrics::cornerStyle);
    return QRegion(path.toFillPolygon().toPolygon());
}

}  // namespace

OverlayPanel::OverlayPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setWindowTitle(QStringLiteral("Quarn"));
    resize(static_cast<int>(OverlayGeometry::panelWidth), static_cast<int>(OverlayGeometry::minimumHeight));
}

void OverlayPanel::setView(SearchView* view) {
    view_ = view;
    view_->setParent(this);
    view_->move(0, 0);
    // Hands over the mode already recorded, so setView() and setCompositing() may come in either
    // order.
    view_->setCompositing(compositing_);
}

void OverlayPanel::setCompositing(bool compositing) {
    compositing_ = compositing;
    blurred_ = compositing && FloatingWindow::blurOffered();
    if (view_) view_->setCompositing(compositing);
    applyShape();
}

void OverlayPanel::present(std::uint32_t eventTime) {
    if (!isVisible()) {
        // Before the first show there is no native window and windowHandle() is null; creating it
        // here lets markFloating() act before the window appears.
        create();
        if (QWindow* window = windowHandle()) FloatingWindow::markFloating(*window);
    }
    show();
    raise();
    activateWindow();
    QWindow* window = windowHandle();
    if (!window) return;
    FloatingWindow::activate(*window, eventTime);
    // Shown again soon after a hide, the window may still be the focus window
    // for Qt (the focus-out is only acted on after a delay), and then Qt's
    // widgets never hear that it is active again.
    if (QGuiApplication::focusWindow() == window && QApplication::activeWindow() != this)
        QApplication::setActiveWindow(this);
}

bool OverlayPanel::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate) emit deactivated();
    return QWidget::event(event);
}

void OverlayPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyShape();
}

void OverlayPanel::applyShape() {
    const QRegion shape = roundedRegion(size(), SearchLayout::cornerRadius);
    if (compositing_) {
        // A mask left over from running without a compositor would go on clipping the window.
        clearMask();
        if (QWindow* window = windowHandle(); window && blurred_) FloatingWindow::setBlurRegion(*window, shape);
    } else {
        setMask(shape);
    }
}

}  // namespace quarn
