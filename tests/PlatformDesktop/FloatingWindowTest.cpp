// FloatingWindow on the desktop session's X server (no window manager, no
// compositor): the properties it sets, and what it reads, checked from a
// second X client that plays the compositor and the window manager. Offscreen
// every call is a no-op.
#include "Platform/WindowSystem/FloatingWindow.hpp"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QRegion>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "desktop/DesktopSession.hpp"

namespace quarn {
namespace {

// A second X client: it reads the window's properties and plays the parts
// of a compositor and a window manager.
class OtherClient {
public:
    // A null display name means the one in DISPLAY, so this joins the same server as Qt but on a
    // connection of its own. The helper window is never mapped; it exists to own a selection and
    // to carry the property that serverTime() changes.
    OtherClient() : c_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        helper_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, helper_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
    }
    // Disconnecting also makes the server destroy the helper window and drop any selection it
    // owns.
    ~OtherClient() { xcb_disconnect(c_); }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    xcb_atom_t atom(const char* name) {
        // The 0 asks the server to create the atom if it does not exist yet, so a name no one has
        // used still gets a value.
        auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t value = reply->atom;
        std::free(reply);
        return value;
    }
    std::vector<std::uint32_t> property(xcb_window_t window, const char* name) {
        auto* reply = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
        std::vector<std::uint32_t> values;
        // A missing property comes back with format 0, so it reads as an empty vector, the same as
        // one that is present without values.
        if (reply && reply->format == 32) {
            const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            // The length is in bytes: 32 bytes are 8 values.
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    }
    void ownCompositorSelection(bool own) {
        // By convention a compositor for screen 0 owns this selection; handing it to XCB_NONE
        // makes the compositor vanish again.
        xcb_set_selection_owner(c_, own ? helper_ : XCB_NONE, atom("_NET_WM_CM_S0"), XCB_CURRENT_TIME);
        sync();
    }
    void setSupported(const std::vector<xcb_atom_t>& atoms) {
        // A window manager lists the hints it supports in this property of the root window.
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(atoms.size()), atoms.data());
        sync();
    }
    void clearSupported() {
        xcb_delete_property(c_, root_, atom("_NET_SUPPORTED"));
        sync();
    }
    // The server's time now, from the notice of a property change.
    std::uint32_t serverTime() {
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c_, helper_, XCB_CW_EVENT_MASK, &mask);
        // Replacing the property with zero elements still counts as a change, so the server sends
        // a notice stamped with its clock. The event mask must be set first, or no notice would
        // come and the loop would wait on.
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, helper_, atom("QUARN_TIME"), XCB_ATOM_CARDINAL, 32, 0, nullptr);
        xcb_flush(c_);
        std::uint32_t time = 0;
        while (xcb_generic_event_t* event = xcb_wait_for_event(c_)) {
            // The top bit only marks events sent by another client, so it is masked off before the
            // type is compared.
            const bool notice = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
            if (notice) time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
            std::free(event);
            if (notice) break;
        }
        return time;
    }
    xcb_window_t focus() {
        auto* reply = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
        const xcb_window_t window = reply->focus;
        std::free(reply);
        return window;
    }
    // The server handles one connection's requests in order, so a reply to this query means that
    // all earlier requests on it are done. The answer itself is not used.
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

private:
    xcb_connection_t* c_;
    xcb_window_t root_ = 0, helper_ = 0;
};

// Waits until the server has carried out every request Qt's connection has
// sent: a flush only hands them over, and the server may read the other
// client's requests first.
void syncQt() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    // The same round trip as OtherClient::sync(), but on Qt's connection, since a reply on one
    // connection says nothing about the requests of another.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

