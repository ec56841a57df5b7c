// ShellChecks: stage 1 of the self-check, the tray shell — the status item in
// a tray, its icon, the hot key and the status menu.
//
// Thread safety: main thread only.
#pragma once

#include "QuarnApp/HotKey/Shortcut.hpp"
#include "QuarnApp/SelfCheck/CheckRecorder.hpp"

class QMenu;

namespace quarn {

class HotKey;
class StatusItem;

namespace SelfCheck {

// Records "tray status item", "status item icon", "<shortcut> hotkey
// registered" (named by `shortcut`'s display text, "Alt+Space hotkey
// registered"; passes when `hotKey` is registered) and "menu built" ("<n>
// items"). `hotKey` and `menu` may be null.
void runShellChecks(const StatusItem& item, const QMenu* menu, const HotKey* hotKey, const Shortcut& shortcut,
                    const CheckRecorder::Check& check);

}  // namespace SelfCheck
}  // namespace quarn
