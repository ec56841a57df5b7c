#include "X11HotKeyRegistrar.hpp"

#include <array>
#include <cstdlib>
#include <vector>

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include "Platform/HotKey/KeyCodes.hpp"

namespace quarn {

namespace {

constexpr std::uint16_t kNumLock = XCB_MOD_MASK_2;
constexpr std::array<std::uint16_t, 4> kLockVariants{0, XCB_MOD_MASK_LOCK, kNumLock, XCB_MOD_MASK_LOCK | kNumLock};

}  // namespace

X11HotKeyRegistrar::X11HotKeyRegistrar(xcb_connection_t* connection, std::uint32_t root)
    : connection_(connection), root_(root) {
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11HotKeyRegistrar::~X11HotKeyRegistrar() {
    // Without the application its X connection is closed, and with it the grabs.
    if (QCoreApplication::instance() == nullptr) return;
    QCoreApplication::instance()->removeNativeEventFilter(this);
    if (!suspended_)
        for (const auto& [id, grab] : grabs_) ungrab(grab);
}

std::optional<HotKeyRefusal> X11HotKeyRegistrar::registerKey(std::uint32_t id, std::uint16_t keyCode,
                                                             std::uint32_t modifiers) {
    const auto keycode = KeyCodes::xKeycode(keyCode);
    if (!keycode) return HotKeyRefusal::taken;
    const Grab entry{*keycode, modifiers & KeyCodes::kAllModifiers};
    if (!grab(entry)) return HotKeyRefusal::taken;
    // Suspended, the grab only proves that the combination can be had.
    if (suspended_) ungrab(entry);
    grabs_[id] = entry;
    return std::nullopt;
}

void X11HotKeyRegistrar::unregisterKey(std::uint32_t id) {
    const auto found = grabs_.find(id);
    if (found == grabs_.end()) return;
    if (!suspended_) ungrab(found->second);
    grabs_.erase(found);
}

void X11HotKeyRegistrar::setSuspended(bool suspended) {
    if (suspended == suspended_) return;
    suspended_ = suspended;
    std::vector<std::uint32_t> lost;
    for (auto& [id, entry] : grabs_) {
        entry.held = false;
        if (suspended) ungrab(entry);
        else if (!grab(entry)) lost.push_back(id);
    }
    for (const std::uint32_t id : lost) {
        grabs_.erase(id);
        reportRefusal(id, HotKeyRefusal::taken);
    }
}

bool X11HotKeyRegistrar::grab(const Grab& entry) {
    const std::uint16_t mask = KeyCodes::xModifiers(entry.modifiers);
    std::array<xcb_void_cookie_t, kLockVariants.size()> cookies{};
    for (std::size_t i = 0; i < kLockVariants.size(); ++i)
        cookies[i] = xcb_grab_key_checked(connection_, 0, root_, mask | kLockVariants[i], entry.keycode,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    std::vector<std::uint16_t> made;
    bool refused = false;
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        // BadAccess means another client holds this variant; any error refuses.
        if (xcb_generic_error_t* error = xcb_request_check(connection_, cookies[i])) {
            std::free(error);
            refused = true;
        } else {
            made.push_back(mask | kLockVariants[i]);
        }
    }
    if (refused) {
        for (const std::uint16_t variant : made) xcb_ungrab_key(connection_, entry.keycode, root_, variant);
        xcb_flush(connection_);
    }
    return !refused;
}

void X11HotKeyRegistrar::ungrab(const Grab& entry) {
    const std::uint16_t mask = KeyCodes::xModifiers(entry.modifiers);
    for (const std::uint16_t variant : kLockVariants) xcb_ungrab_key(connection_, entry.keycode, root_, mask | variant);
    // A flush only sends the requests; a round trip makes sure the server has
    // carried them out, so the combination is free for other clients (and for
    // the recorder's own key events) when this returns.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

bool X11HotKeyRegistrar::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (suspended_ || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t type = event->response_type & ~0x80;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    const auto* key = static_cast<const xcb_key_press_event_t*>(message);
    return handleKey(type == XCB_KEY_PRESS, key->detail, key->state, key->time);
}

bool X11HotKeyRegistrar::handleKey(bool press, std::uint8_t keycode, std::uint32_t state, std::uint32_t time) {
    const std::uint32_t modifiers = KeyCodes::fromXModifiers(state);
    for (auto& [id, entry] : grabs_) {
        if (entry.keycode != keycode) continue;
        if (!press) {
            // A release ends the hold whatever the modifiers are by now.
            if (!entry.held) continue;
            entry.held = false;
            entry.lastRelease = time;
            return true;
        }
        if (entry.modifiers != modifiers) continue;
        // Auto-repeat sends either presses alone or a release and a press at
        // the same time; either way it is the same press going on.
        const bool repeat = entry.held || (entry.lastRelease != 0 && entry.lastRelease == time);
        entry.held = true;
        if (!repeat) reportPress(id, time);
        return true;
    }
    return false;
}

std::unique_ptr<HotKeyRegistrar> makeX11HotKeyRegistrar() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) return nullptr;
    xcb_connection_t* connection = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (screen == nullptr) return nullptr;
    return std::make_unique<X11HotKeyRegistrar>(connection, screen->root);
}

}  // namespace quarn
