// Shortcut: the key combination that opens the search panel from anywhere, and
// the texts in which it is shown.
//
// `keyCode` is a positional virtual key code (49 Space, 36 Return, 53 Escape;
// see Platform/HotKey/KeyCodes.hpp), `carbonModifiers` a mask of the four bits
// Control 0x1000 (Ctrl), Option 0x800 (Alt), Shift 0x200 and Command 0x100
// (the Super key). The default is Alt+Space: code 49, mask 0x800.
//
// Saved form: compact JSON with the members in this order,
//   {"keyCode":49,"carbonModifiers":2048}
// Reading takes the members in any order and ignores others; a missing member,
// a number that is not a whole number, or one outside the field's unsigned
// range makes the whole value unreadable.
//
// Texts: the modifier names "Ctrl", "Alt", "Shift", "Super", always in that
// order, then the key's label, joined with "+" ("Alt+Space", "Ctrl+Shift+K",
// "F5"). A key's label is its fixed name, else the character its key types in
// the current keyboard layout, upper-cased, else "Key <code>".
//
// Thread safety: a value type; the functions that read the current keyboard
// layout by default are main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <QKeySequence>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include "Platform/HotKey/KeyboardLayout.hpp"

class QKeyEvent;

namespace quarn {

struct Shortcut {
    std::uint16_t keyCode = 49;
    std::uint32_t carbonModifiers = 0x800;

    friend bool operator==(const Shortcut&, const Shortcut&) = default;

    // One name for each modifier bit that is set, in the order Ctrl, Alt,
    // Shift, Super; empty when none is.
    [[nodiscard]] QStringList modifierSymbols() const;
    // The fixed name of the key, else its character in `layout` upper-cased,
    // else "Key <keyCode>".
    [[nodiscard]] QString keyLabel(const KeyboardLayout* layout) const;
    [[nodiscard]] QString keyLabel() const { return keyLabel(currentKeyboardLayout().get()); }
    // The modifier names and the key label joined with "+": "Alt+Space".
    [[nodiscard]] QString displayText(const KeyboardLayout* layout) const;
    [[nodiscard]] QString displayText() const { return displayText(currentKeyboardLayout().get()); }
    // The caps a key-cap row shows: modifierSymbols() then keyLabel().
    [[nodiscard]] QStringList keycaps() const;

    // The character of the key for a menu: a carriage return for Return (36),
    // a tab for Tab (48), a space for Space (49), an escape character for
    // Escape (53); else the key's character in `layout` lower-cased; else empty.
    [[nodiscard]] QString menuKeyEquivalent(const KeyboardLayout* layout) const;
    [[nodiscard]] QString menuKeyEquivalent() const { return menuKeyEquivalent(currentKeyboardLayout().get()); }
    // The key sequence a menu item shows for this shortcut (Command as Qt's
    // Meta); empty when the key has no Qt key.
    [[nodiscard]] QKeySequence keySequence() const;

    // The saved form: {"keyCode":<n>,"carbonModifiers":<n>}.
    [[nodiscard]] std::string toJson() const;
    // The shortcut of saved form `json`; none when it is unreadable (see above).
    [[nodiscard]] static std::optional<Shortcut> fromJson(std::string_view json);

    // The shortcut that key-down `event` would make; none when it may not
    // become one. Control, Alt or Super must be held, except for the function
    // keys F1 to F12, which may also be used alone or with Shift only. Shift
    // alone is never enough. Modifiers other than the four are ignored; a key
    // outside the key-code table is none.
    [[nodiscard]] static std::optional<Shortcut> from(const QKeyEvent& event);
    // The virtual key code of `event`'s key: from its scan code (the X
    // keycode) when it has one, else from its Qt key; none outside the table.
    [[nodiscard]] static std::optional<std::uint16_t> virtualKey(const QKeyEvent& event);
};

}  // namespace quarn

Q_DECLARE_METATYPE(quarn::Shortcut)
