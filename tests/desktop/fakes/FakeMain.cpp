// quarn_desktop_fake: the fake desktop services of the desktop tests, one per
// run, chosen by the first argument:
//
//   quarn_desktop_fake notifications [--markup] [--log FILE]
//   quarn_desktop_fake filemanager [--refuse] [--log FILE]
//   quarn_desktop_fake portal [--setting NAMESPACE KEY TYPE:VALUE]...
//                             [--file-chooser [--choose URI]...]
//                             [--global-shortcuts [--refuse-bind] [--bad-session]] [--log FILE]
//   quarn_desktop_fake watcher [--no-host] [--log FILE]
//
// Each owns its well-known name on the session bus, then prints "ready NAME"
// on standard output and serves until it is stopped. It ends with the process
// that started it. Calls are logged to FILE, one JSON object per line.
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>

#include <QCoreApplication>
#include <QDBusConnection>

#include "CallLog.hpp"
#include "FakeFileManager.hpp"
#include "FakeNotificationServer.hpp"
#include "FakePortalFileChooser.hpp"
#include "FakePortalGlobalShortcuts.hpp"
#include "FakePortalSettings.hpp"
#include "FakeStatusWatcher.hpp"

using namespace quarn::fake;

namespace {

struct Options {
    QString kind;
    QString log;
    bool markup = false;
    bool host = true;
    bool fileChooser = false;
    bool globalShortcuts = false;
    bool refuseBind = false;
    bool badSession = false;
    bool refuse = false;
    QStringList chosen;
    SettingsTable settings;
};

Options parse(const QStringList& arguments) {
    if (arguments.size() < 2) throw std::invalid_argument("no service named");
    Options options;
    options.kind = arguments.at(1);
    for (qsizetype i = 2; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        const qsizetype left = arguments.size() - i - 1;
        if (argument == "--log" && left >= 1) options.log = arguments.at(++i);
        else if (argument == "--markup") options.markup = true;
        else if (argument == "--no-host") options.host = false;
        else if (argument == "--file-chooser") options.fileChooser = true;
        else if (argument == "--global-shortcuts") options.globalShortcuts = true;
        else if (argument == "--refuse-bind") options.refuseBind = true;
        else if (argument == "--bad-session") options.badSession = true;
        else if (argument == "--refuse") options.refuse = true;
        else if (argument == "--choose" && left >= 1) options.chosen << arguments.at(++i);
        else if (argument == "--setting" && left >= 3) {
            const QString nameSpace = arguments.at(i + 1);
            options.settings[nameSpace][arguments.at(i + 2)] = typedValue(arguments.at(i + 3));
            i += 3;
        } else {
            throw std::invalid_argument("unknown argument " + argument.toStdString());
        }
    }
    return options;
}

struct Service {
    QString name;
    QString path;
};

// Puts the adaptors of `options.kind` on `object`; gives the name and path.
Service attach(const Options& options, QObject& object, CallLog& log) {
    if (options.kind == "notifications") {
        new FakeNotificationServer(&object, options.markup, log);
        return {"org.freedesktop.Notifications", "/org/freedesktop/Notifications"};
    }
    if (options.kind == "filemanager") {
        new FakeFileManager(&object, options.refuse, log);
        return {"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1"};
    }
    if (options.kind == "portal") {
        auto* settings = new FakePortalSettings(&object, options.settings, log);
        new FakePortalControl(&object, *settings);
        if (options.fileChooser) new FakePortalFileChooser(&object, options.chosen, log);
        if (options.globalShortcuts) {
            auto* shortcuts = new FakePortalGlobalShortcuts(&object, options.refuseBind, options.badSession, log);
            new FakeGlobalShortcutsControl(&object, *shortcuts);
        }
        return {"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop"};
    }
    if (options.kind == "watcher") {
        auto* watcher = new FakeStatusWatcher(&object, options.host, log);
        new FakeStatusWatcherControl(&object, *watcher);
        return {"org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher"};
    }
    throw std::invalid_argument("unknown service " + options.kind.toStdString());
}

}  // namespace

int main(int argc, char** argv) {
    // A fake outlives no test: it ends with the process that started it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    QCoreApplication application(argc, argv);
    Options options;
    try {
        options = parse(application.arguments());
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "quarn_desktop_fake: %s\n", error.what());
        return 2;
    }
    CallLog log(options.log);
    QObject object;
    Service service;
    try {
        service = attach(options, object, log);
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "quarn_desktop_fake: %s\n", error.what());
        return 2;
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "quarn_desktop_fake: no session bus\n");
        return 1;
    }
    bus.registerObject(service.path, &object, QDBusConnection::ExportAdaptors);
    if (options.kind == "watcher" && options.host)
        bus.registerService(QString("org.kde.StatusNotifierHost-%1").arg(QCoreApplication::applicationPid()));
    if (!bus.registerService(service.name)) {
        std::fprintf(stderr, "quarn_desktop_fake: %s is taken\n", qPrintable(service.name));
        return 1;
    }
    std::printf("ready %s\n", qPrintable(service.name));
    std::fflush(stdout);
    return application.exec();
}
