/*
 * Checks the reduced-motion setting as read from the desktop's settings portal. The object reads
 * all settings once, reports that it has settled, and from then on follows the portal's change
 * signals. A fake portal provides the starting values, and changeSetting alters them while the
 * object is alive. Tests on the bus wait for the object to settle before they rely on isOn().
 */
#include "Platform/ReduceMotion/ReduceMotion.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "desktop/DesktopSession.hpp"

namespace quarn {
namespace {

using test::FakeDesktopService;

const QString gnome = "org.gnome.desktop.interface";
const QString kde = "org.kde.kdeglobals.KDE";

// Changes a setting in the fake portal, which then emits SettingChanged.
void changeSetting(const QString& nameSpace, const QString& key, const QVariant& value) {
    // SetSetting belongs to the fake's own test interface and is no part of the real portal's
    // interface.
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                       "io.quarn.test.Portal", "SetSetting");
    // The QDBusVariant wrapper sends the value as a D-Bus variant; without it the argument would
    // have the plain type of the value.
    call << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
    // Blocks until the fake has answered. The object under test learns of the change through its
    // own signal, so callers still have to wait for the effect.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}

std::unique_ptr<ReduceMotion> settledReduceMotion() {
    auto reduceMotion = makePortalReduceMotion();
    // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(test::waitUntil([&] { return reduceMotion->hasSettled(); }));
    return reduceMotion;
}

TEST(ReduceMotion, WithoutABusItIsOff) {
    auto reduceMotion = makePortalReduceMotion(test::noBus());
    // Settled at once, with no wait, as there is nobody to ask.
    EXPECT_TRUE(reduceMotion->hasSettled());
    EXPECT_FALSE(reduceMotion->isOn());
}

class DesktopReduceMotion : public ::testing::Test {
protected:
    void SetUp() override { QUARN_SKIP_WITHOUT_DESKTOP_SESSION(); }
};

TEST_F(DesktopReduceMotion, FollowsTheDesktopsSettings) {
    // Motion is reduced when GNOME's enable-animations is false or KDE's AnimationDurationFactor
    // is zero, whether that comes as a number or as text. A factor of 0.5 only shortens animations
    // and leaves the result off. When the two desktops disagree, the one that asks for less motion
    // wins. The last row gives an unrelated key the text 0, so the key counts and not just the
    // value.
    const struct {
        const char* name;
        QStringList settings;  // --setting arguments of the fake portal
        bool on;
    } rows[] = {
        {"nothing set", {}, false},
        {"GNOME animations off", {"--setting", gnome, "enable-animations", "b:false"}, true},
        {"GNOME animations on", {"--setting", gnome, "enable-animations", "b:true"}, false},
        {"KDE factor 0", {"--setting", kde, "AnimationDurationFactor", "d:0"}, true},
        {"KDE factor 0 as text", {"--setting", kde, "AnimationDurationFactor", "s:0"}, true},
        {"KDE factor 0.5", {"--setting", kde, "AnimationDurationFactor", "d:0.5"}, false},
        {"KDE factor 1 as text", {"--setting", kde, "AnimationDurationFactor", "s:1"}, false},
        {"either is enough",
         {"--setting", gnome, "enable-animations", "b:true", "--setting", kde, "AnimationDurationFactor", "d:0"},
         true},
        {"other keys only", {"--setting", gnome, "gtk-theme", "s:Adwaita", "--setting", kde, "widgetStyle", "s:0"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeDesktopService portal("portal", row.settings);
        ASSERT_TRUE(portal.running());
        auto reduceMotion = settledReduceMotion();
        EXPECT_EQ(reduceMotion->isOn(), row.on);
        EXPECT_EQ(portal.entries("ReadAll").size(), 1) << "read once";
    }
}

TEST_F(DesktopReduceMotion, FollowsAChangeWhileRunning) {
    FakeDesktopService portal("portal", {"--setting", gnome, "enable-animations", "b:true"});
    ASSERT_TRUE(portal.running());
    auto reduceMotion = settledReduceMotion();
    ASSERT_FALSE(reduceMotion->isOn());
    // Attached after settling, so that it counts later changes only.
    QSignalSpy changes(reduceMotion.get(), &ReduceMotion::changed);

    changeSetting(gnome, "enable-animations", false);
    ASSERT_TRUE(test::waitUntil([&] { return changes.size() == 1; }));
    EXPECT_TRUE(reduceMotion->isOn());
    // The signal's first argument is the new state.
    EXPECT_EQ(changes.at(0).at(0).toBool(), true);

    changeSetting(gnome, "enable-animations", true);
    ASSERT_TRUE(test::waitUntil([&] { return changes.size() == 2; }));
    EXPECT_FALSE(reduceMotion->isOn());

    // GNOME's animations are on again at this point, so the KDE factor alone has to turn the
    // result on.
    changeSetting(kde, "AnimationDurationFactor", 0.0);
    ASSERT_TRUE(test::waitUntil([&] { return changes.size() == 3; }));
    EXPECT_TRUE(reduceMotion->isOn());
    EXPECT_EQ(changes.at(2).at(0).toBool(), true);
    EXPECT_EQ(portal.entries("ReadAll").size(), 1) << "changes come by signal, not by reading again";
}

TEST_F(DesktopReduceMotion, WithoutAPortalItIsOff) {
    auto reduceMotion = settledReduceMotion();
    EXPECT_FALSE(reduceMotion->isOn());
}

TEST_F(DesktopReduceMotion, APortalThatStartsLaterIsFollowedByItsSignal) {
    // Settles as off, because no portal is there to answer yet.
    auto reduceMotion = settledReduceMotion();
    FakeDesktopService portal("portal");
    ASSERT_TRUE(portal.running());
    changeSetting(gnome, "enable-animations", false);
    // No value was read at the start, so the signal alone must bring the new state.
    EXPECT_TRUE(test::waitUntil([&] { return reduceMotion->isOn(); }));
}

}  // namespace
}  // namespace quarn
