// OverlayKeys: the search panel's key table. Keys are matched by Qt key in
// the user's layout, not by key position; Ctrl stands for the command
// modifier. Tab and Backtab are one key, as are Return and keypad Enter.
//
// Thread safety: pure functions.
#pragma once

#include <Qt>
#include <optional>

namespace quarn::OverlayKeys {

// What a key does to the panel.
enum class Action {
    none,             // passed on
    open,             // Return: open the current result, then dismiss
    reveal,           // Ctrl+Return: show it in the file manager, then dismiss
    complete,         // Tab: complete the filter word
    toggleCodeScope,  // Ctrl+Tab
    dismiss,          // Esc
    down,             // Down: the next row
    up,               // Up: the previous row
    openSettings,     // Ctrl+,: dismiss, then the settings window (reachable without a tray)
};

// An editing command for the focused field.
enum class Edit { selectAll, copy, cut, paste, undo, redo };

// The editing command of Ctrl with `key` (Ctrl+A, C, X, V, Z; Ctrl+Shift+Z is
// redo), else none.
[[nodiscard]] std::optional<Edit> edit(int key, Qt::KeyboardModifiers modifiers);

// The panel's action for `key` with `modifiers` (after editing commands).
[[nodiscard]] Action action(int key, Qt::KeyboardModifiers modifiers);

}  // namespace quarn::OverlayKeys
