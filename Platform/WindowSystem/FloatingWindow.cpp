/*
 * Talks to the X server and the window manager over the connection Qt already holds, through
 * window properties, root window messages and selection queries. Each public call that needs the
 * server first takes connection() and gives up when it is null. Names become atoms through one
 * cached table, shared by all calls without a lock. Calls that change something end with a flush,
 * since xcb otherwise keeps the requests in its buffer; queries wait for their reply.
 */
#include "Platform/WindowSystem/FloatingWindow.hpp"

#include <xcb/xcb.h>

#include <QByteArray>
#include <QRectF>
#include <QGuiApplication>
#include <QHash>
#include <QRegion>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace quarn::FloatingWindow {

namespace {

constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
constexpr std::uint32_t kSourceApplication = 1;  // _NET_ACTIVE_WINDOW's source indication

// xcb hands out replies allocated with malloc, which the caller must release with free, not
// delete.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_connection_t* connection() {
    if (!onX11()) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t* c) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    return screen ? screen->root : XCB_NONE;
}

// The atoms interned on one connection. An atom never changes while its
// server runs, and interning one waits for the server's answer: each name is
// asked for once per connection. The table is emptied with the application,
// whose connection goes with it.
struct AtomTable {
    xcb_connection_t* connection = nullptr;
    QHash<QByteArray, xcb_atom_t> atoms;
};

AtomTable& atomTable() {
    static AtomTable table;
    return table;
}

void forgetAtoms() { atomTable() = {}; }

xcb_atom_t atom(xcb_connection_t* c, const QByteArray& name) {
    AtomTable& table = atomTable();
    // Atoms are valid only on the server that issued them, so another connection starts with an
    // empty table. The cleanup is registered only while the table has no connection, not again
    // when one replaces another.
    if (table.connection != c) {
        if (!table.connection) qAddPostRoutine(forgetAtoms);
        table = {c, {}};
    }
    if (const auto found = table.atoms.constFind(name); found != table.atoms.cend()) return *found;
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.constData()), nullptr));
    if (!reply) return XCB_ATOM_NONE;  // asked again next time
    table.atoms.insert(name, reply->atom);
    return reply->atom;
}

// The screen number of the display the application runs on (":0.1" gives 1).
int screenNumber() {
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    // The search starts at the last colon, so dots in a host name do not count: a.b:0 gives screen
    // 0 and a.b:0.1 gives 1. An unset DISPLAY gives 0.
    const qsizetype dot = display.indexOf('.', colon < 0 ? 0 : colon);
    return dot < 0 ? 0 : display.mid(dot + 1).toInt();
}

void sendToRoot(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    // A window manager holds the substructure redirect on the root window, and this mask is what
    // delivers the message to it. The data words not set here stay zero.
    xcb_send_event(c, 0, rootWindow(c), XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
}

// Whether the window manager lists `name` in the root window's _NET_SUPPORTED.
bool supported(xcb_connection_t* c, const QByteArray& name) {
    const xcb_atom_t wanted = atom(c, name);
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, rootWindow(c), atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 4096), nullptr));
    // A root window without the property answers with format 0, which counts as nothing supported.
    if (!reply || reply->format != 32) return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::find(atoms, atoms + count, wanted) != atoms + count;
}

}  // namespace

bool onX11() { return qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb"); }

void markFloating(QWindow& window) {
    xcb_connection_t* c = connection();
    if (!c) return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    const std::vector<xcb_atom_t> states{atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), atom(c, "_NET_WM_STATE_SKIP_PAGER"),
                                         atom(c, "_NET_WM_STATE_ABOVE"), atom(c, "_NET_WM_STATE_STICKY")};
    // Writing the property directly works because the window is not mapped yet: the window manager
    // reads it when the window is mapped. On a mapped window, state changes have to be requested
    // by a message to the root window.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(states.size()), states.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &kAllDesktops);
    xcb_flush(c);
}

void activate(QWindow& window, std::uint32_t time) {
    xcb_connection_t* c = connection();
    // Zero is no usable time: in _NET_WM_USER_TIME it asks that a newly mapped window not be
    // focused, and in a focus request it means the server's current time.
    if (!c || time == 0) return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    // This goes out before the activation request, and the server handles one connection's
    // requests in order, so the time is in place when the window manager gets the message.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_USER_TIME"), XCB_ATOM_CARDINAL, 32, 1, &time);
    if (supported(c, "_NET_ACTIVE_WINDOW")) {
        sendToRoot(c, id, atom(c, "_NET_ACTIVE_WINDOW"), kSourceApplication, time);
    } else {
        // No window manager to ask: the server takes the focus request only
        // with a time no older than its last focus change, and Qt's own
        // request carries the time of the last event Qt saw, which may be.
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, id, time);
    }
    xcb_flush(c);
}

bool compositorRunning() {
    xcb_connection_t* c = connection();
    if (!c) return false;
    // The selection has one name per screen, such as _NET_WM_CM_S0 for screen 0. It is queried on
    // each call, so a compositor that starts or stops later is noticed.
    const xcb_atom_t selection = atom(c, "_NET_WM_CM_S" + QByteArray::number(screenNumber()));
    Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return reply && reply->owner != XCB_NONE;
}

bool blurOffered() {
    xcb_connection_t* c = connection();
    return c && supported(c, "_KDE_NET_WM_BLUR_BEHIND_REGION");
}

void setBlurRegion(QWindow& window, const QRegion& region) {
    xcb_connection_t* c = connection();
    if (!c) return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t property = atom(c, "_KDE_NET_WM_BLUR_BEHIND_REGION");
    if (region.isEmpty()) {
        xcb_delete_property(c, id, property);
    } else {
        const qreal ratio = window.devicePixelRatio();
        std::vector<std::uint32_t> values;
        for (const QRect& rect : region) {
            // The property takes device pixels, four values a rectangle. At ratio 1.5 a rectangle
            // at (10, 20) of 100 x 40 becomes 15, 30, 150, 60; fractional results are rounded to
            // whole pixels.
            const QRect device = QRectF(QPointF(rect.topLeft()) * ratio, QSizeF(rect.size()) * ratio).toRect();
            for (const int value : {device.x(), device.y(), device.width(), device.height()})
                values.push_back(static_cast<std::uint32_t>(value));
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, property, XCB_ATOM_CARDINAL, 32,
                            static_cast<std::uint32_t>(values.size()), values.data());
    }
    xcb_flush(c);
}

}  // namespace quarn::FloatingWindow
