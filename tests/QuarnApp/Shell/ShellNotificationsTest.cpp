// The shell's notifications through the desktop's notification service, to
// the fake server of the desktop runner's session.
#include <gtest/gtest.h>

#include "QuarnApp/AppSettings.hpp"
#include "ShellFixture.hpp"
#include "desktop/DesktopSession.hpp"

namespace quarn {
namespace {

using test::FakeDesktopService;

class DesktopShellNotifications : public testing::Test {
protected:
    void SetUp() override { QUARN_SKIP_WITHOUT_DESKTOP_SESSION(); }

    // A delegate whose notifications go to the session bus, with no tray host.
    AppDelegate& launchOnTheBus() {
        shell.host = false;
        shell.settings.set(AppSettings::kOnboardingCompleted, true);
        AppDelegate::Services services;
        auto item = std::make_unique<test::FakeStatusItem>(false);
        shell.item = item.get();
        services.statusItem = std::move(item);
        services.notifications = makeDesktopNotifications();
        services.settings = &shell.settings;
        shell.shortcuts = std::make_unique<ShortcutSettings>(shell.settings);
        services.shortcuts = shell.shortcuts.get();
        shell.delegate = std::make_unique<AppDelegate>(std::move(services), shell.engine);
        testing::internal::CaptureStderr();
        shell.delegate->applicationDidFinishLaunching();
        static_cast<void>(testing::internal::GetCapturedStderr());
        return *shell.delegate;
    }

    test::ShellFixture shell;
};

TEST_F(DesktopShellNotifications, EachArrivesAsPlainTextAndEqualOnesAreAllShown) {
    FakeDesktopService server("notifications", {"--markup"});
    ASSERT_TRUE(server.running());
    // Every default taken: a first launch that finds a free one tells nothing.
    for (const Shortcut& taken : ShortcutSettings::defaults())
        shell.registrar->refuse(taken.keyCode, taken.carbonModifiers, HotKeyRefusal::taken);
    AppDelegate& delegate = launchOnTheBus();
    const QString body = QString::fromUtf8("open <a href=\"x\">caf\xe9</a> & <b>go</b>\nnext line");
    delegate.notify("Indexing failed", body);
    delegate.notify("Indexing failed", body);
    const auto calls = server.waitForEntries("Notify", 4);
    ASSERT_EQ(calls.size(), 4);
    // The launch says that the shortcut is taken, and, without a tray, how
    // to reach the search.
    EXPECT_EQ(calls[0]["summary"].toString(), "Alt+Space is unavailable");
    EXPECT_EQ(calls[0]["body"].toString(), "Another app has registered it. Use the tray icon to search, or pick a "
                                           "different shortcut in Settings.");
    EXPECT_EQ(calls[1]["summary"].toString(), "Quarn is running");
    EXPECT_EQ(calls[1]["body"].toString(), "There is no tray on this desktop. Run quarn-app again to search.");
    for (int i : {2, 3}) {
        EXPECT_EQ(calls[i]["summary"].toString(), "Indexing failed");
        EXPECT_EQ(calls[i]["body"].toString(),
                  QString::fromUtf8("open &lt;a href=\"x\"&gt;caf\xEF\xBF\xBD&lt;/a&gt; &amp; &lt;b&gt;go&lt;/b&gt;\nnext line"));
        EXPECT_EQ(calls[i]["replaces_id"].toInt(), 0);
    }
}

TEST_F(DesktopShellNotifications, WithoutAServerNothingIsDeliveredAndNothingFails) {
    AppDelegate& delegate = launchOnTheBus();
    delegate.notify("Indexing complete", "1 files · 1 chunks in 0s");
    FakeDesktopService server("notifications");
    ASSERT_TRUE(server.running());
    delegate.notify("Indexing complete", "2 files · 2 chunks in 0s");
    const auto calls = server.waitForEntries("Notify");
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0]["body"].toString(), QString::fromUtf8("2 files · 2 chunks in 0s"));
}

}  // namespace
}  // namespace quarn
