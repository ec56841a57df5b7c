// AppDelegate: the application shell's central object and its only stateful
// one, alive for the whole process on the main thread. It puts the tray item
// up with its menu, runs indexing, tells the user by notifications, keeps the
// background upkeep going and opens the settings and setup windows.
//
// Everything here runs on the main thread. Long work (opening stores for
// runs and removals, the indexer, the embedder preload, the symbol pass, the
// deletions, the model release) runs on workers of Tasks::detached; its
// results come back only as new main tasks, each of which holds the delegate
// weakly and does nothing once it is gone.
//
// Thread safety: main thread only.
#pragma once

#include <QKeySequence>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <qcoro/qcorotask.h>

#include "Platform/Defaults/Defaults.hpp"
#include "Platform/FolderChooser/FolderChooser.hpp"
#include "Platform/Notifications/Notifications.hpp"
#include "Platform/ReduceMotion/ReduceMotion.hpp"
#include "Platform/StatusItem/StatusItem.hpp"
#include "Platform/Workspace/Workspace.hpp"
#include "QuarnApp/ErrorTexts.hpp"
#include "QuarnApp/HotKey/HotKey.hpp"
#include "QuarnApp/HotKey/ShortcutSettings.hpp"
#include "QuarnApp/Onboarding/OnboardingController.hpp"
#include "QuarnApp/Panel/OverlayController.hpp"
#include "QuarnApp/SearchModel.hpp"
#include "QuarnApp/SearchService.hpp"
#include "QuarnApp/SelfCheck/CheckRecorder.hpp"
#include "QuarnApp/SettingsWindow/SettingsController.hpp"
#include "QuarnApp/Shell/FolderIndexing.hpp"
#include "QuarnApp/Shell/IndexingProgress.hpp"
#include "QuarnApp/Shell/MenuRebuilds.hpp"
#include "QuarnApp/Shell/StatusMenu.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/IndexWatcher.hpp"

namespace quarn {

class AppDelegate : public QObject {
    Q_OBJECT
public:
    // The application's tooltip and the accessible description of its item.
    static constexpr const char* kItemDescription = "Quarn";
    // Logical sizes of the tray glyph: plain and for scaled screens.
    static constexpr int kGlyphSize = 18;
    static constexpr int kScaledGlyphSize = 36;

    // The desktop services the shell speaks to.
    struct Services {
        std::unique_ptr<StatusItem> statusItem;
        std::unique_ptr<Notifications> notifications;
        std::unique_ptr<FolderChooser> folderChooser;
        // Opens and reveals for every window, the search panel included; its
        // failures become notifications.
        std::shared_ptr<Workspace> workspace;
        // The desktop's reduce-motion switch, handed to every window the
        // shell makes; none: motion is allowed.
        std::unique_ptr<ReduceMotion> reduceMotion;
        Defaults* settings = nullptr;  // AppSettings::defaults() when null
        ShortcutSettings* shortcuts = nullptr;  // ShortcutSettings::shared() when null
    };

    // The developer modes the environment can ask for, in the order they start.
    enum class DeveloperMode { OnboardingRender, SelfTest, Showcase };

