/*
 * Picks the hot key backend from the session's environment variables and falls back to a registrar
 * that refuses each combination, so makeHotKeyRegistrar() never gives null.
 */
#include "HotKeyRegistrar.hpp"

#include <QProcessEnvironment>

namespace quarn {

namespace {

class UnsupportedHotKeyRegistrar final : public HotKeyRegistrar {
public:
    std::optional<HotKeyRefusal> registerKey(std::uint32_t, std::uint16_t, std::uint32_t) override {
        return HotKeyRefusal::unsupported;
    }
    void unregisterKey(std::uint32_t) override {}
    void setSuspended(bool) override {}
};

bool isX11Session() {
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString type = environment.value("XDG_SESSION_TYPE");
    if (type == "x11") return true;
    if (type == "wayland") return false;
    // With any other type, such as "tty" or none, a missing or empty WAYLAND_DISPLAY means X11.
    return environment.value("WAYLAND_DISPLAY").isEmpty();
}

}  // namespace

std::unique_ptr<HotKeyRegistrar> makeUnsupportedHotKeyRegistrar() {
    return std::make_unique<UnsupportedHotKeyRegistrar>();
}

std::unique_ptr<HotKeyRegistrar> makeHotKeyRegistrar() {
    if (isX11Session()) {
        // When this gives null, the unsupported registrar follows; the portal is not tried in an
        // X11 session.
        if (auto x11 = makeX11HotKeyRegistrar()) return x11;
    } else if (auto portal = makePortalHotKeyRegistrar()) {
        return portal;
    }
    return makeUnsupportedHotKeyRegistrar();
}

}  // namespace quarn
