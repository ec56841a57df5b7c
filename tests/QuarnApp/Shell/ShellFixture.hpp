// ShellFixture: an AppDelegate over fakes of the desktop services, with the
// long work replaced where a test says so, and a log of what the start-up
// touched in order.
#pragma once

#include <QAction>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QMenu>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ManualEvents.hpp"
#include "QuarnApp/Shell/AppDelegate.hpp"
#include "QuarnApp/Tasks/DetachedWork.hpp"
#include "desktop/FakeFolderChooser.hpp"
#include "desktop/FakeHotKeyRegistrar.hpp"
#include "desktop/FakeNotifications.hpp"
#include "desktop/FakeReduceMotion.hpp"
#include "desktop/FakeStatusItem.hpp"
#include "desktop/FakeWorkspace.hpp"
#include "support/FakeDefaults.hpp"

namespace quarn::test {

// Runs the event loop until `done` holds, at most `bound` (two minutes unless
// the work waited for is longer).
inline bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::minutes(2)) {
    const QDeadlineTimer deadline(bound.count());
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    return true;
}

// One row of a menu: its text (empty for a separator), whether it is
// enabled, its key text.
struct MenuRow {
    QString text;
    bool enabled = true;
    QString keys;
    bool operator==(const MenuRow&) const = default;
};

inline std::vector<MenuRow> rowsOf(const QMenu& menu) {
    std::vector<MenuRow> rows;
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator()) rows.push_back({{}, true, {}});
        else rows.push_back({action->text(), action->isEnabled(), action->shortcut().toString()});
    }
    return rows;
}

inline QAction* findAction(QMenu* menu, const QString& text) {
    if (!menu) return nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

class ShellFixture {
public:
    explicit ShellFixture(bool trayHost = true) {
        engine.preload = [this] { logged("preload"); };
        engine.releaseIfIdle = [this] { ++releases; };
        engine.symbolPass = [] { return std::int64_t(0); };
        engine.startDeveloperMode = [this](AppDelegate::DeveloperMode mode, QString) {
            logged("mode " + std::to_string(int(mode)));
        };
        engine.now = [] { return 1'000'000.0; };
        engine.helperFolder = QStringLiteral("/nonexistent");
        // Watchers see only the events a test emits.
        engine.watcherServices.events = events;
        engine.captionerCached = [] { return false; };
        // No room ever comes back to a full disk unless a test says so.
        engine.freeRoom = [] { return std::optional<std::int64_t>(0); };
        host = trayHost;
        auto ownedRegistrar = std::make_unique<test::FakeHotKeyRegistrar>();
        registrar = ownedRegistrar.get();
        HotKey::useRegistrar(std::move(ownedRegistrar));
    }

    ~ShellFixture() {
        delegate.reset();
        // Tasks that outlived the delegate end at their next turn.
        for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents();
        // The fakes of the engine belong to this fixture: no worker may still use them.
        for (auto priority : {Tasks::Priority::Utility, Tasks::Priority::Background})
            Tasks::workerPool(priority).waitForDone();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Makes the delegate with the engine as the test left it.
    AppDelegate& make() {
        AppDelegate::Services services;
        auto ownedItem = std::make_unique<FakeStatusItem>(host);
        item = ownedItem.get();
        auto ownedNotifications = std::make_unique<FakeNotifications>();
        notifications = ownedNotifications.get();
        auto ownedChooser = std::make_unique<FakeFolderChooser>();
        chooser = ownedChooser.get();
        auto ownedWorkspace = std::make_unique<FakeWorkspace>();
        workspace = ownedWorkspace.get();
        services.statusItem = std::move(ownedItem);
        services.notifications = std::move(ownedNotifications);
        services.folderChooser = std::move(ownedChooser);
        services.workspace = std::move(ownedWorkspace);
        auto ownedReduceMotion = std::make_unique<FakeReduceMotion>();
        reduceMotion = ownedReduceMotion.get();
        services.reduceMotion = std::move(ownedReduceMotion);
        services.settings = &settings;
        // Read at construction, as at a start: a test saves a shortcut before.
        shortcuts = std::make_unique<ShortcutSettings>(settings);
        services.shortcuts = shortcuts.get();
        delegate = std::make_unique<AppDelegate>(std::move(services), engine);
        return *delegate;
    }

    AppDelegate& launch() {
        make();
        delegate->applicationDidFinishLaunching();
        return *delegate;
    }

    void logged(const std::string& entry) {
        std::lock_guard guard(logLock);
        log.push_back(entry);
    }
    std::vector<std::string> entries() {
        std::lock_guard guard(logLock);
        return log;
    }

    QMenu* menu() const { return item ? item->menu() : nullptr; }

    bool host = true;
    std::shared_ptr<FileEventSource> events = makeManualEvents();
    AppDelegate::Engine engine = AppDelegate::defaultEngine();
    FakeDefaults settings;
    std::unique_ptr<ShortcutSettings> shortcuts;
    test::FakeHotKeyRegistrar* registrar = nullptr;  // HotKey's, until the next fixture
    FakeStatusItem* item = nullptr;
    FakeNotifications* notifications = nullptr;
    FakeFolderChooser* chooser = nullptr;
    FakeWorkspace* workspace = nullptr;
    FakeReduceMotion* reduceMotion = nullptr;  // the delegate's, off at first
    std::unique_ptr<AppDelegate> delegate;
    std::atomic<int> releases = 0;

private:
    std::mutex logLock;
    std::vector<std::string> log;
};

}  // namespace quarn::test