    // The long work, replaceable in tests. Each member runs on a worker.
    struct Engine {
        std::function<void()> preload;              // the launch preload
        MakeFolderIndexing makeIndexing;            // the engine of one run
        // The bytes free on the disk holding the index, none when unknown;
        // called on a worker. Default: the database folder's file system's.
        std::function<std::optional<std::int64_t>()> freeRoom;
        std::function<void()> releaseIfIdle;        // the idle model release
        std::function<std::int64_t()> symbolPass;   // the backfill; gives the files outlined
        std::chrono::milliseconds idleReleaseInterval{60'000};
        // Runs on the main thread, as a mode's own task, in place of the
        // delegate's own modes (tests). Default: empty, the delegate's modes.
        std::function<void(DeveloperMode, QString value)> startDeveloperMode;
        std::function<double()> now;  // seconds since 1970
        // The caption loop: the folder that holds the helper (empty: the
        // application's own), the pause between slices, and whether the
        // captioner model is in the local model cache.
        QString helperFolder;
        std::chrono::milliseconds captionPause{20'000};
        std::function<bool()> captionerCached;
        // Folder watching: the watcher's services, its quiet period and stream
        // latency (seconds), the indexer of each batch, and the count of a
        // folder's entries for the status file (none when it cannot be
        // listed), which runs on a worker.
        IndexWatcherServices watcherServices;
        double quietPeriod = 3.0;
        double streamLatency = 1.0;
        IndexWatcher::MakeIndexer makeWatchIndexer;
        std::function<std::optional<std::int64_t>(const std::string& folder)> countEntries;
        // The pause before a repair that could not make a fresh index (a full
        // disk, a folder it may not write) is tried again.
        std::chrono::milliseconds repairRetryInterval{30'000};
    };
    [[nodiscard]] static Engine defaultEngine();
    // The default symbol pass: outlines the index's source files that have no
    // outline yet, with a store of its own; 0 without an index or on failure.
    [[nodiscard]] static std::int64_t outlineMissingSymbols();

    using ProgressCallback = std::function<void(IndexingProgress)>;
    using Completion = std::function<void(std::optional<QString> error)>;
    // What a waiting completion hears when the user stops its run.
    static constexpr const char* kStoppedText =
        "Indexing was stopped before it finished. Try again from the tray icon.";

    explicit AppDelegate(Services services, Engine engine = defaultEngine(), QObject* parent = nullptr);
    ~AppDelegate() override;

    // The start-up sequence: the Edit menu, the search model and panel, the
    // index state, the tray item and its menu, the saved shortcut as the
    // global hot key (and its registration from then on), the launch task
    // (posted, so it begins after this returns), a notification when the
    // settings were reset because their file was damaged, the first-run
    // window when it is due, and the developer modes the environment asks
    // for.
    void applicationDidFinishLaunching();

    // Releases the hot key, then registers `shortcut` as the new one, whose
    // press toggles the search panel; rebuilds the menu. Returns whether the
    // desktop took it.
    bool registerHotKey(const Shortcut& shortcut);

    // What the user is told, once, when the index was found damaged and set
    // aside (IndexRepair): with the folders it indexed, which a run then
    // indexes again, or without any.
    static constexpr const char* kRebuildTitle = "Rebuilding the index";
    static constexpr const char* kRebuildBody =
        "The index was damaged, so Quarn set it aside and is indexing your folders again. "
        "Your files were not touched.";
    static constexpr const char* kRebuildWithoutFoldersBody =
        "The index was damaged, so Quarn set it aside. Index a folder from the tray icon to search again.";
    // What the user is told, once, when the index is damaged and its repair
    // cannot make a fresh one: what is wrong and what would help. The repair
    // is tried again every Engine::repairRetryInterval until it can run.
    static constexpr const char* kRepairBlockedTitle = "The index cannot be rebuilt";
    static constexpr const char* kRepairBlockedByFullDiskBody =
        "The index is damaged, and the disk holding it is full. Free some space: Quarn rebuilds the index as soon "
        "as there is room. Your files were not touched.";
    static constexpr const char* kRepairBlockedByReadOnlyBody =
        "The index is damaged, and Quarn may not write in %1. Quarn needs a folder it may write: make that folder "
        "writable for you, and Quarn rebuilds the index. Your files were not touched.";
    // The menu's index line meanwhile.
    static constexpr const char* kRepairBlockedByFullDiskLine = "Index damaged — free some space to rebuild it";
    static constexpr const char* kRepairBlockedByReadOnlyLine = "Index damaged — Quarn needs a folder it may write";

    // Menu actions and the operations the windows' bundles lead to.
    void showOverlay();
    void indexRoots(std::vector<std::filesystem::path> folders, ProgressCallback progress = {},
                    Completion completion = {});
    // The folder is no longer recorded as a root when this returns; its files
    // are deleted afterwards on a worker, then "indexChanged" is posted.
    void removeRoot(const std::filesystem::path& folder);
    void rescanRoots();
    void stopIndexing();
    // "Index a Folder…": the chooser, then a run over the chosen folder. A
    // folder that is a root of the index, or lies inside one, is searchable
    // already: a notification says so, and nothing is indexed or recorded.
    void chooseFolder();
    void showSettings();
    // The settings window, at its folders.
    void showFolderSettings();
    void presentOnboarding();
    void openPrivacySettings();
    // Rebuilds the menu, then shows `title` and `body` as a notification.
    void notify(const QString& title, const QString& body);
    // The notification of a failed open or reveal: "Could not open
    // “report.pdf”" or "Could not show “report.pdf” in the file manager",
    // the name's bytes that are not UTF-8 shown as U+FFFD, and the reason.
    void notifyOpenFailure(const OpenFailure& failure);

    // Folder watching. startWatching() creates and starts a watcher over the
    // index's roots when watching is on; setWatching() saves the setting and
    // drops the watcher or starts one. A dropped watcher is stopped on a
    // worker (it waits for a batch in progress); its late reports are
    // ignored. writeWatchStatus() rewrites "watch-status.txt" beside the
    // database, on a worker, atomically.
    void startWatching();
    void setWatching(bool on);
    void writeWatchStatus();
    // The status file's lines for the shell's state (date first, then an
    // error, "no roots" or one line per root with `entries` for each, then
    // `notices`); paths with control characters escaped and bytes that are
    // not UTF-8 as U+FFFD.
    [[nodiscard]] static QString watchStatusText(const QString& date, const std::optional<QString>& error,
                                                 const std::vector<IndexWatcher::WatchedRoot>& roots,
                                                 const std::vector<std::optional<std::int64_t>>& entries,
                                                 const std::vector<std::string>& notices);

    // The caption loop: the helper tool's `caption` command, one slice of
    // kCaptionSlice files after another with a pause between, while the index
    // has images or image-only pages never tried. At most one helper runs in
    // the process at a time.
    static constexpr int kCaptionSlice = 25;
    enum class CaptionSliceResult {
        completed,  // the helper ended by itself, with any other exit status
        crashed,    // it was ended by a signal, or could not be started
        damaged,    // it ended with kHelperDamagedStatus: the index is damaged
    };
    // The exit status with which `quarn` commands say the index is damaged.
    static constexpr int kHelperDamagedStatus = 3;
    // The helper, "quarn" in `folder` (the application's own folder when
    // empty), when it is a regular file the user may execute.
    [[nodiscard]] static std::optional<QString> helperURL(const QString& folder = {});
    // Runs the helper once as `caption --limit <count> --db <database>`, its
    // output and errors discarded, its input this process's own.
    [[nodiscard]] static QCoro::Task<CaptionSliceResult> runCaptionSlice(QString helper, int count);
    // Starts a loop unless captions are switched off (QUARN_NO_CAPTION, the
    // "describe images" setting), the captioner model is not in the local
    // model cache (the helper never downloads it; once Setup Assistant or
    // `quarn prepare` has put it there, the next trigger starts the loop), a
    // loop runs already, or there is no helper.
    void startCaptioning();
    // Cancels the loop; a helper that runs finishes its slice.
    void stopCaptioning();
    // Cancels the loop and ends a running helper: SIGTERM, then SIGKILL after
    // kHelperGrace. Called when the application quits.
    void endCaptioning();
    static constexpr std::chrono::milliseconds kHelperGrace{3'000};

    // Read access for the windows, the modes and the tests.
    [[nodiscard]] StatusItem& statusItem() { return *statusItem_; }
    [[nodiscard]] const ReduceMotion* reduceMotion() const { return reduceMotion_.get(); }
    [[nodiscard]] const HotKey* hotKey() const { return hotKey_.get(); }
    [[nodiscard]] QMenu* statusMenu() { return menu_.get(); }
    [[nodiscard]] SearchService& service() { return *service_; }
    [[nodiscard]] SearchModel* model() { return model_.get(); }
    [[nodiscard]] OverlayController* overlay() { return overlay_.get(); }
    [[nodiscard]] const std::optional<QString>& indexProgress() const { return indexProgress_; }
    // The menu's line while an older index is brought up to date at its
    // first opening: "Updating the index <done>/<total>…".
    [[nodiscard]] const std::optional<QString>& rebuildProgress() const { return rebuildProgress_; }
    [[nodiscard]] bool indexing() const { return indexTask_.has_value(); }
    // Whether an index found damaged is being checked and set aside.
    [[nodiscard]] bool repairingIndex() const { return repair_.has_value(); }
    // Why the last repair could not rebuild the damaged index, as the menu's
    // index line says it; none once a repair has run.
    [[nodiscard]] const std::optional<QString>& repairBlocked() const { return repairBlocked_; }
    // Whether the last run, or the last watcher batch that wrote or met a
    // full disk, ended on the index's full disk; the status row then tells it
    // in place of the index summary.
    [[nodiscard]] bool diskFull() const { return diskFull_; }
    // The folders whose run ended on the index's full disk, in the order
    // they met it. Each is run again, without a notice, once the disk holding
    // the index has more room than when its run ended (looked at every
    // kRoomCheck), or once another run ends well; until then the menu and
    // the folder settings say that it waits. Any run of a folder takes it off.
    [[nodiscard]] const std::vector<std::filesystem::path>& foldersWaitingForRoom() const { return roomWaiting_; }
    static constexpr std::chrono::milliseconds kRoomCheck{2'000};
    [[nodiscard]] bool captioning() const { return captionTask_.has_value(); }
    [[nodiscard]] std::int64_t captionRun() const { return captionRun_; }
    [[nodiscard]] const IndexWatcher* watcher() const { return watcher_.get(); }
    [[nodiscard]] bool watcherStarting() const { return watcherStarting_; }
    [[nodiscard]] const std::vector<IndexWatcher::WatchedRoot>& watchedRoots() const { return watchedRoots_; }
    [[nodiscard]] const std::optional<WatcherUpdate>& lastWatcherUpdate() const { return lastWatcherUpdate_; }
    [[nodiscard]] const std::optional<QString>& watcherError() const { return watcherError_; }
    [[nodiscard]] OnboardingController* onboarding() { return onboarding_.get(); }
    [[nodiscard]] SettingsController* settings() { return settings_.get(); }
    [[nodiscard]] const std::vector<QAction*>& editActions() const { return editActions_; }
    [[nodiscard]] const MenuRebuilds& menuRebuilds() const { return rebuilds_; }
    [[nodiscard]] QTimer* idleReleaseTimer() { return idleReleaseTimer_.get(); }
    // Runs while the tray menu is open and writes its watching line anew at
    // every firing (kMenuClockInterval), so that its relative time keeps up.
    [[nodiscard]] QTimer& menuClock() { return menuClock_; }
    static constexpr std::chrono::milliseconds kMenuClockInterval{60'000};

    // The window bundles, as the controllers receive them.
    [[nodiscard]] SettingsModel::Actions settingsActions();
    [[nodiscard]] OnboardingModel::Actions onboardingActions();

    // Asks for a menu rebuild (merged with others asked for shortly after).
    void rebuildMenu();

    // The watcher group of the self-check on a scratch folder of its own,
    // with the application's time limits, recorded through `check`.
    static QCoro::Task<> runWatcherTest(CheckRecorder::Check check);
    // The Lottie and the completion groups of the self-check, recorded
    // through `check`.
    static void runLottieTest(const CheckRecorder::Check& check);
    static void runCompletionTest(const CheckRecorder::Check& check);

signals:
    // Another start of quarn-app asked the running instance to come forward.
    void activateRequested();
    // `quarn-app --toggle` asked to show or hide the search panel.
    void toggleRequested();
    // The menu's "Quit Quarn" was chosen.
    void quitRequested();

private:
    struct Run;

    void installEditMenu();
    void putUpStatusItem();
    void installHotKey();
    void tellNoTray();
    void tellSettingsReset();
    void startDeveloperModes();
    QCoro::Task<> runDeveloperMode(DeveloperMode mode, QString value);
    // The self-check: every stage in order, then the summary, and the process
    // ends with the verdict as its status. Requires: the delegate lives on
    // until then (it lives as long as the process).
    QCoro::Task<> runSelfTest();
    QCoro::Task<> launchTask(QPointer<AppDelegate> self);
    void buildMenu();
    void followMenuShowing();
    void refreshMenuTimes();
    [[nodiscard]] StatusMenu::State menuState() const;

    static QCoro::Task<> runBody(QPointer<AppDelegate> self, std::shared_ptr<const Run> run);
    void applyProgress(const Run& run, std::size_t folder, const IndexReport& report, std::int64_t earlier);
    // Follows the rebuilds of every store the process opens, from whatever
    // thread: each report reaches applyRebuild() as a main task.
    void watchIndexRebuilds();
    void applyRebuild(const IndexStore::RebuildProgress& progress);
    void endRun(const Run& run);  // clears the run's traces when it is the newest
    void endStopped(const Run& run);  // ends a run stopped or replaced
    [[nodiscard]] bool isNewest(const Run& run) const;
    QCoro::Task<> reloadIndex(QPointer<AppDelegate> self);

    // The repair of an index found damaged (IndexRepairs.cpp): stops what of
    // the shell opens the index (the caption loop, the watcher), then checks
    // it and sets it aside on a worker; a damaged one is told once and its
    // folders, with `folders`, are indexed again by a run that takes
    // `progress` and `completion`. An index found sound gives a waiting run
    // its failure back. Asked again while one runs, it adds the folders and
    // callbacks to that one.
    struct DamageRepair {
        std::vector<std::filesystem::path> folders;
        ProgressCallback progress;
        Completion completion;
    };
    void repairIndex(DamageRepair request = {});
    // What the repair stopped, to start again once it is done.
    struct Paused {
        bool watching = false;
        bool captioning = false;
    };
    // `runEnded` finishes once the run the repair stopped has let go of the
    // index.
    static QCoro::Task<> runRepair(QPointer<AppDelegate> self, std::shared_ptr<IndexWatcher> watcher, Paused paused,
                                   QFuture<void> runEnded);
    void resume(Paused paused);
    // Stops the unfinished run, if any, and hands its folders not done and its
    // callbacks to the repair; the run's end, or a finished future.
    QFuture<void> takeOverRun();
    // The repair could not make a fresh index for `problem`: tells it once,
    // in the menu and the panel, and tries again later with `folders`.
    // Returns what the person is told.
    QString repairCannotRun(ErrorTexts::Problem problem, std::vector<std::filesystem::path> folders);
    void retryRepair();
    void repairRan();  // clears what repairCannotRun() showed
    // Resolves once no repair runs (at once when none does).
    QCoro::Task<> repairIdle();

    static QCoro::Task<> captionLoop(QPointer<AppDelegate> self, QString helper, std::int64_t run,
                                     std::stop_token stop);
    // The slices one after another; true when the loop ended because the
    // index is damaged (the helper said so, or counting met it).
    static QCoro::Task<bool> captionSlices(QPointer<AppDelegate> self, QString helper, std::stop_token stop);

    void restartWatching();
    void retireWatcher();
    // Takes what the watcher found of its roots into the menu, the status
    // file and the settings window's folder list.
    void showWatchedRoots(std::vector<IndexWatcher::WatchedRoot> roots);
    // What watcher `number` finds of its roots, told on its queue: it
    // reaches the delegate as a main task, while that watcher is current.
    static std::function<void(std::vector<IndexWatcher::WatchedRoot>)> rootsReport(QPointer<AppDelegate> self,
                                                                                   std::int64_t number);
    // The watched roots that are missing now.
    [[nodiscard]] std::vector<std::filesystem::path> missingRoots() const;
    [[nodiscard]] bool isCurrentWatcher(std::int64_t number) const { return watcher_ && number == watcherRun_; }
    // Adds `folders` to foldersWaitingForRoom() and waits for room anew.
    void waitForRoom(std::vector<std::filesystem::path> folders);
    // Takes `folders` off foldersWaitingForRoom(); the wait ends with the last.
    void stopWaitingForRoom(const std::vector<std::filesystem::path>& folders);
    void showFoldersWaitingForRoom();
    void runFoldersWaitingForRoom();
    static QCoro::Task<> awaitRoom(QPointer<AppDelegate> self, std::stop_token stop);
    static QCoro::Task<> startWatcher(QPointer<AppDelegate> self, std::shared_ptr<IndexWatcher> watcher,
                                      std::int64_t number);
    static QCoro::Task<> applyBatch(QPointer<AppDelegate> self, std::int64_t number, IndexWatcher::Update update);

    void backfillSymbols();
    void finishInterruptedRemovals();
    void startIdleModelRelease();

    [[nodiscard]] Defaults& appSettings() const;
    [[nodiscard]] ShortcutSettings& shortcuts() const;

    // The state of the shell, in the order of its description.
    std::unique_ptr<StatusItem> statusItem_;
    std::shared_ptr<HotKey> hotKey_;
    const std::shared_ptr<SearchService> service_;
    // Before the windows, which use it until they are gone.
    const std::unique_ptr<ReduceMotion> reduceMotion_;
    std::unique_ptr<SearchModel> model_;
    std::unique_ptr<OverlayController> overlay_;
    std::optional<std::stop_source> indexTask_;  // the running run's stop
    std::optional<DamageRepair> repair_;          // while a repair runs: what it carries
    std::shared_ptr<QPromise<void>> repairEnd_;   // while a repair runs: finished when it ends
    std::optional<QString> repairBlocked_;
    QTimer repairRetry_;                               // while repairBlocked_: the next try
    std::vector<std::filesystem::path> retryFolders_;  // the folders it indexes
    std::optional<QString> indexProgress_;
    std::optional<QString> rebuildProgress_;
    bool diskFull_ = false;
    int watcherWaiting_ = 0;  // the last watcher batch's changes kept for a full disk
    std::vector<std::filesystem::path> roomWaiting_;
    std::optional<std::stop_source> roomWait_;  // the wait for room of roomWaiting_
    std::shared_ptr<IndexWatcher> watcher_;
    std::optional<std::stop_source> captionTask_;
    std::int64_t captionRun_ = 0;
    std::vector<IndexWatcher::WatchedRoot> watchedRoots_;
    std::optional<WatcherUpdate> lastWatcherUpdate_;
    std::optional<QString> watcherError_;
    bool watcherStarting_ = false;
    std::unique_ptr<QTimer> idleReleaseTimer_;
    std::unique_ptr<OnboardingController> onboarding_;
    std::unique_ptr<SettingsController> settings_;

    // The number of the newest watcher; a watcher's reports are applied only
    // while it is the current one.
    std::int64_t watcherRun_ = 0;
    // The number of the newest indexing run; a run touches the menu and the
    // preparation state only while it is the newest.
    std::int64_t indexRun_ = 0;
    // The newest run while it has not ended: a run that replaces it takes
    // over its unfinished folders and its callbacks.
    std::shared_ptr<const Run> unfinishedRun_;
    // Why the desktop refused the last shortcut registered.
    std::optional<HotKeyRefusal> hotKeyRefusal_;
    bool toldNoTray_ = false;

    Services services_;
    const Engine engine_;
    // Before the menu, which may stop it as it goes.
    QTimer menuClock_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QMenu> editMenu_;
    std::vector<QAction*> editActions_;
    MenuRebuilds rebuilds_;
    // Last, so that it goes first: no report starts once the rest is going.
    IndexStore::RebuildWatch rebuildWatch_;
};

}  // namespace quarn