bool contains(const std::vector<std::uint32_t>& values, std::uint32_t value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

TEST(FloatingWindow, EveryCallIsANoOpOffX11) {
    // The reverse of the other tests: this one runs only where there is no X11, and they need the
    // desktop session.
    if (FloatingWindow::onX11()) GTEST_SKIP() << "runs offscreen";
    QWindow window;
    window.create();
    FloatingWindow::markFloating(window);
    FloatingWindow::activate(window, 1234);
    FloatingWindow::setBlurRegion(window, QRegion(0, 0, 10, 10));
    EXPECT_FALSE(FloatingWindow::compositorRunning());
    EXPECT_FALSE(FloatingWindow::blurOffered());
}

TEST(DesktopFloatingWindow, MarksTheWindowToFloatOnEveryDesktopAndQtKeepsIt) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    ASSERT_TRUE(FloatingWindow::onX11());
    OtherClient other;
    QWindow window;
    window.setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window.setGeometry(10, 10, 100, 60);
    window.create();
    // Marked after create(), which gives the window its X id, and before show(), so the marks are
    // there when it is mapped.
    FloatingWindow::markFloating(window);
    syncQt();
    const auto id = static_cast<xcb_window_t>(window.winId());
    // 0xFFFFFFFF is the value that stands for all desktops.
    EXPECT_EQ(other.property(id, "_NET_WM_DESKTOP"), std::vector<std::uint32_t>{0xFFFFFFFF});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Read only after the window is exposed, because Qt writes this property itself when showing a
    // window and could drop states it did not set.
    const auto states = other.property(id, "_NET_WM_STATE");
    for (const char* state : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE",
                              "_NET_WM_STATE_STICKY"}) {
        SCOPED_TRACE(state);
        EXPECT_TRUE(contains(states, other.atom(state)));
    }
}

TEST(DesktopFloatingWindow, TellsACompositorAndABlurFromTheirAbsence) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    OtherClient other;
    EXPECT_FALSE(FloatingWindow::compositorRunning());
    other.ownCompositorSelection(true);
    EXPECT_TRUE(FloatingWindow::compositorRunning());
    other.ownCompositorSelection(false);
    EXPECT_FALSE(FloatingWindow::compositorRunning());

    EXPECT_FALSE(FloatingWindow::blurOffered());
    // The list also names an unrelated hint, so the blur atom has to be found among others.
    other.setSupported({other.atom("_NET_WM_STATE"), other.atom("_KDE_NET_WM_BLUR_BEHIND_REGION")});
    EXPECT_TRUE(FloatingWindow::blurOffered());
    // The root window outlives this client, so the property would stay for later tests if it were
    // not deleted.
    other.clearSupported();
    EXPECT_FALSE(FloatingWindow::blurOffered());
}

TEST(DesktopFloatingWindow, SetsTheBlurRegionInDevicePixelsAndClearsIt) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    OtherClient other;
    QWindow window;
    window.create();
    const auto id = static_cast<xcb_window_t>(window.winId());
    FloatingWindow::setBlurRegion(window, QRegion(0, 0, 40, 20) + QRegion(5, 20, 30, 4));
    syncQt();
    const auto ratio = static_cast<std::uint32_t>(window.devicePixelRatio());
    // Four numbers per rectangle: x, y, width, height. With a ratio of 2 the second one, 5, 20,
    // 30, 4, becomes 10, 40, 60, 8.
    EXPECT_EQ(other.property(id, "_KDE_NET_WM_BLUR_BEHIND_REGION"),
              (std::vector<std::uint32_t>{0, 0, 40 * ratio, 20 * ratio, 5 * ratio, 20 * ratio, 30 * ratio, 4 * ratio}));
    FloatingWindow::setBlurRegion(window, QRegion());
    syncQt();
    EXPECT_TRUE(other.property(id, "_KDE_NET_WM_BLUR_BEHIND_REGION").empty());
}

TEST(DesktopFloatingWindow, WithoutAWindowManagerActivationFocusesTheWindowAtTheGivenTime) {
    QUARN_SKIP_WITHOUT_DESKTOP_SESSION();
    OtherClient other;
    QWindow panel, elsewhere;
    panel.setGeometry(10, 10, 100, 60);
    elsewhere.setGeometry(200, 10, 50, 50);
    panel.show();
    elsewhere.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&elsewhere));
    const auto id = static_cast<xcb_window_t>(panel.winId());
    elsewhere.requestActivate();
    // The focus must really have reached the other window: otherwise the server has no recent
    // focus change to measure the old time against, and the panel might hold the focus already.
    ASSERT_TRUE(test::waitUntil([&] { return other.focus() == static_cast<xcb_window_t>(elsewhere.winId()); }));

    // A time older than the last focus change is refused by the server...
    FloatingWindow::activate(panel, 1);
    syncQt();
    EXPECT_NE(other.focus(), id);
    // ...the time of a press after it is taken, and kept as the user time.
    const std::uint32_t pressed = other.serverTime();
    FloatingWindow::activate(panel, pressed);
    syncQt();
    EXPECT_EQ(other.focus(), id);
    EXPECT_EQ(other.property(id, "_NET_WM_USER_TIME"), std::vector<std::uint32_t>{pressed});
}

}  // namespace
}  // namespace quarn
