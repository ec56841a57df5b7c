// timing_HotKey: how long a press of the global hot key takes to reach its
// action, and what creating and releasing a grab costs, on a real X server.
//
// Runs inside the desktop runner's session, which gives the X server:
//   tests/desktop/desktop-run.sh -- build/default/bench/timing_HotKey [--presses N]
// Figures, p50 and p95 in milliseconds:
//   - press to action, N presses (default 200) of Alt+Space injected with
//     XTest from a second X connection: from just before the injecting
//     request is flushed to the action running in this process;
//   - create plus release of a hot key (four checked grabs and four ungrabs),
//     N times.
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Platform/HotKey/KeyCodes.hpp"
#include "QuarnApp/HotKey/HotKey.hpp"
#include "bench/EventLoopWait.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

void report(const char* what, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
    std::printf("%-28s n=%zu  p50 %.3f ms  p95 %.3f ms  max %.3f ms\n", what, samples.size(), at(0.5), at(0.95),
                samples.back());
}

// Handles events until `done` holds or a second has passed; gives whether it held.
template <class Done>
bool pumpUntil(Done done) {
    return quarn::bench::runEventLoopUntil(done, std::chrono::seconds(1));
}

class Injector {
public:
    Injector() : connection_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~Injector() { xcb_disconnect(connection_); }
    Injector(const Injector&) = delete;
    Injector& operator=(const Injector&) = delete;

    void key(std::uint8_t type, std::uint8_t keycode) {
        xcb_test_fake_input(connection_, type, keycode, XCB_CURRENT_TIME, root_, 0, 0, 0);
    }
    void flush() { xcb_flush(connection_); }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    int presses = 200;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--presses") == 0) presses = std::max(1, std::atoi(argv[i + 1]));

    auto registrar = quarn::makeX11HotKeyRegistrar();
    if (!registrar) {
        std::fprintf(stderr, "timing_HotKey: needs an X11 display (run it in tests/desktop/desktop-run.sh)\n");
        return 1;
    }
    quarn::HotKey::useRegistrar(std::move(registrar));

    const std::uint8_t alt = 64;  // Alt_L: evdev 56 + 8
    const std::uint8_t space = *quarn::KeyCodes::xKeycode(49);
    Clock::time_point ran;
    int actions = 0;
    auto created = quarn::HotKey::create(49, 0x800, [&](std::uint32_t) {
        ran = Clock::now();
        ++actions;
    });
    if (!created.hotKey) {
        std::fprintf(stderr, "timing_HotKey: Alt+Space is taken\n");
        return 1;
    }

    Injector injector;
    std::vector<double> toAction;
    for (int i = 0; i < presses; ++i) {
        const int before = actions;
        injector.key(XCB_KEY_PRESS, alt);
        injector.key(XCB_KEY_PRESS, space);
        const auto pressed = Clock::now();
        injector.flush();
        if (!pumpUntil([&] { return actions > before; })) {
            std::fprintf(stderr, "timing_HotKey: press %d never arrived\n", i);
            return 1;
        }
        toAction.push_back(milliseconds(ran - pressed));
        injector.key(XCB_KEY_RELEASE, space);
        injector.key(XCB_KEY_RELEASE, alt);
        injector.flush();
        // A press at the same server time as the release before it counts as
        // auto-repeat, and Xvfb's clock is coarse: 3 ms apart was not enough.
        const auto settle = Clock::now() + std::chrono::milliseconds(20);
        pumpUntil([&] { return Clock::now() >= settle; });
    }
    created.hotKey.reset();

    std::vector<double> createRelease;
    for (int i = 0; i < presses; ++i) {
        const auto start = Clock::now();
        auto hotKey = quarn::HotKey::create(109, 0x1800, {});
        hotKey.hotKey.reset();
        createRelease.push_back(milliseconds(Clock::now() - start));
    }

    report("press to action", toAction);
    report("create plus release", createRelease);
    return 0;
}
