// X11HotKeyRegistrar: global key combinations as passive key grabs on the root
// window, over the application's own X connection.
//
// Invariants:
//  1. A registered combination holds four grabs of its X keycode: with its
//     modifiers, and with Caps Lock, Num Lock (Mod2) and both added, so that
//     neither lock blocks it. Every grab is checked; when any is refused
//     (BadAccess: another client holds it) the grabs already made are released
//     and the registration fails as `taken`. A key code without an X keycode
//     is refused the same way.
//  2. Presses arrive through a native event filter and are matched on the
//     keycode and on the modifiers without the lock bits; matched key events
//     go no further into the application.
//  3. A held key reports one press: repeats (a second press while held, or a
//     press at the very time of the release before it) are dropped.
//  4. While suspended, no grab is held; a registration made meanwhile (the
//     recorder's new shortcut) is still checked against the server by a grab
//     taken and let go at once.
//
// Thread safety: main thread only.
#pragma once

#include <map>

#include <QAbstractNativeEventFilter>

#include "Platform/HotKey/HotKeyRegistrar.hpp"

struct xcb_connection_t;

namespace quarn {

class X11HotKeyRegistrar final : public HotKeyRegistrar, public QAbstractNativeEventFilter {
public:
    // Grabs on the root window `root` of `connection`, which must outlive this
    // object; installs the event filter on the application.
    X11HotKeyRegistrar(xcb_connection_t* connection, std::uint32_t root);
    ~X11HotKeyRegistrar() override;
    X11HotKeyRegistrar(const X11HotKeyRegistrar&) = delete;
    X11HotKeyRegistrar& operator=(const X11HotKeyRegistrar&) = delete;

    std::optional<HotKeyRefusal> registerKey(std::uint32_t id, std::uint16_t keyCode,
                                             std::uint32_t modifiers) override;
    void unregisterKey(std::uint32_t id) override;
    void setSuspended(bool suspended) override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Grab {
        std::uint8_t keycode;
        std::uint32_t modifiers;  // the four bits of the combination
        bool held = false;
        std::uint32_t lastRelease = 0;
    };

    bool grab(const Grab& grab);
    void ungrab(const Grab& grab);
    bool handleKey(bool press, std::uint8_t keycode, std::uint32_t state, std::uint32_t time);

    xcb_connection_t* const connection_;
    const std::uint32_t root_;
    std::map<std::uint32_t, Grab> grabs_;
    bool suspended_ = false;
};

}  // namespace quarn
