// The shell's notifications through the desktop's notification service, to
// the fake server of the desktop runner's session.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Platform/Workspace/Workspace.hpp"
#include "QuarnApp/AppSettings.hpp"
#include "ShellFixture.hpp"
#include "desktop/DesktopSession.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

using test::FakeDesktopService;

class DesktopShellNotifications : public testing::Test {
protected:
    void SetUp() override { QUARN_SKIP_WITHOUT_DESKTOP_SESSION(); }

    // A delegate whose notifications go to the session bus, with no tray host.
    AppDelegate& launchOnTheBus(std::shared_ptr<Workspace> workspace = nullptr) {
        shell.host = false;
        shell.settings.set(AppSettings::kOnboardingCompleted, true);
        AppDelegate::Services services;
        auto item = std::make_unique<test::FakeStatusItem>(false);
        shell.item = item.get();
        services.statusItem = std::move(item);
        services.notifications = makeDesktopNotifications();
        services.workspace = std::move(workspace);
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

// Return on a PDF with no viewer: xdg-open ended with status 3 and the
// notification server showed nothing. With the desktop's own workspace, an
// opener that fails and no file manager on the bus, both the open and the
// reveal (which falls back to opening the folder) arrive at the server,
// saying where the file is.
TEST_F(DesktopShellNotifications, AFailedOpenAndRevealArriveSayingWhereTheFileIs) {
    const test::TempDir place;
    const std::filesystem::path opener = place.write("bin/xdg-open", "#!/bin/sh\nexit 3\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    test::ScopedEnvironment path("PATH", (place.path() / "bin").native() + ":" + std::getenv("PATH"));
    const std::filesystem::path report = place.write("Invoices/report.pdf", "%PDF-1.4\n");
    const std::shared_ptr<Workspace> workspace = makeDesktopWorkspace();
    launchOnTheBus(workspace);
    FakeDesktopService server("notifications");
    ASSERT_TRUE(server.running());

    EXPECT_EQ(workspace->open(report), Workspace::OpenResult::opened);
    EXPECT_TRUE(workspace->reveal(report));
    const auto calls = server.waitForEntries("Notify", 2);
    ASSERT_EQ(calls.size(), 2);
    const QString where = "It is in " + StatusMenu::displayPath((place.path() / "Invoices").native()) + ".";
    QStringList summaries;
    for (const QJsonObject& call : calls) {
        summaries << call["summary"].toString();
        EXPECT_TRUE(call["body"].toString().endsWith("\n" + where)) << call["body"].toString().toStdString();
    }
    summaries.sort();
    EXPECT_EQ(summaries, (QStringList{QString::fromUtf8("Could not open \u201creport.pdf\u201d"),
                                      QString::fromUtf8("Could not show \u201creport.pdf\u201d in the file manager")}));
}

}  // namespace
}  // namespace quarn
