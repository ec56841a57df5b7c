// KeyCodes: the fixed positional table between the stored virtual key codes of
// shortcuts (49 Space, 36 Return, 53 Escape, 0 the key labelled A on a US
// keyboard, ...), the kernel's evdev key codes (the X keycode is the evdev
// code + 8) and Qt keys, and the four shortcut modifier bits.
//
// A virtual key code names a position on the keyboard, not a character: code 6
// is the key left of X, which types "z" on a US layout and "y" on a German one.
//
// Thread safety: pure functions over constant tables.
#pragma once

#include <cstdint>
#include <optional>

#include <Qt>

namespace quarn::KeyCodes {

// The four modifier bits of a shortcut's mask. No other bit is ever set.
inline constexpr std::uint32_t kCommand = 0x100;  // the Super key (Qt's Meta, X's Mod4)
inline constexpr std::uint32_t kShift = 0x200;
inline constexpr std::uint32_t kOption = 0x800;   // Alt (X's Mod1)
inline constexpr std::uint32_t kControl = 0x1000;
inline constexpr std::uint32_t kAllModifiers = kCommand | kShift | kOption | kControl;

// The evdev code of the key at `virtualKey`; none when the table has no such key.
[[nodiscard]] std::optional<std::uint16_t> evdevCode(std::uint16_t virtualKey);
// The X keycode (evdev + 8) of the key at `virtualKey`; none when there is none.
[[nodiscard]] std::optional<std::uint8_t> xKeycode(std::uint16_t virtualKey);
// The virtual key code of X keycode `keycode`; none when the table has no such key.
[[nodiscard]] std::optional<std::uint16_t> fromXKeycode(std::uint32_t keycode);

// The Qt key that the key at `virtualKey` gives on a US layout without
// modifiers; none when there is none.
[[nodiscard]] std::optional<int> qtKey(std::uint16_t virtualKey);
// The virtual key code of Qt key `key` (the first position that gives it, so a
// digit is the one of the main row, not the keypad's); none when there is none.
[[nodiscard]] std::optional<std::uint16_t> fromQtKey(int key);

// The mask of Qt's modifiers: Control, Alt, Shift and Meta; the keypad and
// group-switch (AltGr) flags are ignored.
[[nodiscard]] std::uint32_t fromQtModifiers(Qt::KeyboardModifiers modifiers);
// Qt's modifiers of `mask`.
[[nodiscard]] Qt::KeyboardModifiers qtModifiers(std::uint32_t mask);

// The X modifier mask of `mask`: Control, Mod1, Shift and Mod4.
[[nodiscard]] std::uint16_t xModifiers(std::uint32_t mask);
// The mask of X modifier state `state`: Control, Mod1, Shift and Mod4; the locks
// (Lock, Mod2 = Num Lock), Mod3 and Mod5 (AltGr) are ignored.
[[nodiscard]] std::uint32_t fromXModifiers(std::uint32_t state);

}  // namespace quarn::KeyCodes
