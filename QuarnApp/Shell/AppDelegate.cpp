// The delegate's start-up, its menu and its notifications.
#include "QuarnApp/Shell/AppDelegate.hpp"

#include <QApplication>
#include <QDateTime>
#include <QPalette>
#include <cstdio>
#include <cstdlib>

#include "QuarnApp/AppMark.hpp"
#include "QuarnApp/HotKey/HotKeyNotice.hpp"
#include "QuarnApp/AppSettings.hpp"
#include "QuarnApp/SelfCheck/ScreenshotRenderer.hpp"
#include "QuarnApp/SelfCheck/ShowcaseMode.hpp"
#include "QuarnApp/Tasks/DetachedWork.hpp"
#include "QuarnApp/Tasks/MainTask.hpp"
#include "QuarnML/ModelCatalog.hpp"
#include "QuarnML/SharedEmbedder.hpp"

namespace quarn {
namespace {

// The glyph in the palette's window text inside a contrasting ring, at the
// tray's sizes: a tray host tells nothing of its colour, and the mark must
// stand out on a black bar as on a white one.
QIcon trayIcon() {
    return AppMark::trayIcon(QApplication::palette().color(QPalette::WindowText),
                             {AppDelegate::kGlyphSize, AppDelegate::kScaledGlyphSize});
}

struct ModeVariable {
    AppDelegate::DeveloperMode mode;
    const char* name;
};
constexpr ModeVariable kModes[] = {{AppDelegate::DeveloperMode::OnboardingRender, "QUARN_ONBOARDING_RENDER"},
                                   {AppDelegate::DeveloperMode::SelfTest, "QUARN_SELFTEST"},
                                   {AppDelegate::DeveloperMode::Showcase, "QUARN_SHOWCASE"}};

}  // namespace

AppDelegate::Engine AppDelegate::defaultEngine() {
    Engine engine;
    engine.preload = [] { SharedEmbedder::preload(false); };
    engine.makeIndexing = defaultFolderIndexing();
    engine.releaseIfIdle = [] { static_cast<void>(SharedEmbedder::releaseIfIdle()); };
    engine.symbolPass = outlineMissingSymbols;
    engine.now = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
    engine.captionerCached = [] { return ModelCatalog::isCached(ModelCatalog::captioner().id); };
    return engine;
}

AppDelegate::AppDelegate(Services services, Engine engine, QObject* parent)
    : QObject(parent),
      statusItem_(std::move(services.statusItem)),
      service_(std::make_shared<SearchService>()),
      reduceMotion_(std::move(services.reduceMotion)),
      services_(std::move(services)),
      engine_(std::move(engine)),
      rebuilds_([this] { buildMenu(); }) {
    statusItem_->setParent(nullptr);
    connect(this, &AppDelegate::activateRequested, this, &AppDelegate::showOverlay);
    connect(this, &AppDelegate::toggleRequested, this, [this] {
        if (overlay_) overlay_->toggle();
    });
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &AppDelegate::endCaptioning);
    connect(service_.get(), &SearchService::indexDamaged, this, [this] { repairIndex(); });
    repairRetry_.setSingleShot(true);
    connect(&repairRetry_, &QTimer::timeout, this, &AppDelegate::retryRepair);
}

AppDelegate::~AppDelegate() {
    endCaptioning();
    retireWatcher();
}

Defaults& AppDelegate::appSettings() const {
    return services_.settings ? *services_.settings : AppSettings::defaults();
}

ShortcutSettings& AppDelegate::shortcuts() const {
    return services_.shortcuts ? *services_.shortcuts : ShortcutSettings::shared();
}

void AppDelegate::applicationDidFinishLaunching() {
    installEditMenu();
    if (services_.workspace) {
        QPointer<AppDelegate> self(this);
        services_.workspace->setFailureHandler([self](const OpenFailure& failure) {
            if (self) self->notifyOpenFailure(failure);
        });
    }
    SearchModel::Dependencies modelDependencies;
    modelDependencies.workspace = services_.workspace;
    model_ = std::make_unique<SearchModel>(*service_, std::move(modelDependencies));
    connect(model_.get(), &SearchModel::indexSummaryChanged, this, &AppDelegate::rebuildMenu);
    OverlayController::Dependencies overlayDependencies;
    overlayDependencies.workspace = services_.workspace;
    overlay_ = std::make_unique<OverlayController>(*model_, std::move(overlayDependencies));
    // Settings stay reachable from the panel where no tray shows the menu.
    connect(overlay_.get(), &OverlayController::settingsRequested, this, &AppDelegate::showSettings);
    // Before the first opening, which may be the one that rebuilds.
    watchIndexRebuilds();
    model_->refreshIndexState();
    putUpStatusItem();
    rebuildMenu();
    installHotKey();
    tellNoTray();
    tellSettingsReset();
    Tasks::start(this, [](QPointer<AppDelegate> self) { return self->launchTask(self); });
    if (OnboardingController::shouldPresentAtLaunch(appSettings())) presentOnboarding();
    startDeveloperModes();
}

