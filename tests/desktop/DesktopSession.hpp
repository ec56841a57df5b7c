// DesktopSession: what a test sees of the private desktop session that
// desktop-run.sh made for it (see tests/desktop/DesktopTests.cmake), and the
// fake desktop services and tray host a test starts and stops inside it.
//
// Suites whose names begin with "Desktop" run inside the session; run outside
// it (the program started by hand), they skip through
// QUARN_SKIP_WITHOUT_DESKTOP_SESSION().
//
// Thread safety: main thread only.
#pragma once

#include <functional>
#include <optional>
#include <ostream>

#include <QDBusConnection>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace quarn::test {

// True iff this process runs inside the runner's session.
bool inDesktopSession();

#define QUARN_SKIP_WITHOUT_DESKTOP_SESSION()                                            \
    if (!::quarn::test::inDesktopSession()) GTEST_SKIP() << "needs the desktop session " \
                                                            "(tests/desktop/desktop-run.sh)"

// Waits, handling events, until `condition` holds or `timeoutMs` have passed;
// gives whether it held.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 120'000);

// One fake desktop service of quarn_desktop_fake, started by the constructor
// and stopped by the destructor.
//   FakeDesktopService server("notifications", {"--markup"});
// The constructor returns once the service owns its name on the session bus,
// and fails the test when it does not within two minutes (then running() is
// false). The destructor returns once the name is gone from the bus.
class FakeDesktopService {
public:
    explicit FakeDesktopService(const QString& kind, const QStringList& arguments = {});
    ~FakeDesktopService();
    FakeDesktopService(const FakeDesktopService&) = delete;
    FakeDesktopService& operator=(const FakeDesktopService&) = delete;

    bool running() const { return !busName_.isEmpty(); }
    const QString& busName() const { return busName_; }

    // The calls logged so far, oldest first.
    QList<QJsonObject> log() const;
    // The logged calls whose "method" (or "event") is `name`.
    QList<QJsonObject> entries(const QString& name) const;
    // Waits until at least `count` entries named `name` are logged; gives them.
    QList<QJsonObject> waitForEntries(const QString& name, qsizetype count = 1, int timeoutMs = 120'000) const;

private:
    QString logPath_;
    QString busName_;
    QProcess process_;
};

// A service file in the bus's service folder whose program (/bin/false) ends
// without taking the name, for as long as the object lives: the service can
// be activated, and every call to it fails at once.
class ActivatableService {
public:
    explicit ActivatableService(const QString& name);
    ~ActivatableService();
    ActivatableService(const ActivatableService&) = delete;
    ActivatableService& operator=(const ActivatableService&) = delete;

    bool written() const { return written_; }

private:
    QString file_;
    bool written_ = false;
};

// Whether an XEmbed tray host runs on the display: iff the X server knows an
// owner of the system-tray selection (_NET_SYSTEM_TRAY_S<screen>).
bool trayHostPresent();

// The XEmbed tray host (trayer) of the session, started by the constructor,
// which returns once the host owns the system-tray selection, and stopped by
// the destructor, which returns once the selection has no owner. Its bar is
// all of the colour `tint` ("0xRRGGBB"; default: the desktop theme's).
class TrayHost {
public:
    explicit TrayHost(const QString& tint = {});
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    bool running() const { return running_; }

private:
    QProcess process_;
    bool running_ = false;
};

// Whether a window manager runs on the display: iff the root window names a
// window that carries the manager's check (_NET_SUPPORTING_WM_CHECK).
bool windowManagerPresent();

// A window manager (openbox) for the session, which has none of its own:
// started by the constructor, which returns once it has started up, and
// stopped by the destructor, which returns once it has gone. Windows shown
// meanwhile get its frames, and moves handed to it (startSystemMove) happen.
class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool running() const { return running_; }

private:
    QProcess process_;
    bool running_ = false;
};

// A D-Bus connection that is not connected: the case of a process without a
// session bus.
QDBusConnection noBus();

// Whether the session bus has an owner of `name`.
bool busNameHasOwner(const QString& name);

// The entry labelled `label` in a menu layout that the fake watcher logged
// (its "layout"), searched depth first; empty when there is none.
QJsonObject findMenuEntry(const QJsonObject& layout, const QString& label);

}  // namespace quarn::test

// Shows a QString in GoogleTest's messages as its text.
void PrintTo(const QString& text, std::ostream* out);
