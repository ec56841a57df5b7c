/*
 * Checks desktop notifications from post() to the Notify call that arrives on the bus. A fake
 * server records each call, and the tests read the records back as JSON through waitForEntries.
 * The text clean-up, busSafeText, is also tested by itself and needs no bus. Tests that use the
 * session bus are skipped without a desktop session.
 */
#include "Platform/Notifications/Notifications.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

#include "desktop/DesktopSession.hpp"

namespace quarn {
namespace {

using test::FakeDesktopService;

TEST(Notifications, WithoutABusNothingIsDeliveredAndNothingFails) {
    auto notifications = makeDesktopNotifications(test::noBus());
    EXPECT_FALSE(notifications->canDeliver());
    notifications->post("Indexing complete", "3 files");  // no effect, no crash
}

TEST(Notifications, TextsAreMadeSafeForTheBus) {
    // Half of a surrogate pair has no valid UTF-8 form, so it is built as a QChar instead of being
    // written in a literal.
    const QChar lone[] = {QChar(0xD800)};
    // D-Bus strings must be valid UTF-8 without NUL, so each bad unit becomes U+FFFD, the bytes EF
    // BF BD. In the "invalid bytes" row fromUtf8 has already replaced FF and FE, and the row shows
    // that the two marks pass through unchanged. Literals are split before "b" because the hex
    // escape would otherwise take it in as another digit.
    const struct {
        const char* name;
        QString text;
        QString expected;
    } rows[] = {
        {"plain", "report.pdf", "report.pdf"},
        {"invalid bytes", QString::fromUtf8("bad\xff\xfe.txt"), QString::fromUtf8("bad\xEF\xBF\xBD\xEF\xBF\xBD.txt")},
        {"unpaired surrogate", QString("a") + QString(lone, 1) + "b", QString::fromUtf8("a\xEF\xBF\xBD" "b")},
        {"NUL", QString("a") + QChar(0) + "b", QString::fromUtf8("a\xEF\xBF\xBD" "b")},
        {"pair kept", QString::fromUtf8("🔍 文件"), QString::fromUtf8("🔍 文件")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(busSafeText(row.text), row.expected);
    }
}

class DesktopNotifications : public ::testing::Test {
protected:
    void SetUp() override { QUARN_SKIP_WITHOUT_DESKTOP_SESSION(); }
};

TEST_F(DesktopNotifications, NotifyCarriesTheAppsNameTitleAndPlainBody) {
    FakeDesktopService server("notifications");
    ASSERT_TRUE(server.running());
    auto notifications = makeDesktopNotifications();
    ASSERT_TRUE(notifications->canDeliver());
    // Holds angle brackets and an ampersand on purpose: this server was started without --markup,
    // so they must arrive as written.
    notifications->post("Indexing complete", "3 files <b>·</b> 9 chunks & more");

    const auto calls = server.waitForEntries("Notify");
    ASSERT_EQ(calls.size(), 1);
    const QJsonObject& call = calls[0];
    EXPECT_EQ(call["app_name"].toString(), "Quarn");
    // Zero asks the server for a new notification instead of replacing an earlier one.
    EXPECT_EQ(call["replaces_id"].toInt(), 0);
    EXPECT_EQ(call["summary"].toString(), "Indexing complete");
    EXPECT_EQ(call["body"].toString(), QString::fromUtf8("3 files <b>·</b> 9 chunks & more"));
    EXPECT_EQ(call["hints"].toObject()["desktop-entry"].toString(), "io.quarn.Quarn");
    EXPECT_TRUE(call["actions"].toArray().isEmpty());
}

TEST_F(DesktopNotifications, BodyIsEscapedOnlyWhereTheServerReadsMarkup) {
    // The same body is posted to both servers. Only the one that announces markup gets <, > and &
    // as entities; the title has the same characters and stays as it is on both.
    const struct {
        const char* name;
        QStringList arguments;
        QString body;
    } rows[] = {
        {"plain server", {}, "a < b && c > d"},
        {"markup server", {"--markup"}, "a &lt; b &amp;&amp; c &gt; d"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Whether the server reads markup is fixed by its arguments at start, so each row starts
        // its own.
        FakeDesktopService server("notifications", row.arguments);
        ASSERT_TRUE(server.running());
        auto notifications = makeDesktopNotifications();
        notifications->post("x < y & z", "a < b && c > d");
        const auto calls = server.waitForEntries("Notify");
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls[0]["summary"].toString(), "x < y & z") << "titles are always plain text";
        EXPECT_EQ(calls[0]["body"].toString(), row.body);
    }
}

TEST_F(DesktopNotifications, TwoEqualNotificationsAreBothShown) {
    FakeDesktopService server("notifications");
    ASSERT_TRUE(server.running());
    auto notifications = makeDesktopNotifications();
    notifications->post("Indexing failed", "disk full");
    notifications->post("Indexing failed", "disk full");
    const auto calls = server.waitForEntries("Notify", 2);
    ASSERT_EQ(calls.size(), 2);
    for (const QJsonObject& call : calls) EXPECT_EQ(call["replaces_id"].toInt(), 0);
    // Different ids show that the server kept both and did not fold the equal texts into one.
    EXPECT_NE(calls[0]["id"].toInt(), calls[1]["id"].toInt());
}

TEST_F(DesktopNotifications, InvalidTextArrivesWithReplacementCharacters) {
    FakeDesktopService server("notifications");
    ASSERT_TRUE(server.running());
    auto notifications = makeDesktopNotifications();
    // The lone byte E9 is already replaced by fromUtf8 here, while the NUL in the body is still
    // there when post() receives it.
    notifications->post(QString::fromUtf8("caf\xe9.txt is unavailable"), QString("a") + QChar(0) + "b");
    const auto calls = server.waitForEntries("Notify");
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0]["summary"].toString(), QString::fromUtf8("caf\xEF\xBF\xBD.txt is unavailable"));
    EXPECT_EQ(calls[0]["body"].toString(), QString::fromUtf8("a\xEF\xBF\xBD" "b"));
}

TEST_F(DesktopNotifications, WithoutAServerNothingIsDelivered) {
    auto notifications = makeDesktopNotifications();
    EXPECT_FALSE(notifications->canDeliver());
    notifications->post("Indexing complete", "3 files");
    // A server that starts later receives nothing of it.
    FakeDesktopService server("notifications");
    ASSERT_TRUE(server.running());
    // The same object reaches the server that has started since, without being made again.
    notifications->post("second", "");
    const auto calls = server.waitForEntries("Notify");
    // Exactly one call means that the first text was dropped and not held back for later delivery.
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0]["summary"].toString(), "second");
}

TEST_F(DesktopNotifications, AnActivatableServerCanDeliver) {
    auto notifications = makeDesktopNotifications();
    {
        // No process owns the name yet, but the bus knows how to start one on demand, and that is
        // enough for canDeliver().
        test::ActivatableService service("org.freedesktop.Notifications");
        ASSERT_TRUE(service.written());
        EXPECT_TRUE(notifications->canDeliver());
    }
    // The answer changes back on the same object once the service is gone, so it is not remembered
    // from the first call.
    EXPECT_FALSE(notifications->canDeliver());
}

}  // namespace
}  // namespace quarn
