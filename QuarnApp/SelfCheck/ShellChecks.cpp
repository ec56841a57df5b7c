/*
 * Reads the state of the tray item, hot key and menu at one moment and reports each as a pass or a
 * failure.
 */
#include "QuarnApp/SelfCheck/ShellChecks.hpp"

#include <QMenu>

#include "Platform/StatusItem/StatusItem.hpp"
#include "QuarnApp/HotKey/HotKey.hpp"

namespace quarn::SelfCheck {

void runShellChecks(const StatusItem& item, const QMenu* menu, const HotKey* hotKey, const Shortcut& shortcut,
                    const CheckRecorder::Check& check) {
    const bool shown = item.isShown();
    check(shown, QStringLiteral("tray status item"), {});
    // An item that is not shown fails this line too, whatever its icon.
    check(shown && !item.icon().isNull(), QStringLiteral("status item icon"), {});
    check(hotKey && HotKey::isRegistered(hotKey->id()), shortcut.displayText() + QStringLiteral(" hotkey registered"),
          {});
    // A missing menu counts as 0 items and so fails, like an empty one.
    const qsizetype items = menu ? menu->actions().size() : 0;
    check(items > 0, QStringLiteral("menu built"), QStringLiteral("%1 items").arg(items));
}

}  // namespace quarn::SelfCheck
