// KeyboardLayout: the characters that the keys of the user's keyboard layout
// type, for showing a shortcut's key as its layout writes it. Over xkbcommon.
//
// Thread safety: a layout is immutable once made and may be read from any
// thread; currentKeyboardLayout() is main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QString>

namespace quarn {

class KeyboardLayout {
public:
    virtual ~KeyboardLayout() = default;

    // The text that the key with X keycode `keycode` types when no modifier is
    // held, in the layout's first group; none when it types nothing printable
    // (a modifier, a control character, a dead key).
    [[nodiscard]] virtual std::optional<QString> character(std::uint32_t keycode) const = 0;
    // The XKB name of the key's first symbol in the layout's first group
    // ("space", "a", "F5", "Return"); none when it has none.
    [[nodiscard]] virtual std::optional<QString> keysymName(std::uint32_t keycode) const = 0;
};

// The layout named by XKB rule names (layout "de", variant "nodeadkeys", model
// "pc105"; empty names take xkbcommon's defaults); none when xkbcommon cannot
// compile it.
[[nodiscard]] std::shared_ptr<const KeyboardLayout> makeKeyboardLayout(const QString& layout,
                                                                        const QString& variant = {},
                                                                        const QString& model = {});

// The session's current layout: the X server's keymap when the application
// runs on X11; otherwise the layout that org.freedesktop.locale1 names on the
// system bus (its X11Layout, X11Variant and X11Model); none when neither
// gives one. Read once, on the first call, and kept for the process.
[[nodiscard]] std::shared_ptr<const KeyboardLayout> currentKeyboardLayout();

}  // namespace quarn
