// The fakes of the desktop session that no service of this folder talks to:
// the status-notifier watcher, as the tray item's tests rely on it.
#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QIcon>
#include <QJsonArray>
#include <QMenu>
#include <QPixmap>
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include "desktop/DesktopSession.hpp"

namespace quarn {
namespace {

using test::FakeDesktopService;

TEST(DesktopFakes, WatcherReadsTheMenuOfARegisteredItemAndClicksIt) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    FakeDesktopService watcher("watcher");
    ASSERT_TRUE(watcher.running());

    QMenu menu;
    QAction* quit = menu.addAction("Quit Quarn");
    quit->setShortcut(QKeySequence("Ctrl+Q"));
    QSignalSpy triggered(quit, &QAction::triggered);
    QPixmap glyph(18, 18);
    glyph.fill(Qt::black);
    QSystemTrayIcon item{QIcon(glyph)};
    item.setToolTip("Quarn");
    item.setContextMenu(&menu);
    item.show();

    const auto registered = watcher.waitForEntries("RegisterStatusNotifierItem");
    ASSERT_EQ(registered.size(), 1) << "the item did not register with the watcher";
    const auto properties = watcher.waitForEntries("item");
    ASSERT_FALSE(properties.isEmpty());
    EXPECT_FALSE(properties.last()["properties"].toObject()["Menu"].toString().isEmpty());

    QJsonObject entry;
    ASSERT_TRUE(test::waitUntil([&] {
        const auto menus = watcher.entries("menu");
        if (!menus.isEmpty()) entry = test::findMenuEntry(menus.last()["layout"].toObject(), "Quit Quarn");
        return !entry.isEmpty();
    })) << "no menu with \"Quit Quarn\" was read";
    EXPECT_EQ(entry["properties"].toObject()["shortcut"].toArray(), (QJsonArray{QJsonArray{"Control", "Q"}}));

    QDBusMessage click = QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                                        "io.quarn.test.Watcher", "ClickMenuItem");
    click << QString() << entry["id"].toInt();
    QDBusConnection::sessionBus().call(click);
    EXPECT_TRUE(test::waitUntil([&] { return triggered.size() == 1; }));

    item.hide();
}

}  // namespace
}  // namespace quarn
