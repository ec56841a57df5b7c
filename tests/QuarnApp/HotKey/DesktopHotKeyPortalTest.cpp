// The hot key through the desktop portal's GlobalShortcuts, against the fake
// portal on the desktop session's private bus.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <gtest/gtest.h>

#include "Platform/HotKey/PortalHotKeyRegistrar.hpp"
#include "QuarnApp/HotKey/HotKey.hpp"
#include "desktop/DesktopSession.hpp"

namespace quarn {
namespace {

// Presses the fake portal's trigger of shortcut id "search".
void activate() {
    // Goes to the portal's usual name and path but on a test interface, which makes the fake act
    // as if the user had pressed the keys.
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                       "io.quarn.test.GlobalShortcuts", "Activate");
    call << QStringLiteral("search");
    // The reply only confirms that the fake took the call. The action runs later, when the signal
    // has been handled, so callers wait for it with waitUntil. A failed ASSERT leaves this helper,
    // not the calling test.
    ASSERT_EQ(QDBusConnection::sessionBus().call(call).type(), QDBusMessage::ReplyMessage);
}

// Installs the portal's registrar of the session bus; false when there is none.
bool usePortal() {
    // Call it once the fake portal is running: the registrar is null when the portal offers no
    // GlobalShortcuts, and HotKey then keeps the registrar it had.
    auto registrar = makePortalHotKeyRegistrar();
    if (!registrar) return false;
    HotKey::useRegistrar(std::move(registrar));
    return true;
}

TEST(DesktopHotKeyPortal, BindsTheShortcutInASessionAndRunsTheActionOnActivated) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    test::FakeDesktopService portal("portal", {"--global-shortcuts"});
    ASSERT_TRUE(portal.running());
    ASSERT_TRUE(usePortal());
    std::vector<std::uint32_t> times;
    // 49 with 0x800 is Alt+Space, which has to arrive at the portal as "ALT+space" below.
    auto created = HotKey::create(49, 0x800, [&](std::uint32_t time) { times.push_back(time); });
    ASSERT_NE(created.hotKey, nullptr);

    // The fake records the calls it receives; one hot key must cost exactly one session and one
    // bind.
    const auto sessions = portal.entries("CreateSession");
    ASSERT_EQ(sessions.size(), 1);
    const auto binds = portal.entries("BindShortcuts");
    ASSERT_EQ(binds.size(), 1);
    EXPECT_TRUE(binds[0]["session_handle"].toString().startsWith("/org/freedesktop/portal/desktop/session/"));
    const QJsonObject shortcut = binds[0]["shortcuts"].toArray().at(0).toObject();
    EXPECT_EQ(shortcut["id"].toString(), "search");
    EXPECT_EQ(shortcut["properties"].toObject()["preferred_trigger"].toString(), "ALT+space");

    activate();
    ASSERT_TRUE(test::waitUntil([&] { return times.size() == 1; }));
    EXPECT_NE(times[0], 0u);

    // Released, its session's activations no longer reach it; a new hot key's do.
    created.hotKey.reset();
    // The second action counts separately. Once it has run, the activation has been delivered, so
    // `times` still holding one entry shows that the released hot key was passed over.
    int second = 0;
    const auto again = HotKey::create(49, 0x800, [&](std::uint32_t) { ++second; });
    ASSERT_NE(again.hotKey, nullptr);
    activate();
    ASSERT_TRUE(test::waitUntil([&] { return second == 1; }));
    EXPECT_EQ(times.size(), 1u);
}

TEST(DesktopHotKeyPortal, ARefusedBindIsReportedAsARefusal) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    test::FakeDesktopService portal("portal", {"--global-shortcuts", "--refuse-bind"});
    ASSERT_TRUE(portal.running());
    ASSERT_TRUE(usePortal());
    std::vector<HotKeyRefusal> refusals;
    // Set before the creation so that the answer can't arrive unheard. The handler refers to the
    // local `refusals`, so it has to be cleared before the test ends; the wait is an EXPECT so
    // that a timeout still reaches that line.
    HotKey::setRefusalHandler([&](HotKeyRefusal reason) { refusals.push_back(reason); });
    const auto created = HotKey::create(49, 0x800, {});
    // The request was accepted; the portal's answer comes later.
    EXPECT_NE(created.hotKey, nullptr);
    EXPECT_TRUE(test::waitUntil([&] { return !refusals.empty(); }));
    HotKey::setRefusalHandler({});
    EXPECT_EQ(refusals, (std::vector<HotKeyRefusal>{HotKeyRefusal::taken}));
}

TEST(DesktopHotKeyPortal, AMalformedSessionAnswerIsARefusal) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    test::FakeDesktopService portal("portal", {"--global-shortcuts", "--bad-session"});
    ASSERT_TRUE(portal.running());
    ASSERT_TRUE(usePortal());
    // Unlike a refused bind, which is reported later through the handler, a bad session answer
    // fails the creation itself: no hot key, a refusal in the result, and no bind sent.
    const auto created = HotKey::create(49, 0x800, {});
    EXPECT_EQ(created.hotKey, nullptr);
    EXPECT_EQ(created.refusal, HotKeyRefusal::taken);
    EXPECT_TRUE(portal.entries("BindShortcuts").isEmpty());
}

TEST(DesktopHotKeyPortal, APortalWithoutGlobalShortcutsOffersNone) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    test::FakeDesktopService portal("portal");
    ASSERT_TRUE(portal.running());
    // The portal is running here, so null comes from the missing interface and not from a missing
    // service.
    EXPECT_EQ(makePortalHotKeyRegistrar(), nullptr);
}

TEST(PortalHotKeyTrigger, NamesModifiersAndTheKeysUSSymbol) {
    struct Row {
        std::uint16_t keyCode;
        std::uint32_t modifiers;
        const char* trigger;
    };
    // The masks are sums: 0x1300 is Control 0x1000, Shift 0x200 and Command 0x100, the last
    // written LOGO. Modifiers come in a fixed order before the key. Key code 52 has no name here,
    // and the whole trigger is then empty rather than a bare "ALT+".
    const Row rows[] = {
        {49, 0x800, "ALT+space"},
        {40, 0x1300, "CTRL+SHIFT+LOGO+k"},
        {96, 0, "F5"},
        {36, 0x1000, "CTRL+Return"},
        {52, 0x800, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.trigger);
        EXPECT_EQ(PortalHotKeyRegistrar::trigger(row.keyCode, row.modifiers), row.trigger);
    }
}

}  // namespace
}  // namespace quarn
