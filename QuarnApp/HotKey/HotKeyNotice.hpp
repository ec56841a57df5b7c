// HotKeyNotice: what the user is told at launch when the saved shortcut could
// not be registered as the global hot key, by the reason of the refusal.
//
// Thread safety: pure function (reads the keyboard layout for the key's name).
#pragma once

#include <QString>

#include "Platform/HotKey/HotKeyRegistrar.hpp"
#include "QuarnApp/HotKey/Shortcut.hpp"

namespace quarn {

struct HotKeyNotice {
    QString title;
    QString body;
};

// Title "<display text> is unavailable"; the body says why and what to do
// instead: another application holds the combination (taken), or the desktop
// registers no global shortcuts, so the user binds "quarn-app --toggle" in the
// system settings (unsupported).
[[nodiscard]] HotKeyNotice hotKeyNotice(const Shortcut& shortcut, HotKeyRefusal reason,
                                        const KeyboardLayout* layout = currentKeyboardLayout().get());

}  // namespace quarn
