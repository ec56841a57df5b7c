/*
 * Helpers for tests that need a real desktop session: fake D-Bus services, activatable service
 * entries, a window manager and a tray host. The session is described by QUARN_DESKTOP_*
 * environment variables. Each helper object starts its process or writes its entry in the
 * constructor, and undoes it in the destructor. The process helpers wait in both directions until
 * the bus or the X server shows the change, because a started or ended process alone does not
 * prove it. Failures are reported as test failures, not exceptions.
 */
#include "DesktopSession.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

namespace quarn::test {

namespace {

QString sessionFolder() { return qEnvironmentVariable("QUARN_DESKTOP_DIR"); }

// Stops `process`: TERM, then KILL after half a minute.
void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(30'000)) {
        process.kill();
        process.waitForFinished(30'000);
    }
}

}  // namespace

bool inDesktopSession() {
    // Both are needed: the folder holds the logs and markers of the helpers, and the bus carries
    // the fakes.
    return !sessionFolder().isEmpty() && QDBusConnection::sessionBus().isConnected();
}

// The condition is tested before the deadline, so it runs at least once even with a timeout of 0.
// Events are processed between tries, since D-Bus replies and process state changes arrive through
// the event loop; the short sleep keeps the loop from spinning.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

// Gives a connection that is not connected, for code that must cope without a bus. It has a name
// of its own, so the shared session bus connection is left alone.
QDBusConnection noBus() {
    return QDBusConnection::connectToBus("unix:path=/nonexistent/quarn-test-bus", "quarn-test-no-bus");
}

bool busNameHasOwner(const QString& name) {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // The connection is checked first, so interface() is not used on a dead one. A failed query
    // yields false, the default value of the reply.
    return bus.isConnected() && bus.interface()->isServiceRegistered(name).value();
}

// Searches depth first, the node itself before its children, and returns the first match with its
// whole subtree. An empty object means that nothing matched.
QJsonObject findMenuEntry(const QJsonObject& node, const QString& label) {
    if (node["properties"].toObject()["label"].toString() == label) return node;
    for (const QJsonValue& child : node["children"].toArray()) {
        const QJsonObject found = findMenuEntry(child.toObject(), label);
        if (!found.isEmpty()) return found;
    }
    return {};
}

FakeDesktopService::FakeDesktopService(const QString& kind, const QStringList& arguments) {
    static int started = 0;
    // The counter is shared by all kinds within the process, so two fakes of the same kind get
    // different logs. The second fake started ends in "-2.log", whatever its kind.
    logPath_ = QString("%1/%2-%3.log").arg(sessionFolder(), kind).arg(++started);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ASAN_OPTIONS", "detect_leaks=0");  // a fake's leaks are no test's concern
    process_.setProcessEnvironment(environment);
    // Errors go straight to the test's output, while standard output stays a pipe for the "ready"
    // line read below.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(qEnvironmentVariable("QUARN_DESKTOP_FAKE"), QStringList{kind} + arguments + QStringList{"--log", logPath_});

    // The fake prints "ready NAME" once it owns NAME.
    QString name;
    waitUntil([&] {
        // Ends the wait at once if the process exits early. The name is still empty then, which
        // the check below takes as a failed start.
        if (process_.state() == QProcess::NotRunning) return true;
        // Everything after the first space is the name: "ready org.example.Menu" gives
        // "org.example.Menu".
        if (process_.canReadLine()) name = QString::fromUtf8(process_.readLine()).trimmed().section(' ', 1);
        return !name.isEmpty();
    });
    if (name.isEmpty() || !waitUntil([&] { return busNameHasOwner(name); })) {
        ADD_FAILURE() << "the fake " << kind.toStdString() << " did not start";
        stop(process_);
        return;
    }
    // Set after the name was seen on the bus; after a failed start it stays empty.
    busName_ = name;
}

FakeDesktopService::~FakeDesktopService() {
    stop(process_);
    // Waits for the name to go, so that the next fake or a test for an absent service does not
    // still see this one.
    if (running() && !waitUntil([&] { return !busNameHasOwner(busName_); }))
        ADD_FAILURE() << busName_.toStdString() << " stayed on the bus";
}

QList<QJsonObject> FakeDesktopService::log() const {
    QList<QJsonObject> entries;
    QFile file(logPath_);
    if (!file.open(QIODevice::ReadOnly)) return entries;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // A line without a newline is still being written by the fake. It is left out now and read
        // whole by a later call, since the file is read from the start each time.
        if (line.endsWith('\n')) entries << QJsonDocument::fromJson(line).object();
    }
    return entries;
}

QList<QJsonObject> FakeDesktopService::entries(const QString& name) const {
    QList<QJsonObject> named;
    for (const QJsonObject& entry : log()) {
        // An entry may carry its name under "method" or under "event"; either one matches.
        if (entry.value("method").toString() == name || entry.value("event").toString() == name) named << entry;
    }
    return named;
}

QList<QJsonObject> FakeDesktopService::waitForEntries(const QString& name, qsizetype count, int timeoutMs) const {
    QList<QJsonObject> found;
    // Each try replaces `found`. On a timeout the caller therefore gets the entries of the last
    // try, possibly fewer than `count`, and has to check the size.
    waitUntil([&] { return (found = entries(name)).size() >= count; }, timeoutMs);
    return found;
}

namespace {

void reloadBus() {
    // Makes the bus read its service folders again. The call blocks until the reply, so later
    // steps do not overtake it.
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReloadConfig"));
}

}  // namespace

