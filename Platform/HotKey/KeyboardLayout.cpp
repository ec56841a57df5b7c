/*
 * Compiles an XKB keymap and answers what a key types or is called in it. The keymap comes from
 * the X server, from the system's locale service or from given rule names, and each of these paths
 * ends in fromKeymap(), which wraps it in the one KeyboardLayout implementation here. A failure at
 * a step gives a null layout, so callers must test the pointer.
 */
#include "KeyboardLayout.hpp"

#include <array>

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QGuiApplication>

namespace quarn {

namespace {

// xkbcommon objects are reference counted: each deleter gives back the one reference that its
// unique_ptr holds, and others may still keep the object alive.
struct ContextFree {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapFree {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct StateFree {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
using Context = std::unique_ptr<xkb_context, ContextFree>;
using Keymap = std::unique_ptr<xkb_keymap, KeymapFree>;

class XkbKeyboardLayout final : public KeyboardLayout {
public:
    explicit XkbKeyboardLayout(Keymap keymap) : keymap_(std::move(keymap)), state_(xkb_state_new(keymap_.get())) {}

    std::optional<QString> character(std::uint32_t keycode) const override {
        // xkb_state_new() gives null on failure; the layout then exists but answers none for each
        // key.
        if (!state_) return std::nullopt;
        // A fresh state: no modifier held, no lock on, the first group.
        std::array<char, 16> buffer{};
        const int length = xkb_state_key_get_utf8(state_.get(), keycode, buffer.data(), buffer.size());
        // xkbcommon returns the length the text needs without its terminating NUL, even when it
        // was cut short. With 16 bytes, 15 is the longest that fits; 16 or more means truncated
        // text, and 0 means the key types nothing.
        if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
        const QString text = QString::fromUtf8(buffer.data(), length);
        // Return, for example, yields a carriage return, which is text to xkbcommon but nothing
        // that can be shown.
        for (const QChar c : text)
            if (!c.isPrint()) return std::nullopt;
        return text;
    }

    std::optional<QString> keysymName(std::uint32_t keycode) const override {
        if (!state_) return std::nullopt;
        // Gives XKB_KEY_NoSymbol also for a key that has several symbols at this level, so such a
        // key has no name here.
        const xkb_keysym_t symbol = xkb_state_key_get_one_sym(state_.get(), keycode);
        if (symbol == XKB_KEY_NoSymbol) return std::nullopt;
        std::array<char, 64> buffer{};
        const int length = xkb_keysym_get_name(symbol, buffer.data(), buffer.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
        return QString::fromLatin1(buffer.data(), length);
    }

private:
    // Declared before state_ because members are initialised in this order and the state is made
    // from keymap_.get().
    Keymap keymap_;
    std::unique_ptr<xkb_state, StateFree> state_;
};

// Takes over the caller's reference to the keymap. Null, the result of a failed compile, is passed
// on as a null layout.
std::shared_ptr<const KeyboardLayout> fromKeymap(xkb_keymap* keymap) {
    if (keymap == nullptr) return nullptr;
    return std::make_shared<XkbKeyboardLayout>(Keymap(keymap));
}

std::shared_ptr<const KeyboardLayout> fromXServer() {
    // The native interface is null when Qt runs on another platform than X11, for instance as a
    // Wayland client.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) return nullptr;
    xcb_connection_t* connection = x11->connection();
    // The XKB extension has to be set up on the connection before the device and keymap requests
    // below can work.
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
        return nullptr;
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    if (device == -1) return nullptr;
    // May go out of scope on return, as the keymap holds its own reference to the context.
    const Context context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context) return nullptr;
    return fromKeymap(xkb_x11_keymap_new_from_device(context.get(), connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

std::shared_ptr<const KeyboardLayout> fromLocaleService() {
    QDBusInterface locale("org.freedesktop.locale1", "/org/freedesktop/locale1", "org.freedesktop.locale1",
                          QDBusConnection::systemBus());
    if (!locale.isValid()) return nullptr;
    const QString layout = locale.property("X11Layout").toString();
    if (layout.isEmpty()) return nullptr;
    return makeKeyboardLayout(layout, locale.property("X11Variant").toString(), locale.property("X11Model").toString());
}

}  // namespace

std::shared_ptr<const KeyboardLayout> makeKeyboardLayout(const QString& layout, const QString& variant,
                                                         const QString& model) {
    const Context context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context) return nullptr;
    // The names struct only borrows pointers into these three arrays, so they must live until the
    // keymap is compiled.
    const QByteArray layoutName = layout.toUtf8();
    const QByteArray variantName = variant.toUtf8();
    const QByteArray modelName = model.toUtf8();
    const auto orNull = [](const QByteArray& name) { return name.isEmpty() ? nullptr : name.constData(); };
    const xkb_rule_names names{nullptr, orNull(modelName), orNull(layoutName), orNull(variantName), nullptr};
    return fromKeymap(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

std::shared_ptr<const KeyboardLayout> currentKeyboardLayout() {
    // Runs once; a null result is kept as well, so a failed first read is not tried again.
    static const std::shared_ptr<const KeyboardLayout> current = [] {
        if (auto layout = fromXServer()) return layout;
        return fromLocaleService();
    }();
    return current;
}

}  // namespace quarn
