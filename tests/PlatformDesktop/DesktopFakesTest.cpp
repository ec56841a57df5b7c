// What the desktop session offers that no service of this folder uses: the
// status-notifier watcher and the tray host, as the tray item's tests rely
// on them.
#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QPixmap>
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include "desktop/DesktopSession.hpp"

namespace quarn {
namespace {

using test::FakeDesktopService;

// A real Qt tray icon registers with the fake watcher over D-Bus, and the watcher logs what it
// reads from the icon. The test looks only at that log, and since entries arrive asynchronously it
// polls for them.
TEST(DesktopFakes, WatcherReadsTheMenuOfARegisteredItemAndClicksIt) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    // Started before the item is shown, so that the item finds a watcher to register with.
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
    // Each round looks in the newest layout. The entry found stays in `entry`, whose id the click
    // below needs.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto menus = watcher.entries("menu");
        if (!menus.isEmpty()) entry = test::findMenuEntry(menus.last()["layout"].toObject(), "Quit Quarn");
        return !entry.isEmpty();
    })) << "no menu with \"Quit Quarn\" was read";
    // A shortcut is a list of key presses, each a list of key names, so Ctrl+Q gives one inner
    // list.
    EXPECT_EQ(entry["properties"].toObject()["shortcut"].toArray(), (QJsonArray{QJsonArray{"Control", "Q"}}));

    // A changed menu and tooltip are read again, as a tray shows them.
    menu.insertAction(quit, new QAction("Search…", &menu));
    EXPECT_TRUE(test::waitUntil([&] {
        // last() needs no empty check here, because the wait above passed only once a menu had
        // been read.
        const auto menus = watcher.entries("menu");
        return !test::findMenuEntry(menus.last()["layout"].toObject(), "Search…").isEmpty();
    })) << "the changed menu was not read again";
    item.setToolTip("Quarn is indexing");
    EXPECT_TRUE(test::waitUntil([&] {
        const QJsonObject last = watcher.entries("item").last()["properties"].toObject();
        // The tooltip is a structure of several fields; searching its whole JSON text avoids
        // depending on the position of the title.
        return QJsonDocument(last["ToolTip"].toArray()).toJson().contains("Quarn is indexing");
    })) << "the changed tooltip was not read again";

    QDBusMessage click = QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                                        "io.quarn.test.Watcher", "ClickMenuItem");
    // The id was read before "Search…" was inserted, so the click also needs the entry to keep its
    // id across a menu change.
    click << QString() << entry["id"].toInt();
    // This call blocks until the watcher replies, while the action is triggered from this
    // process's event loop, hence the wait that follows.
    QDBusConnection::sessionBus().call(click);
    EXPECT_TRUE(test::waitUntil([&] { return triggered.size() == 1; }));

    item.hide();
}

TEST(DesktopFakes, TheTrayHostStartsAndStopsOnRequest) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    ASSERT_FALSE(test::trayHostPresent()) << "the session starts without a tray host";
    {
        test::TrayHost host;
        ASSERT_TRUE(host.running());
        EXPECT_TRUE(test::trayHostPresent());
    }
    EXPECT_FALSE(test::trayHostPresent());
}

}  // namespace
}  // namespace quarn