void AppDelegate::putUpStatusItem() {
    statusItem_->setIcon(trayIcon());
    statusItem_->setToolTip(QString::fromLatin1(kItemDescription));
    // A left click (or the host's Activate) is the item's main action; the
    // menu stays on the right click.
    connect(statusItem_.get(), &StatusItem::activated, this, &AppDelegate::showOverlay, Qt::UniqueConnection);
    statusItem_->show();
    if (statusItem_->hostAvailable()) return;
    std::fprintf(stderr, "quarn-app: no system tray is running; the Quarn icon appears when one starts\n");
    connect(statusItem_.get(), &StatusItem::hostAppeared, this, [this] { statusItem_->show(); },
            Qt::SingleShotConnection);
}

void AppDelegate::installHotKey() {
    QPointer<AppDelegate> self(this);
    shortcuts().setRegister([self](const Shortcut& shortcut) { return self && self->registerHotKey(shortcut); });
    // A registration the desktop takes back later (a portal's answer) leaves
    // no hot key.
    HotKey::setRefusalHandler([self](HotKeyRefusal reason) {
        if (!self) return;
        self->hotKey_.reset();
        self->hotKeyRefusal_ = reason;
        self->shortcuts().noteRefused();
        self->rebuildMenu();
    });
    // A first launch where Alt+Space is taken moves on to the next default.
    // The first-run window shows a refusal itself; later launches tell it.
    if (shortcuts().registerAtLaunch() || OnboardingController::shouldPresentAtLaunch(appSettings())) return;
    const HotKeyNotice notice =
        hotKeyNotice(shortcuts().shortcut(), hotKeyRefusal_.value_or(HotKeyRefusal::taken));
    notify(notice.title, notice.body);
}

bool AppDelegate::registerHotKey(const Shortcut& shortcut) {
    hotKey_.reset();
    QPointer<AppDelegate> self(this);
    HotKey::Creation created = HotKey::create(shortcut.keyCode, shortcut.carbonModifiers, [self](std::uint32_t time) {
        // The press's time lets the panel have the keyboard under window
        // managers that prevent focus stealing.
        Tasks::start(self.data(), [time](QPointer<AppDelegate> owner) -> QCoro::Task<> {
            if (owner->overlay_) owner->overlay_->toggle(time);
            co_return;
        });
    });
    hotKey_ = std::move(created.hotKey);
    hotKeyRefusal_ = created.refusal;
    rebuildMenu();
    return hotKey_ != nullptr;
}

// Once per launch, where no tray shows the item: how to reach the panel.
void AppDelegate::tellNoTray() {
    if (statusItem_->hostAvailable() || toldNoTray_) return;
    toldNoTray_ = true;
    const QString body = hotKey_ ? tr("There is no tray on this desktop. Press %1, or run quarn-app again, to search.")
                                       .arg(shortcuts().shortcut().displayText())
                                 : tr("There is no tray on this desktop. Run quarn-app again to search.");
    notify(tr("Quarn is running"), body);
}

// Once per launch, when the settings could not be read: why the first-run
// window is back and every choice is at its default.
void AppDelegate::tellSettingsReset() {
    if (!appSettings().wasReset()) return;
    notify(tr("Settings were reset"), tr("Quarn's settings file was damaged, so the default settings are in use. "
                                         "The damaged file is kept, unchanged, for you to look at."));
}

void AppDelegate::startDeveloperModes() {
    for (const ModeVariable& variable : kModes) {
        const char* value = std::getenv(variable.name);
        if (!value) continue;
        Tasks::start(this, [mode = variable.mode, text = QString::fromLocal8Bit(value)](
                               QPointer<AppDelegate> self) -> QCoro::Task<> {
            if (self->engine_.startDeveloperMode) {
                self->engine_.startDeveloperMode(mode, text);
                co_return;
            }
            co_await self->runDeveloperMode(mode, text);
        });
    }
}

QCoro::Task<> AppDelegate::runDeveloperMode(DeveloperMode mode, QString value) {
    // Each mode's task is named: g++ 12 mishandles temporaries inside co_await.
    switch (mode) {
        case DeveloperMode::OnboardingRender: {
            auto rendering = SelfCheck::runScreenshotRenderer(SelfCheck::applicationRenderStage(*this), std::move(value));
            co_await rendering;
            break;
        }
        case DeveloperMode::SelfTest: {
            auto selfTest = runSelfTest();
            co_await selfTest;
            break;
        }
        case DeveloperMode::Showcase: {
            auto showcase = SelfCheck::runShowcase(SelfCheck::applicationStage(*overlay_, *model_),
                                                   SelfCheck::showcaseRequest(std::move(value)));
            co_await showcase;
            break;
        }
    }
}

