// WindowPresentation: how the application's own windows (settings, setup)
// are made and brought forward.
//
// Thread safety: main thread only.
#pragma once

#include <QSize>
#include <QString>
#include <memory>

class QWidget;

namespace quarn::WindowPresentation {

// A top-level window of `size` and `title` without minimise and maximise
// buttons. Closing it only hides it, so it keeps its state.
[[nodiscard]] std::unique_ptr<QWidget> makeKeptWindow(QSize size, const QString& title);

// Centres `window` on its screen when it is not visible, shows it, raises it
// and gives it the focus.
void bringToFront(QWidget& window);

}  // namespace quarn::WindowPresentation
