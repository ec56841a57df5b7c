// AppLaunch: what the timing programs that start the built quarn-app share:
// its path, a new user's environment, an event loop run until a condition
// holds, stopping the app, and a row of starts, each timed from the spawn
// until a condition holds.
//
// The programs run inside the desktop runner's session
// (tests/desktop/desktop-run.sh) and define QUARN_BIN_DIR, the folder of the
// built quarn-app. Not thread-safe: the main thread only.
#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "Percentiles.hpp"
#include "QuarnApp/Shell/SingleInstance.hpp"

namespace quarn::bench {

inline QString appPath() { return QStringLiteral(QUARN_BIN_DIR "/quarn-app"); }

// A new user's environment: a home of its own, with its configuration, data
// and cache folders (and so its settings, index and model cache) inside it.
inline QProcessEnvironment freshHome(const QTemporaryDir& home) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath(".config"));
    environment.insert("XDG_DATA_HOME", home.filePath(".local/share"));
    environment.insert("XDG_CACHE_HOME", home.filePath(".cache"));
    for (const char* variable : {"QUARN_DB", "QUARN_ONBOARDING", "QUARN_SELFTEST", "QUARN_SHOWCASE", "HF_HOME",
                                 "HF_HUB_CACHE"})
        environment.remove(variable);
    return environment;
}

// Handles events until `condition` holds, for at most `timeoutMs`; gives
// whether it held.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 120'000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.hasExpired(timeoutMs)) return false;
        QCoreApplication::processEvents();
        QThread::usleep(500);
    }
    return true;
}

// Whether a quarn-app holds its single-instance name on the session bus.
inline bool appNameOwned() {
    return QDBusConnection::sessionBus()
        .interface()
        ->isServiceRegistered(QString::fromLatin1(SingleInstance::kServiceName))
        .value();
}

// Ends `process` politely, and by force after 30 s.
inline void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(30'000)) process.kill(), process.waitForFinished();
}

// Starts quarn-app `starts` times, one after the other. Each process is first
// given to `prepare` (its environment, say), then runs until `visible` holds,
// then is stopped, and the next start waits until it has let go of its bus
// name. Gives the times from the spawn until `visible` held, in milliseconds;
// fewer of them when a start did not get there within two minutes.
inline std::vector<double> startTimes(int starts, const std::function<bool()>& visible,
                                      const std::function<void(QProcess&)>& prepare = {}) {
    std::vector<double> times;
    for (int i = 0; i < starts; ++i) {
        QProcess app;
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (prepare) prepare(app);
        QElapsedTimer clock;
        clock.start();
        app.start(appPath(), {});
        const bool shown = waitUntil(visible);
        if (shown) times.push_back(double(clock.nsecsElapsed()) / 1e6);
        stop(app);
        waitUntil([] { return !appNameOwned(); });
        if (!shown) {
            std::fprintf(stderr, "quarn-app did not reach the awaited state within two minutes\n");
            break;
        }
    }
    return times;
}

inline void report(const char* what, const std::vector<double>& times) {
    if (times.empty()) return;
    const Percentiles figures = percentilesOf(times);
    std::printf("%-44s p50 %7.1f ms   p95 %7.1f ms   (%zu starts, min %.1f, max %.1f)\n", what, figures.p50,
                figures.p95, times.size(), *std::min_element(times.begin(), times.end()), figures.longest);
}

}  // namespace quarn::bench
