/*
 * Builds the notice for a refused shortcut: the title names the combination in the given layout,
 * as in "Alt+Space is unavailable", and the reason selects the advice in the body.
 */
#include "HotKeyNotice.hpp"

#include <QCoreApplication>

namespace quarn {

HotKeyNotice hotKeyNotice(const Shortcut& shortcut, HotKeyRefusal reason, const KeyboardLayout* layout) {
    const QString title = QCoreApplication::translate("HotKey", "%1 is unavailable").arg(shortcut.displayText(layout));
    switch (reason) {
    case HotKeyRefusal::taken:
        return {title, QCoreApplication::translate("HotKey",
                                                   "Another app has registered it. Use the tray icon to search, "
                                                   "or pick a different shortcut in Settings.")};
    case HotKeyRefusal::unsupported:
        return {title, QCoreApplication::translate(
                           "HotKey", "This desktop does not let apps register global shortcuts. Use the tray icon "
                                     "to search, or set a keyboard shortcut for “quarn-app --toggle” in the system "
                                     "settings.")};
    }
    // Reached only for a reason without a case above; the notice then has its title and an empty
    // body.
    return {title, {}};
}

}  // namespace quarn
