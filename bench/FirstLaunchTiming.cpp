// timing_FirstLaunch: how fast quarn-app, started for a new user, puts up its
// first-run window.
//
// Runs inside the desktop runner's session, which gives the X server and the
// bus:
//   tests/desktop/desktop-run.sh -- build/default/bench/timing_FirstLaunch [--starts N]
// Figure: spawn to the first-run window ("Welcome to Quarn", 780 x 660) being
// mapped, N starts (default 20), each with a fresh home of its own and a warm
// page cache, p50 and p95 (target 300 ms). The map is seen by an X client in
// this program, waiting on the server's MapNotify events, so the figure is
// within a fraction of a millisecond of the server's own.
#include <poll.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AppLaunch.hpp"

namespace {

using namespace quarn::bench;

constexpr std::string_view kTitle = "Welcome to Quarn";
constexpr int kWidth = 780;
constexpr int kHeight = 660;

template <class Reply>
using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
ReplyPointer<Reply> owned(Reply* reply) {
    return {reply, &std::free};
}

// An X client that sees the first-run window being mapped. The runner's
// session has no window manager, so the application's windows are children
// of the root, and selecting SubstructureNotify on the root delivers their
// MapNotify events here.
class MapWatcher {
public:
    MapWatcher() : connection_(xcb_connect(nullptr, &screen_)) {
        if (xcb_connection_has_error(connection_)) return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screen_; ++i) xcb_screen_next(&screens);
        root_ = screens.data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        netWmName_ = atom("_NET_WM_NAME");
    }
    ~MapWatcher() { xcb_disconnect(connection_); }
    MapWatcher(const MapWatcher&) = delete;
    MapWatcher& operator=(const MapWatcher&) = delete;

    bool connected() const { return xcb_connection_has_error(connection_) == 0 && root_ != XCB_NONE; }

    // Drops the events received so far, such as those of an earlier start.
    void discard() {
        xcb_flush(connection_);
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) std::free(event);
    }

    // Whether the first-run window has been mapped since the last call,
    // waiting up to `waitMs` for the server's next events.
    bool firstRunWindowMapped(int waitMs) {
        if (handleQueued()) return true;
        pollfd socket{xcb_get_file_descriptor(connection_), POLLIN, 0};
        ::poll(&socket, 1, waitMs);
        return handleQueued();
    }

private:
    xcb_atom_t atom(const char* name) {
        const auto reply = owned(xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, std::uint16_t(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : XCB_NONE;
    }

    bool handleQueued() {
        bool mapped = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
                mapped = mapped || (map->event == root_ && !map->override_redirect && isFirstRunWindow(map->window));
            }
            std::free(event);
        }
        return mapped;
    }

    bool isFirstRunWindow(xcb_window_t window) {
        const auto geometry = owned(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
        if (!geometry || geometry->width != kWidth || geometry->height != kHeight) return false;
        return title(window, netWmName_) == kTitle || title(window, XCB_ATOM_WM_NAME) == kTitle;
    }

    std::string title(xcb_window_t window, xcb_atom_t property) {
        if (property == XCB_NONE) return {};
        const auto reply = owned(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr));
        if (!reply || reply->format != 8) return {};
        return {static_cast<const char*>(xcb_get_property_value(reply.get())),
                std::size_t(xcb_get_property_value_length(reply.get()))};
    }

    int screen_ = 0;
    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_NONE;
    xcb_atom_t netWmName_ = XCB_NONE;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    int starts = 20;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--starts") starts = std::atoi(argv[i + 1]);
    if (qEnvironmentVariableIsEmpty("QUARN_DESKTOP_RUNNER") || !QDBusConnection::sessionBus().isConnected()) {
        std::fprintf(stderr, "timing_FirstLaunch: run it inside tests/desktop/desktop-run.sh\n");
        return 2;
    }
    MapWatcher watcher;
    if (!watcher.connected()) {
        std::fprintf(stderr, "timing_FirstLaunch: cannot connect to the X server\n");
        return 2;
    }
    // Each start gets a new home; the last one's goes once its app has stopped.
    std::optional<QTemporaryDir> home;
    const auto newUser = [&](QProcess& app) {
        home.emplace();
        app.setProcessEnvironment(freshHome(*home));
        watcher.discard();
    };
    const auto mapped = [&] { return watcher.firstRunWindowMapped(5); };
    startTimes(1, mapped, newUser);  // warms the page cache
    const std::vector<double> times = startTimes(starts, mapped, newUser);
    report("spawn to first-run window mapped", times);
    return times.size() == std::size_t(starts) ? 0 : 1;
}
