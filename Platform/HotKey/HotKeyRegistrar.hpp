// HotKeyRegistrar: registers system-wide key combinations with the desktop and
// reports their presses, whichever application has the keyboard focus.
//
// A combination is a positional virtual key code and a mask of the four
// modifier bits (Platform/HotKey/KeyCodes.hpp), registered under an id that
// the caller chooses. Implementations:
//  - makeX11HotKeyRegistrar(): passive key grabs on the X root window;
//  - makePortalHotKeyRegistrar(): the desktop portal's GlobalShortcuts;
//  - makeUnsupportedHotKeyRegistrar(): refuses every combination as
//    `unsupported`;
// and makeHotKeyRegistrar() chooses among them for the running session.
// Tests use tests/desktop/FakeHotKeyRegistrar.hpp.
//
// Thread safety: main thread only; handlers are called on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QDBusConnection>

namespace quarn {

// Why the desktop did not register a combination.
enum class HotKeyRefusal {
    taken,        // another client holds it, or the desktop refused it
    unsupported,  // the desktop registers no global shortcuts at all
};

class HotKeyRegistrar {
public:
    // A press of the combination registered under `id`; `time` is the
    // window system's time of the press in milliseconds (0 when unknown), for
    // taking the keyboard focus despite focus-stealing prevention.
    using PressHandler = std::function<void(std::uint32_t id, std::uint32_t time)>;
    // A registration of `id` that had succeeded and was refused afterwards.
    using RefusalHandler = std::function<void(std::uint32_t id, HotKeyRefusal reason)>;

    virtual ~HotKeyRegistrar() = default;

    // Registers `keyCode` with `modifiers` under `id`; none on success, else
    // the reason, and then nothing of the attempt is left registered.
    // Requires: `id` is not registered.
    [[nodiscard]] virtual std::optional<HotKeyRefusal> registerKey(std::uint32_t id, std::uint16_t keyCode,
                                                                    std::uint32_t modifiers) = 0;
    // Unregisters `id`; nothing when it is not registered.
    virtual void unregisterKey(std::uint32_t id) = 0;
    // While suspended, the registrations hold no combination, so that the
    // application itself sees their keys (a shortcut being recorded); resuming
    // takes them again, and one that can no longer be taken is reported to the
    // refusal handler. Default: not suspended.
    virtual void setSuspended(bool suspended) = 0;

    void setPressHandler(PressHandler handler) { pressHandler_ = std::move(handler); }
    void setRefusalHandler(RefusalHandler handler) { refusalHandler_ = std::move(handler); }

protected:
    void reportPress(std::uint32_t id, std::uint32_t time) const {
        if (pressHandler_) pressHandler_(id, time);
    }
    void reportRefusal(std::uint32_t id, HotKeyRefusal reason) const {
        if (refusalHandler_) refusalHandler_(id, reason);
    }

private:
    PressHandler pressHandler_;
    RefusalHandler refusalHandler_;
};

// The registrar of this session: X11 grabs in an X11 session (XDG_SESSION_TYPE
// is "x11", or there is no Wayland display) when the application runs on X11;
// the portal in a Wayland session whose portal offers GlobalShortcuts; else
// the unsupported one. A grab through XWayland would miss the keys typed into
// Wayland windows, so it is never used in a Wayland session.
[[nodiscard]] std::unique_ptr<HotKeyRegistrar> makeHotKeyRegistrar();

// Grabs over the application's own X connection; none when the application
// does not run on X11.
[[nodiscard]] std::unique_ptr<HotKeyRegistrar> makeX11HotKeyRegistrar();

// The GlobalShortcuts portal on `bus`; none when no portal on it offers
// GlobalShortcuts.
[[nodiscard]] std::unique_ptr<HotKeyRegistrar> makePortalHotKeyRegistrar(
    const QDBusConnection& bus = QDBusConnection::sessionBus());

[[nodiscard]] std::unique_ptr<HotKeyRegistrar> makeUnsupportedHotKeyRegistrar();

}  // namespace quarn