ActivatableService::ActivatableService(const QString& name)
    : file_(qEnvironmentVariable("QUARN_DESKTOP_SERVICES") + "/" + name + ".service") {
    QFile entry(file_);
    written_ = entry.open(QIODevice::WriteOnly) &&
               entry.write(("[D-BUS Service]\nName=" + name + "\nExec=/bin/false\n").toUtf8()) > 0;
    // Closing flushes the text to disk, which must happen before the bus is told to read the
    // folder.
    entry.close();
    reloadBus();
}

ActivatableService::~ActivatableService() {
    // Removed before the reload; in the other order the bus would read the entry again and keep
    // offering the name.
    QFile::remove(file_);
    reloadBus();
}

bool trayHostPresent() {
    int screen = 0;
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> x(xcb_connect(nullptr, &screen),
                                                                           xcb_disconnect);
    // xcb_connect() returns an object even when it fails, so the error has to be asked for, and
    // that object is still released by xcb_disconnect.
    if (xcb_connection_has_error(x.get())) return false;
    // A tray host owns one selection per screen, named after the screen number:
    // "_NET_SYSTEM_TRAY_S0" for screen 0. The presence of an owner is what tells that a host is
    // running.
    const QByteArray selection = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
    const std::unique_ptr<xcb_intern_atom_reply_t, void (*)(void*)> atom(
        xcb_intern_atom_reply(x.get(), xcb_intern_atom(x.get(), 0, static_cast<uint16_t>(selection.size()), selection.constData()), nullptr),
        free);
    if (!atom) return false;
    const std::unique_ptr<xcb_get_selection_owner_reply_t, void (*)(void*)> owner(
        xcb_get_selection_owner_reply(x.get(), xcb_get_selection_owner(x.get(), atom->atom), nullptr), free);
    return owner && owner->owner != XCB_NONE;
}

namespace {

using Reply = std::unique_ptr<void, void (*)(void*)>;

xcb_atom_t internAtom(xcb_connection_t* x, const char* name) {
    const Reply reply(xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, uint16_t(std::strlen(name)), name), nullptr), free);
    return reply ? static_cast<xcb_intern_atom_reply_t*>(reply.get())->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The window that `window`'s property `atom` names; none without one.
xcb_window_t windowProperty(xcb_connection_t* x, xcb_window_t window, xcb_atom_t atom) {
    // Asks for one 32-bit unit, as a single window id needs no more. If `window` no longer exists
    // the server answers with an error, the reply is null and the result is XCB_NONE.
    const Reply reply(
        xcb_get_property_reply(x, xcb_get_property(x, 0, window, atom, XCB_ATOM_WINDOW, 0, 1), nullptr), free);
    auto* property = static_cast<xcb_get_property_reply_t*>(reply.get());
    if (!property || xcb_get_property_value_length(property) < int(sizeof(xcb_window_t))) return XCB_NONE;
    return *static_cast<xcb_window_t*>(xcb_get_property_value(property));
}

}  // namespace

bool windowManagerPresent() {
    int screen = 0;
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> x(xcb_connect(nullptr, &screen),
                                                                           xcb_disconnect);
    if (xcb_connection_has_error(x.get())) return false;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x.get()));
    // Steps to the default screen that xcb_connect() reported, since the property is looked up on
    // that screen's root window.
    for (int i = 0; i < screen && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return false;
    const xcb_atom_t check = internAtom(x.get(), "_NET_SUPPORTING_WM_CHECK");
    const xcb_window_t named = windowProperty(x.get(), screens.data->root, check);
    // A manager that has gone may leave the root's property behind; the
    // window it named goes with it.
    return named != XCB_NONE && windowProperty(x.get(), named, check) == named;
}

WindowManager::WindowManager() {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    // The check window comes early in the manager's start, before it takes
    // the windows mapped meanwhile; the start-up command runs once it does.
    const QString started = QString("%1/window-manager-%2.started").arg(sessionFolder()).arg(QCoreApplication::applicationPid());
    // The name is made from this process's id, so an earlier WindowManager in the same process
    // leaves a file of the same name. Left there, it would signal the start too soon.
    QFile::remove(started);
    process_.start(QStringLiteral("openbox"),
                   {QStringLiteral("--sm-disable"), QStringLiteral("--startup"), QStringLiteral("touch ") + started});
    running_ = waitUntil([&] {
        return process_.state() != QProcess::NotRunning && QFile::exists(started) && windowManagerPresent();
    });
    if (!running_) ADD_FAILURE() << "the window manager did not start";
}

WindowManager::~WindowManager() {
    stop(process_);
    // Skipped if the manager was not seen running. Otherwise the wait keeps the next instance from
    // taking the old manager's window for its own.
    if (running_ && !waitUntil([] { return !windowManagerPresent(); })) ADD_FAILURE() << "the window manager stayed";
}

TrayHost::TrayHost(const QString& tint) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    QStringList arguments{"tray-host"};
    // An empty tint is left out altogether, so the runner does not receive an empty argument.
    if (!tint.isEmpty()) arguments << tint;
    process_.start(qEnvironmentVariable("QUARN_DESKTOP_RUNNER"), arguments);
    // The process must be alive and the tray selection owned; the selection alone could belong to
    // another host.
    running_ = waitUntil([&] { return process_.state() != QProcess::NotRunning && trayHostPresent(); });
    if (!running_) ADD_FAILURE() << "the tray host did not start";
}

TrayHost::~TrayHost() {
    stop(process_);
    // The selection has to be free again before a following test can rely on there being no tray.
    if (running_ && !waitUntil([] { return !trayHostPresent(); })) ADD_FAILURE() << "the tray host stayed";
}

}  // namespace quarn::test

// Lets googletest show a QString as quoted text in failure messages. It stands outside the
// namespace because googletest finds it by argument-dependent lookup, and QString is a global
// type.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
