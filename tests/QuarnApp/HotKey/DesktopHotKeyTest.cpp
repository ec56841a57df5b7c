// The hot key's grabs on a real X server (the desktop session's Xvfb), driven
// by XTest presses through xdotool.
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include "Platform/HotKey/KeyCodes.hpp"
#include "Platform/HotKey/X11HotKeyRegistrar.hpp"
#include "QuarnApp/HotKey/HotKey.hpp"
#include "QuarnApp/HotKey/ShortcutRecorder.hpp"
#include "QuarnApp/HotKey/ShortcutSettings.hpp"
#include "desktop/DesktopSession.hpp"
#include "support/FakeDefaults.hpp"

namespace quarn {
namespace {

constexpr std::uint16_t kSpace = 49, kF12 = 111;
constexpr std::uint32_t kAltMask = 0x800;

void xdotool(const QStringList& arguments) {
    ASSERT_EQ(QProcess::execute("xdotool", arguments), 0) << arguments.join(' ').toStdString();
}

// A second X client, which can hold a combination the way another
// application does.
class OtherClient {
public:
    OtherClient() : connection_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~OtherClient() { xcb_disconnect(connection_); }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    // Grabs `virtualKey` with `mask`; gives whether the server allowed it.
    bool grab(std::uint16_t virtualKey, std::uint32_t mask) {
        const auto keycode = KeyCodes::xKeycode(virtualKey);
        xcb_generic_error_t* error = xcb_request_check(
            connection_, xcb_grab_key_checked(connection_, 0, root_, KeyCodes::xModifiers(mask), *keycode,
                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(error);
        return error == nullptr;
    }
    void ungrab(std::uint16_t virtualKey, std::uint32_t mask) {
        xcb_ungrab_key(connection_, *KeyCodes::xKeycode(virtualKey), root_, KeyCodes::xModifiers(mask));
        xcb_aux_sync();
    }

private:
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
};

class DesktopHotKey : public testing::Test {
protected:
    void SetUp() override {
        QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
        auto registrar = makeX11HotKeyRegistrar();
        ASSERT_NE(registrar, nullptr) << "the tests run on X11";
        HotKey::useRegistrar(std::move(registrar));
        // A second hot key marks the end of a series of presses: once its
        // press has arrived, every earlier X event has been handled.
        auto marker = HotKey::create(kF12, kAltMask, [this](std::uint32_t) { ++markers_; });
        ASSERT_NE(marker.hotKey, nullptr);
        marker_ = std::move(marker.hotKey);
    }
    void TearDown() override { marker_.reset(); }

    // Presses the marker and waits until it arrives.
    void settle() {
        const int expected = markers_ + 1;
        xdotool({"key", "alt+F12"});
        ASSERT_TRUE(test::waitUntil([&] { return markers_ == expected; })) << "the marker press never arrived";
    }

    std::shared_ptr<HotKey> marker_;
    int markers_ = 0;
};

TEST_F(DesktopHotKey, AltSpaceRunsTheActionOnceAlsoWithNumLock) {
    std::vector<std::uint32_t> times;
    const auto created = HotKey::create(kSpace, kAltMask, [&](std::uint32_t time) { times.push_back(time); });
    ASSERT_NE(created.hotKey, nullptr) << "refused: " << static_cast<int>(*created.refusal);
    xdotool({"key", "alt+space"});
    settle();
    EXPECT_EQ(times.size(), 1u);
    EXPECT_NE(times.at(0), 0u) << "the press's server time reaches the action";

    xdotool({"key", "Num_Lock"});
    xdotool({"key", "alt+space"});
    settle();
    xdotool({"key", "Num_Lock"});
    EXPECT_EQ(times.size(), 2u);
}

TEST_F(DesktopHotKey, AHeldKeyRunsTheActionOnce) {
    int presses = 0;
    const auto created = HotKey::create(kSpace, kAltMask, [&](std::uint32_t) { ++presses; });
    ASSERT_NE(created.hotKey, nullptr);
    xdotool({"keydown", "alt+space", "sleep", "0.5", "keyup", "alt+space"});
    settle();
    EXPECT_EQ(presses, 1);
}

// Xvfb repeats no key that XTest holds down, so the server's two forms of
// auto-repeat are handed to the registrar's event filter as it would get them.
TEST(DesktopX11HotKeyRegistrar, AutoRepeatReportsOnePressPerPress) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    xcb_connection_t* connection = x11->connection();
    X11HotKeyRegistrar registrar(connection, xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root);
    std::vector<std::uint32_t> times;
    registrar.setPressHandler([&](std::uint32_t, std::uint32_t time) { times.push_back(time); });
    ASSERT_FALSE(registrar.registerKey(7, kSpace, kAltMask));
    const std::uint8_t space = *KeyCodes::xKeycode(kSpace);
    const auto send = [&](std::uint8_t type, std::uint16_t state, std::uint32_t time) {
        xcb_key_press_event_t event{};
        event.response_type = type;
        event.detail = space;
        event.state = state;
        event.time = time;
        return registrar.nativeEventFilter("xcb_generic_event_t", &event, nullptr);
    };
    const std::uint16_t alt = XCB_MOD_MASK_1, numLock = XCB_MOD_MASK_2;
    EXPECT_TRUE(send(XCB_KEY_PRESS, alt, 100));
    // Repeats as releases and presses at the same time...
    EXPECT_TRUE(send(XCB_KEY_RELEASE, alt, 600));
    EXPECT_TRUE(send(XCB_KEY_PRESS, alt, 600));
    EXPECT_TRUE(send(XCB_KEY_RELEASE, alt, 633));
    EXPECT_TRUE(send(XCB_KEY_PRESS, alt, 633));
    // ...or, detectably, as presses alone.
    EXPECT_TRUE(send(XCB_KEY_PRESS, alt, 666));
    EXPECT_TRUE(send(XCB_KEY_RELEASE, alt, 700));
    // The next press, with Num Lock on, counts again; another modifier does not match.
    EXPECT_TRUE(send(XCB_KEY_PRESS, alt | numLock, 900));
    EXPECT_TRUE(send(XCB_KEY_RELEASE, alt | numLock, 950));
    EXPECT_FALSE(send(XCB_KEY_PRESS, XCB_MOD_MASK_CONTROL, 1000));
    EXPECT_EQ(times, (std::vector<std::uint32_t>{100, 900}));
    registrar.unregisterKey(7);
}

TEST_F(DesktopHotKey, ACombinationAnotherClientHoldsIsTaken) {
    OtherClient other;
    ASSERT_TRUE(other.grab(kSpace, kAltMask));
    const std::size_t before = HotKey::registeredCount();
    const auto created = HotKey::create(kSpace, kAltMask, {});
    EXPECT_EQ(created.hotKey, nullptr);
    EXPECT_EQ(created.refusal, HotKeyRefusal::taken);
    EXPECT_EQ(HotKey::registeredCount(), before);

    // As the shell registers through it, the settings see the refusal.
    test::FakeDefaults store;
    ShortcutSettings settings(store);
    std::shared_ptr<HotKey> current;
    settings.setRegister([&](const Shortcut& s) {
        current.reset();
        current = HotKey::create(s.keyCode, s.carbonModifiers, {}).hotKey;
        return current != nullptr;
    });
    settings.update(Shortcut{kSpace, kAltMask | 0x200});
    EXPECT_FALSE(settings.conflicted());
    settings.update(Shortcut{kSpace, kAltMask});
    EXPECT_TRUE(settings.conflicted());

    // The failed creation left none of its four grabs: once the other client
    // lets go, the combination can be had.
    other.ungrab(kSpace, kAltMask);
    settings.update(Shortcut{kSpace, kAltMask});
    EXPECT_FALSE(settings.conflicted());
}

// "The default hot key is taken": the window manager (here another client)
// holds Alt+Space before the first launch registers; the next default takes
// its place and answers its presses.
TEST_F(DesktopHotKey, AtFirstLaunchAnAltSpaceHeldByAnotherClientGivesWayToCtrlAltSpace) {
    OtherClient other;
    ASSERT_TRUE(other.grab(kSpace, kAltMask));
    test::FakeDefaults store;
    ShortcutSettings settings(store);
    std::shared_ptr<HotKey> current;
    int presses = 0;
    settings.setRegister([&](const Shortcut& s) {
        current.reset();
        current = HotKey::create(s.keyCode, s.carbonModifiers, [&](std::uint32_t) { ++presses; }).hotKey;
        return current != nullptr;
    });
    ASSERT_TRUE(settings.registerAtLaunch());
    EXPECT_EQ(settings.shortcut().displayText(), "Ctrl+Alt+Space");
    EXPECT_FALSE(settings.conflicted());
    xdotool({"key", "ctrl+alt+space"});
    settle();
    EXPECT_EQ(presses, 1);
    current.reset();
    other.ungrab(kSpace, kAltMask);
}

TEST_F(DesktopHotKey, ReleasedItNoLongerReceivesAndCanBeMadeAgain) {
    int first = 0, second = 0;
    auto created = HotKey::create(kSpace, kAltMask, [&](std::uint32_t) { ++first; });
    ASSERT_NE(created.hotKey, nullptr);
    created.hotKey.reset();
    OtherClient other;
    EXPECT_TRUE(other.grab(kSpace, kAltMask)) << "the release left a grab";
    other.ungrab(kSpace, kAltMask);
    xdotool({"key", "alt+space"});
    settle();
    EXPECT_EQ(first, 0);

    const auto again = HotKey::create(kSpace, kAltMask, [&](std::uint32_t) { ++second; });
    ASSERT_NE(again.hotKey, nullptr);
    xdotool({"key", "alt+space"});
    settle();
    EXPECT_EQ(second, 1);
    EXPECT_EQ(first, 0);
}

TEST_F(DesktopHotKey, SuspendedItHoldsNoGrabUntilRestored) {
    const auto created = HotKey::create(kSpace, kAltMask, {});
    ASSERT_NE(created.hotKey, nullptr);
    OtherClient other;
    EXPECT_FALSE(other.grab(kSpace, kAltMask));
    HotKey::setSuspended(true);
    EXPECT_TRUE(other.grab(kSpace, kAltMask)) << "suspended, the combination is free";
    other.ungrab(kSpace, kAltMask);
    HotKey::setSuspended(false);
    EXPECT_FALSE(other.grab(kSpace, kAltMask)) << "restored, it is held again";
    EXPECT_TRUE(HotKey::isRegistered(created.hotKey->id()));
}

TEST_F(DesktopHotKey, RecordingSuspendsTheGrabUntilItEnds) {
    const auto created = HotKey::create(kSpace, kAltMask, {});
    ASSERT_NE(created.hotKey, nullptr);
    test::FakeDefaults store;
    ShortcutSettings settings(store);
    ShortcutRecorder recorder(settings);
    recorder.show();
    OtherClient other;
    QTest::mouseClick(&recorder, Qt::LeftButton);
    ASSERT_TRUE(recorder.isRecording());
    EXPECT_TRUE(other.grab(kSpace, kAltMask)) << "recording, the combination is free";
    other.ungrab(kSpace, kAltMask);
    QTest::mouseClick(&recorder, Qt::LeftButton);
    ASSERT_FALSE(recorder.isRecording());
    EXPECT_FALSE(other.grab(kSpace, kAltMask)) << "after recording, it is held again";
    EXPECT_EQ(store.writes(), 0);
}

// Symptom: a combination another client held, recorded while the grabs were
// suspended, registered without a check and did not show as conflicted.
TEST_F(DesktopHotKey, ACombinationRecordedWhileSuspendedIsStillChecked) {
    constexpr std::uint16_t kK = 40;
    OtherClient other;
    ASSERT_TRUE(other.grab(kK, kAltMask));
    test::FakeDefaults store;
    ShortcutSettings settings(store);
    std::shared_ptr<HotKey> current;
    settings.setRegister([&](const Shortcut& s) {
        current.reset();
        current = HotKey::create(s.keyCode, s.carbonModifiers, {}).hotKey;
        return current != nullptr;
    });
    ShortcutRecorder recorder(settings);
    recorder.show();
    QTest::mouseClick(&recorder, Qt::LeftButton);
    ASSERT_TRUE(recorder.isRecording());
    QTest::keyClick(&recorder, Qt::Key_K, Qt::AltModifier);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(settings.shortcut(), (Shortcut{kK, kAltMask}));
    EXPECT_TRUE(settings.conflicted());
}

TEST_F(DesktopHotKey, AKeyCodeWithoutAnXKeycodeIsRefused) {
    const auto created = HotKey::create(52, kAltMask, {});
    EXPECT_EQ(created.hotKey, nullptr);
    EXPECT_EQ(created.refusal, HotKeyRefusal::taken);
}

}  // namespace
}  // namespace quarn