QCoro::Task<> AppDelegate::launchTask(QPointer<AppDelegate> self) {
    auto preloading = Tasks::detached(Tasks::Priority::Utility, engine_.preload);
    co_await preloading;
    if (!self) co_return;
    finishInterruptedRemovals();
    // A run or the settings switch may have made a watcher meanwhile: it
    // is retired on a worker, never dropped here.
    if (!std::getenv("QUARN_NO_WATCH")) restartWatching();
    backfillSymbols();
    startCaptioning();
    startIdleModelRelease();
}

void AppDelegate::showOverlay() {
    if (overlay_) overlay_->show();
}

void AppDelegate::rebuildMenu() { rebuilds_.request(); }

StatusMenu::State AppDelegate::menuState() const {
    StatusMenu::State state;
    // Empty for a key that Qt has no key for: "Search…" then shows no keys.
    state.searchKey = shortcuts().shortcut().keySequence();
    // Refused: the last registration failed, or the desktop took it back.
    if (hotKeyRefusal_) state.unavailableShortcut = shortcuts().shortcut().displayText();
    state.indexProgress = indexProgress_;
    state.rebuildProgress = rebuildProgress_;
    state.indexSummary = model_ ? model_->indexSummary() : QString();
    state.diskFull = diskFull_;
    state.waitingChanges = watcherWaiting_;
    state.waitingFolders = roomWaiting_.size();
    state.repairBlocked = repairBlocked_;
    state.watchFiles = AppSettings::watchFiles(appSettings());
    state.watcherStarting = watcherStarting_;
    state.watchedRoots = watchedRoots_;
    state.lastWatcherUpdate = lastWatcherUpdate_;
    return state;
}

void AppDelegate::buildMenu() {
    QPointer<AppDelegate> self(this);
    auto call = [self](void (AppDelegate::*action)()) {
        return [self, action] {
            if (self) (self.data()->*action)();
        };
    };
    StatusMenu::Actions actions{call(&AppDelegate::showOverlay),         call(&AppDelegate::stopIndexing),
                                call(&AppDelegate::chooseFolder),        call(&AppDelegate::openPrivacySettings),
                                call(&AppDelegate::showSettings),        call(&AppDelegate::showFolderSettings),
                                call(&AppDelegate::presentOnboarding),
                                [self] { if (self) emit self->quitRequested(); }};
    // One menu object for the item's life, its rows all made afresh: a tray
    // host over D-Bus follows the changes of the menu it was given, not a
    // replaced one. The old rows go later, as one of them may be the item
    // being handled right now.
    if (!menu_) {
        menu_ = std::make_unique<QMenu>();
        followMenuShowing();
        statusItem_->setMenu(menu_.get());
    }
    for (QAction* row : menu_->actions()) {
        menu_->removeAction(row);
        row->deleteLater();
    }
    StatusMenu::build(*menu_, menuState(), actions, engine_.now());
}

// The watching line's relative time is that of the moment the menu shows, not
// of its last rebuild: it is written again when the menu is about to show (a
// QMenu that pops up under XEmbed; over D-Bus, Qt relays the host's
// AboutToShow of the exported menu as the same signal, and its "closed" event
// as aboutToHide), and once a minute while the menu stays open.
void AppDelegate::followMenuShowing() {
    menuClock_.setInterval(kMenuClockInterval);
    connect(&menuClock_, &QTimer::timeout, this, &AppDelegate::refreshMenuTimes);
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        refreshMenuTimes();
        menuClock_.start();
    });
    connect(menu_.get(), &QMenu::aboutToHide, &menuClock_, &QTimer::stop);
}

void AppDelegate::refreshMenuTimes() {
    if (menu_) StatusMenu::refreshTimes(*menu_, menuState(), engine_.now());
}

void AppDelegate::notify(const QString& title, const QString& body) {
    rebuildMenu();
    if (services_.notifications) services_.notifications->post(title, body);
}

void AppDelegate::notifyOpenFailure(const OpenFailure& failure) {
    const QString name = displayPath(failure.path.filename());
    const QString title = failure.action == OpenFailure::Action::open
                              ? tr("Could not open \u201c%1\u201d").arg(name)
                              : tr("Could not show \u201c%1\u201d in the file manager").arg(name);
    // Where to find it by hand, the one thing the user can still do.
    std::error_code error;
    const std::filesystem::path file = std::filesystem::absolute(failure.path, error);
    const QString folder = StatusMenu::displayPath(file.parent_path().native());
    const QString where = std::filesystem::exists(file, error) ? tr("It is in %1.").arg(folder)
                                                               : tr("It was in %1.").arg(folder);
    notify(title, failure.reason + '\n' + where);
}

}  // namespace quarn
