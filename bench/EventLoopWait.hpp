// Waiting in the timing programs as the application waits: in a running
// event loop, asleep between events. A loop over processEvents() never
// sleeps (its time limit only bounds one pass), and a thread that spins is
// treated as a CPU hog on a loaded machine and waits out other programs'
// time slices, which skews every main-thread figure.
#pragma once

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>

namespace quarn::bench {

// Runs the event loop until `done` holds or `limit` has passed; gives whether
// `done` held. `done` is checked every `poll`.
inline bool runEventLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                              std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
    if (done()) return true;
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    check.start(poll);
    loop.exec();
    return done();
}

// Runs the event loop for `span`.
inline void runEventLoopFor(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace quarn::bench
