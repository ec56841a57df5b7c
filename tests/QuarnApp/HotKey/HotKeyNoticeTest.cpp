/*
 * Checks the notice shown when a shortcut can't be had: the title follows the shortcut, the body
 * the reason for the refusal.
 */
#include "QuarnApp/HotKey/HotKeyNotice.hpp"

#include <gtest/gtest.h>

#include "desktop/DesktopSession.hpp"

namespace quarn {
namespace {

TEST(HotKeyNotice, SaysWhyTheShortcutIsUnavailable) {
    // A default Shortcut is Alt+Space, so the title names it without any key being given.
    const HotKeyNotice taken = hotKeyNotice(Shortcut{}, HotKeyRefusal::taken, nullptr);
    EXPECT_EQ(taken.title, "Alt+Space is unavailable");
    EXPECT_EQ(taken.body,
              "Another app has registered it. Use the tray icon to search, or pick a different shortcut in Settings.");
    // Key code 96 is F5 and 0x1000 is Control, giving "Ctrl+F5".
    const HotKeyNotice unsupported = hotKeyNotice(Shortcut{96, 0x1000}, HotKeyRefusal::unsupported, nullptr);
    EXPECT_EQ(unsupported.title, "Ctrl+F5 is unavailable");
    EXPECT_EQ(unsupported.body,
              "This desktop does not let apps register global shortcuts. Use the tray icon to search, or set a "
              "keyboard shortcut for “quarn-app --toggle” in the system settings.");
}

}  // namespace
}  // namespace quarn
