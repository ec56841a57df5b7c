// Clipboard: the desktop's clipboard, read and written as text.
//
// makeSystemClipboard() works on the application's QClipboard (the "Clipboard"
// selection, not the X11 primary selection); tests use
// tests/desktop/FakeClipboard.hpp.
//
// Thread safety: main thread only (the system clipboard is a GUI object).
// Requires: a QGuiApplication (or QApplication) exists.
#pragma once

#include <memory>
#include <optional>

#include <QString>

namespace quarn {

class Clipboard {
public:
    virtual ~Clipboard() = default;

    // The clipboard's text; nullopt when it holds none (empty, or only other
    // kinds of data such as an image).
    [[nodiscard]] virtual std::optional<QString> text() const = 0;

    // Replaces the clipboard's whole content with `text`.
    virtual void setText(const QString& text) = 0;
};

[[nodiscard]] std::unique_ptr<Clipboard> makeSystemClipboard();

}  // namespace quarn
