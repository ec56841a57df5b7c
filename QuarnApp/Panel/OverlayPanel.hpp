// OverlayPanel: the search panel's window. A frameless top-level tool window
// that floats above the others and takes the keyboard: it stays off the
// taskbar and the pager and shows on every desktop, and it draws no shadow of
// its own, so that its frame is exactly the 680-wide column.
//
// The window is translucent. With a compositor the glass shows through (and
// the window manager blurs behind it where it offers to); without one the
// window is masked to its rounded shape, so that no corner shows black.
//
// Thread safety: main thread only.
#pragma once

#include <QWidget>
#include <cstdint>

namespace quarn {

class SearchView;

class OverlayPanel : public QWidget {
    Q_OBJECT

public:
    explicit OverlayPanel(QWidget* parent = nullptr);

    // Makes `view` the panel's content, at its top left. The panel owns it.
    void setView(SearchView* view);
    [[nodiscard]] SearchView* view() const noexcept { return view_; }

    // Whether a compositor blends the window: translucent glass (with a blur
    // where offered) when true, an opaque plate in a rounded mask when false.
    // Asks the window manager whether it blurs, so call it at each show; the
    // answer holds for the resizes until the next call.
    void setCompositing(bool compositing);
    [[nodiscard]] bool compositing() const noexcept { return compositing_; }

    // Shows the panel, raises it and gives it the keyboard, on behalf of the
    // user action at the window system's `eventTime` (0 when unknown).
    void present(std::uint32_t eventTime);

signals:
    // Another window took the keyboard.
    void deactivated();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyShape();

    SearchView* view_ = nullptr;
    bool compositing_ = false;
    bool blurred_ = false;  // compositing, and the window manager offers a blur
};

}  // namespace quarn
