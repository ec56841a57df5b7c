/*
 * Makes parentless windows owned by the caller, and brings a window forward, recentring it only
 * while it is hidden so that a visible one keeps its position.
 */
#include "QuarnApp/Style/WindowPresentation.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace quarn::WindowPresentation {

std::unique_ptr<QWidget> makeKeptWindow(QSize size, const QString& title) {
    // CustomizeWindowHint drops the default title bar hints, so only those named here apply.
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                                          Qt::CustomizeWindowHint);
    window->setWindowTitle(title);
    window->resize(size);
    return window;
}

void bringToFront(QWidget& window) {
    if (!window.isVisible()) {
        const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
        if (screen) {
            QRect frame = window.frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            // move() positions the frame, not the client area, hence the frame's corner.
            window.move(frame.topLeft());
        }
    }
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace quarn::WindowPresentation
