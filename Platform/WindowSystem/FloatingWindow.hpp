// FloatingWindow: what a floating panel asks of the X11 window system beyond
// Qt's own window flags: to stay off the taskbar and the pager and appear on
// every desktop, to take the keyboard with the time of the key press that
// summoned it, whether a compositing manager blends windows, and a blurred
// backdrop where the window manager offers one.
//
// Everything here speaks X11 over Qt's own xcb connection (the xcb platform,
// also under XWayland). On any other platform (offscreen, Wayland) each query
// answers false and each request does nothing: placement and focus are then
// the compositor's.
//
// Thread safety: main thread only.
#pragma once

#include <cstdint>

class QRegion;
class QWindow;

namespace quarn::FloatingWindow {

// True iff the application runs on X11.
[[nodiscard]] bool onX11();

// Sets the window states skip-taskbar, skip-pager, above and sticky, and puts
// the window on all desktops. Requires: `window` is created and not mapped
// (call it before each show; Qt keeps states it does not manage).
void markFloating(QWindow& window);

// Asks the window manager to activate the mapped `window` on behalf of the
// user action at `time` (the X server time of the key press, 0 when unknown),
// so that focus-stealing prevention lets it have the keyboard. Qt's own
// activation has no access to that time; this complements it.
void activate(QWindow& window, std::uint32_t time);

// True iff the X11 compositing-manager selection of the window's screen has
// an owner.
[[nodiscard]] bool compositorRunning();

// True iff the window manager offers a blur behind translucent windows
// (KWin's blur-behind region property is in _NET_SUPPORTED).
[[nodiscard]] bool blurOffered();

// Sets the region, in the window's logical pixels, that the window manager
// blurs behind `window`; an empty region removes the request.
void setBlurRegion(QWindow& window, const QRegion& region);

}  // namespace quarn::FloatingWindow
