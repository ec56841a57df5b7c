// The process entry of quarn-app: a tray application without a main window,
// one instance per session.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Files/StallGuard.hpp"
#include "Platform/Linux/DescriptorLimit.hpp"
#include "Platform/StatusItem/SystemTrayStatusItem.hpp"
#include "QuarnApp/Shell/AppDelegate.hpp"
#include "QuarnApp/Shell/CommandLine.hpp"
#include "QuarnApp/Shell/QuitSignals.hpp"
#include "QuarnApp/Shell/SingleInstance.hpp"

namespace quarn {
namespace {

// The application id: the D-Bus name, the autostart entry's and the desktop
// entry's name, the notification hint.
constexpr const char* kApplicationId = "io.quarn.Quarn";

// SIGTERM, SIGINT and SIGHUP end the application the way its Quit does.
std::unique_ptr<QuitSignals> catchQuitSignals(AppDelegate& delegate) {
    try {
        auto caught = std::make_unique<QuitSignals>();
        QObject::connect(caught.get(), &QuitSignals::received, &delegate, &AppDelegate::quitRequested);
        return caught;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quarn-app: %s; a signal to end ends it without saving\n", error.what());
        return nullptr;
    }
}

int run(int argc, char** argv, CommandLine::Request request) {
    qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(CommandLine::platformPlugin()));
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quarn"));
    QApplication::setApplicationVersion(QStringLiteral(QUARN_VERSION));
    QApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));
    // An accessory application: it lives in the tray, so closing its last
    // window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    AppDelegate::Services services;
    services.statusItem = std::make_unique<SystemTrayStatusItem>();
    services.notifications = makeDesktopNotifications();
    services.folderChooser = makeDesktopFolderChooser();
    services.workspace = makeDesktopWorkspace();
    services.reduceMotion = makePortalReduceMotion();
    AppDelegate delegate(std::move(services));
    SingleInstance instance;
    const bool toggle = request == CommandLine::Request::Toggle;
    switch (instance.claim(delegate, toggle ? QStringLiteral("Toggle") : QStringLiteral("Activate"))) {
        case SingleInstance::Outcome::First: break;
        case SingleInstance::Outcome::ReachedRunning: return 0;
        case SingleInstance::Outcome::AlreadyRunning:
        case SingleInstance::Outcome::Failed: return 1;
    }
    QObject::connect(&delegate, &AppDelegate::quitRequested, &application, &QApplication::quit);
    // Before the runs and the watcher are stopped and joined: none of them
    // may wait for a call held by a stalled mount any longer.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [] { StallGuard::shutDown(); });
    const std::unique_ptr<QuitSignals> quitSignals = catchQuitSignals(delegate);
    delegate.applicationDidFinishLaunching();
    // Started with --toggle and no instance running: act as if Toggle had been
    // called, once the event loop runs.
    if (toggle) QTimer::singleShot(0, &delegate, &AppDelegate::toggleRequested);
    return QApplication::exec();
}

}  // namespace

// Reads the options, refuses to start without a graphical session, then runs
// the application until it quits.
int launch(int argc, char** argv) {
    const auto request = CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));
    switch (request) {
        case CommandLine::Request::Help: std::fputs(CommandLine::kUsage, stdout); return 0;
        case CommandLine::Request::Version: std::printf("quarn-app %s\n", QUARN_VERSION); return 0;
        case CommandLine::Request::Invalid: std::fputs(CommandLine::kUsage, stderr); return 2;
        case CommandLine::Request::Run:
        case CommandLine::Request::Toggle: break;
    }
    if (auto reason = CommandLine::missingSession()) {
        std::fprintf(stderr, "quarn-app: %s\n", reason->c_str());
        return 1;
    }
    return run(argc, argv, request);
}

}  // namespace quarn

int main(int argc, char** argv) {
    // Before any thread starts: the folder walks and the helpers' pipes of
    // this process and of its helpers (which inherit the limit) need room.
    quarn::DescriptorLimit::raiseToHard();
    return quarn::launch(argc, argv);
}
