// The shell's start-up, its tray item and its menu, and its windows.
#include "QuarnApp/Shell/AppDelegate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "Platform/Clipboard/Clipboard.hpp"
#include "QuarnApp/AppSettings.hpp"
#include "QuarnApp/Onboarding/OnboardingView.hpp"
#include "QuarnApp/SettingsWindow/SettingsView.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "ShellFixture.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

using test::MenuRow;
using test::runUntil;
using test::ShellFixture;
namespace fs = std::filesystem;

// The rows of a menu over an empty index, watching on and nothing watched.
std::vector<MenuRow> emptyIndexRows(const QString& summary) {
    // The summary sits at position 2, after the search row and an empty entry. The index rebuild
    // test reads that position directly, so a row added above it must be matched there.
    return {{"Search…", true, "Alt+Space"},    {},
            {summary, false, ""},              {"Index a Folder…", true, ""},
            {"Not watching any folder", false, ""}, {},
            {"Settings…", true, ""},           {"Setup Assistant…", true, ""},
            {},                                {"Quit Quarn", true, ""}};
}

// Each row launches a fresh shell and compares three results: which modes ran and in what order,
// whether onboarding came up, and whether a refused hot key led to a notification.
TEST(AppDelegateStartUp, FollowsTheEnvironmentAndTheSetupSetting) {
    struct Row {
        const char* name;
        std::vector<std::string> variables;
        bool completed;
        bool onboarding;
        std::vector<std::string> modes;
        bool shortcutTaken = false;
    };
    // The row with all three modes names its variables in a different order from the modes it
    // expects, so the modes must run in their own fixed order, not in the order the variables were
    // set.
    const Row rows[] = {
        {"nothing set", {}, false, true, {}},
        {"setup completed", {}, true, false, {}},
        {"self-check", {"QUARN_SELFTEST"}, false, false, {"mode 1"}},
        {"self-check with onboarding", {"QUARN_SELFTEST", "QUARN_ONBOARDING"}, false, true, {"mode 1"}},
        {"showcase", {"QUARN_SHOWCASE"}, false, false, {"mode 2"}},
        {"code scope and render without a showcase", {"QUARN_SHOWCASE_CODE", "QUARN_RENDER"}, true, false, {}},
        {"all three modes", {"QUARN_SHOWCASE", "QUARN_ONBOARDING_RENDER", "QUARN_SELFTEST"}, true, false,
         {"mode 0", "mode 1", "mode 2"}},
        // Onboarding is due: its window says what to do, not a notification.
        {"shortcut taken on a first launch", {}, false, true, {}, true},
        {"shortcut taken after setup", {}, true, false, {}, true},
        {"shortcut taken during the self-check", {"QUARN_SELFTEST"}, false, false, {"mode 1"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::ScopedEnvironment environment;
        // Clears all six variables first, so that one set in the shell that runs the tests cannot
        // switch on a mode in a row that does not ask for it.
        for (const char* name : {"QUARN_SELFTEST", "QUARN_ONBOARDING", "QUARN_SHOWCASE", "QUARN_ONBOARDING_RENDER",
                                 "QUARN_SHOWCASE_CODE", "QUARN_RENDER"})
            environment.unset(name);
        for (const std::string& name : row.variables) environment.set(name, "");
        // Built after the environment is arranged and inside the loop, so that neither settings
        // nor notifications carry over from one row to the next.
        ShellFixture shell;
        if (row.completed) shell.settings.set(AppSettings::kOnboardingCompleted, true);
        // Every default: a first launch would otherwise move on to a free one.
        for (const Shortcut& taken : row.shortcutTaken ? ShortcutSettings::defaults() : std::vector<Shortcut>{})
            shell.registrar->refuse(taken.keyCode, taken.carbonModifiers, HotKeyRefusal::taken);
        // Both flags are written by the preload hook on a worker and read by the test further
        // down, after it has seen the hook's log entry.
        bool onboardingAtPreload = false;
        bool menuAtPreload = false;
        shell.engine.preload = [&] {
            // On a worker, after the main thread set everything up.
            onboardingAtPreload = shell.delegate->onboarding() && shell.delegate->onboarding()->window() &&
                                  shell.delegate->onboarding()->window()->isVisible();
            menuAtPreload = shell.item->menu() != nullptr;
            // Logged last on purpose: once the test sees this entry, both flags above have been
            // written.
            shell.logged("preload");
        };
        AppDelegate& delegate = shell.launch();
        // The launch task and the modes begin only after the start-up returned.
        EXPECT_TRUE(shell.entries().empty());
        ASSERT_NE(delegate.model(), nullptr);
        ASSERT_NE(delegate.overlay(), nullptr);
        EXPECT_EQ(delegate.editActions().size(), 6u);
        EXPECT_EQ(shell.item->timesShown(), 1);
        ASSERT_TRUE(runUntil([&] { return delegate.idleReleaseTimer() != nullptr; }));
        // One entry for each mode plus one for the preload, so the row with all three modes waits
        // for four entries.
        ASSERT_TRUE(runUntil([&] { return shell.entries().size() == row.modes.size() + 1; }));
        std::vector<std::string> modes;
        // The preload runs on a worker, so its place among the modes is not fixed. It is dropped
        // before comparing, and what remains must match the expected order exactly.
        for (const std::string& entry : shell.entries()) {
            if (entry != "preload") modes.push_back(entry);
        }
        EXPECT_EQ(modes, row.modes);
        EXPECT_TRUE(menuAtPreload);
        EXPECT_EQ(onboardingAtPreload, row.onboarding);
        EXPECT_EQ(delegate.onboarding() != nullptr, row.onboarding);
        EXPECT_EQ(delegate.hotKey() != nullptr, !row.shortcutTaken);
        // The notification depends on whether onboarding is showing, not on whether setup was
        // completed. The self-check row has setup incomplete but no onboarding window, so it still
        // expects the notice.
        if (row.shortcutTaken && !row.onboarding) {
            ASSERT_EQ(shell.notifications->posted.size(), 1);
            EXPECT_EQ(shell.notifications->posted[0].first, QStringLiteral("Alt+Space is unavailable"));
            EXPECT_EQ(shell.notifications->posted[0].second,
                      QStringLiteral("Another app has registered it. Use the tray icon to search, or pick a "
                                     "different shortcut in Settings."));
        } else {
            EXPECT_TRUE(shell.notifications->posted.isEmpty());
        }
    }
}

// Setup is marked completed here, as in many tests below, so that launching does not also bring up
// the first-run window.
TEST(AppDelegateStartUp, PutsUpTheItemWithTheGlyphTheTooltipAndTheMenu) {
    ShellFixture shell;
    shell.settings.set(AppSettings::kOnboardingCompleted, true);
    shell.launch();
    EXPECT_EQ(shell.item->toolTip(), QStringLiteral("Quarn"));
    // The icon must offer both 18 and 36 pixels, the second being exactly double the first, so a
    // doubled display scale has a glyph of its own size.
    const QList<QSize> sizes = shell.item->icon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(18, 18)));
    EXPECT_TRUE(sizes.contains(QSize(36, 36)));
    ASSERT_NE(shell.menu(), nullptr);
    // Read straight after the launch, before events are processed: the menu already has its full
    // set of rows, with a provisional summary of "No index".
    EXPECT_EQ(test::rowsOf(*shell.menu()), emptyIndexRows("No index"));
    // Once the index state is known, the summary says there is none.
    ASSERT_TRUE(runUntil([&] { return test::findAction(shell.menu(), "No index yet") != nullptr; }));
    // Quitting is observed as a signal from the delegate, so triggering the menu action does not
    // end the test process.
    QSignalSpy quit(shell.delegate.get(), &AppDelegate::quitRequested);
    test::findAction(shell.menu(), "Quit Quarn")->trigger();
    EXPECT_EQ(quit.count(), 1);
}

// Launches without a tray host, then starts one. The user must be told how to reach the search
// without a tray, and the item must still appear once a host turns up.
TEST(AppDelegateStartUp, WithoutATrayHostSaysSoOnceAndShowsTheItemWhenOneComes) {
    using Posted = QList<QPair<QString, QString>>;
    const QString running = QStringLiteral("Quarn is running");
    struct Row {
        const char* name;
        std::optional<HotKeyRefusal> refusal;
        Posted posted;
    };
    // The second row expects two notices in this order: the refused hot key first, then the
    // missing tray. The second notice then leaves out Alt+Space, because pressing it would do
    // nothing.
    const Row rows[] = {
        {"with the hot key",
         std::nullopt,
         {{running, "There is no tray on this desktop. Press Alt+Space, or run quarn-app again, to search."}}},
        {"on a desktop without global shortcuts",
         HotKeyRefusal::unsupported,
         {{"Alt+Space is unavailable",
           "This desktop does not let apps register global shortcuts. Use the tray icon to search, or set a "
           "keyboard shortcut for \u201cquarn-app --toggle\u201d in the system settings."},
          {running, "There is no tray on this desktop. Run quarn-app again to search."}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ShellFixture shell(false);
        shell.settings.set(AppSettings::kOnboardingCompleted, true);
        // Without a refusal the list is empty and nothing is refused. With one, every default is
        // refused for that reason, so no fallback shortcut can be registered.
        for (const Shortcut& refused : row.refusal ? ShortcutSettings::defaults() : std::vector<Shortcut>{})
            shell.registrar->refuse(refused.keyCode, refused.carbonModifiers, *row.refusal);
        // The capture has to surround the launch, because the message is written during start-up.
        // Counting line breaks makes a second message, or one split over two lines, fail.
        testing::internal::CaptureStderr();
        shell.launch();
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
        EXPECT_EQ(shell.notifications->posted, row.posted);
        EXPECT_EQ(shell.item->timesShown(), 0);
        shell.item->startHost();
        // A host can announce itself more than once. The second call must not show the item again,
        // so the count below stays at 1.
        shell.item->startHost();
        EXPECT_EQ(shell.item->timesShown(), 1);
        // The arrival of a tray adds no further notification: the count is still the one from the
        // launch.
        EXPECT_EQ(shell.notifications->posted.size(), row.posted.size());
    }
}

// A damaged settings file used to bring the first-run window back with no
// word why.
TEST(AppDelegateStartUp, SettingsResetBecauseTheirFileWasDamagedAreToldOnce) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset);
        ShellFixture shell;
        // Set before the launch, since start-up is when the reset is reported.
        shell.settings.reset = reset;
        shell.launch();
        // Counts by title instead of comparing the whole list, so other start-up notices do not
        // disturb the check.
        const auto told = std::count_if(shell.notifications->posted.begin(), shell.notifications->posted.end(),
                                        [](const auto& posted) { return posted.first == "Settings were reset"; });
        EXPECT_EQ(told, reset ? 1 : 0);
        if (!reset) continue;
        EXPECT_EQ(shell.notifications->posted.last().second,
                  "Quarn's settings file was damaged, so the default settings are in use. The damaged file is "
                  "kept, unchanged, for you to look at.");
        // Default settings mean that setup counts as not completed, so the first-run window comes
        // up together with the notice that explains it.
        EXPECT_NE(shell.delegate->onboarding(), nullptr);
    }
}

// Follows one delegate through four states of its hot key: the default, the same one registered
// again, a new one from the settings, and one that is refused.
TEST(AppDelegateStartUp, TheHotKeyTogglesThePanelAndFollowsTheShortcutSettings) {
    ShellFixture shell;
    shell.settings.set(AppSettings::kOnboardingCompleted, true);
    AppDelegate& delegate = shell.launch();
    ASSERT_NE(delegate.hotKey(), nullptr);
    // Key 49 with modifier 0x800 is the default Alt+Space. The panel reacts through the event
    // loop, so the test waits for it instead of checking at once.
    shell.registrar->press(49, 0x800);
    ASSERT_TRUE(runUntil([&] { return delegate.overlay()->isVisible(); }));
    shell.registrar->press(49, 0x800);
    ASSERT_TRUE(runUntil([&] { return !delegate.overlay()->isVisible(); }));

    // The held shortcut again: the old registration goes first.
    EXPECT_TRUE(delegate.registerHotKey(Shortcut{}));
    // A registration that stayed behind would leave two entries here and make a single press
    // toggle the panel twice.
    EXPECT_EQ(shell.registrar->registered().size(), 1u);

    // A new shortcut from the settings: registered, and the menu shows it.
    const Shortcut ctrlShiftK{40, 0x1000 | 0x200};
    shell.shortcuts->update(ctrlShiftK);
    EXPECT_FALSE(shell.shortcuts->conflicted());
    // The registration changes within update() itself, so it is checked immediately. The menu
    // follows later, which is why the check after this one waits.
    ASSERT_EQ(shell.registrar->registered().size(), 1u);
    EXPECT_EQ(shell.registrar->registered().begin()->second,
              (test::FakeHotKeyRegistrar::Combination{40, 0x1000 | 0x200}));
    ASSERT_TRUE(runUntil([&] {
        const QAction* search = test::findAction(shell.menu(), "Search…");
        return search && search->shortcut().toString() == QStringLiteral("Ctrl+Shift+K");
    }));

    // One that is taken leaves no hot key, and the settings say so.
    shell.registrar->refuse(49, 0x800, HotKeyRefusal::taken);
    shell.shortcuts->update(Shortcut{});
    EXPECT_TRUE(shell.shortcuts->conflicted());
    EXPECT_EQ(delegate.hotKey(), nullptr);
    // The previous Ctrl+Shift+K is not restored when the new shortcut is refused: nothing stays
    // registered.
    EXPECT_TRUE(shell.registrar->registered().empty());
}

// "The default hot key is taken": Alt+Space is the window menu of many
// window managers. A first launch takes the next free default, and the menu
// shows it; when none is free, the menu row says so instead of showing keys
// that do nothing.
TEST(AppDelegateStartUp, AtFirstLaunchATakenAltSpaceGivesWayToTheNextFreeDefault) {
    struct Row {
        const char* name;
        std::vector<Shortcut> taken;
        std::optional<Shortcut> current;  // none: nothing registered
        QString searchRow;
        QString keys;
    };
    // In the first row Alt+Space is refused, so the next default is taken: modifiers 0x1000 and
    // 0x800 together, shown as Ctrl+Alt+Space. In the second every default is refused, so the row
    // carries the reason and shows no keys.
    const Row rows[] = {
        {"Alt+Space taken", {Shortcut{}}, Shortcut{49, 0x1000 | 0x800}, "Search…", "Ctrl+Alt+Space"},
        {"every default taken", ShortcutSettings::defaults(), std::nullopt, "Search… (Alt+Space is unavailable)", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ShellFixture shell;
        for (const Shortcut& taken : row.taken)
            shell.registrar->refuse(taken.keyCode, taken.carbonModifiers, HotKeyRefusal::taken);
        // Setup is left incomplete here, which is what makes this a first launch and lets the
        // shell move on to another default.
        AppDelegate& delegate = shell.launch();
        EXPECT_EQ(delegate.hotKey() != nullptr, row.current.has_value());
        // When every default is refused, the setting stays at Alt+Space although nothing is
        // registered, and conflicted() tells the two situations apart.
        EXPECT_EQ(shell.shortcuts->shortcut(), row.current.value_or(Shortcut{}));
        EXPECT_EQ(shell.shortcuts->conflicted(), !row.current);
        // The choice is the user's from now on: the next launch keeps it.
        EXPECT_EQ(ShortcutSettings(shell.settings).shortcut(), row.current.value_or(Shortcut{}));
        EXPECT_TRUE(runUntil([&] {
            const QAction* search = test::findAction(shell.menu(), row.searchRow);
            return search && search->shortcut().toString() == row.keys;
        })) << test::rowsOf(*shell.menu()).front().text.toStdString();
    }
}

TEST(AppDelegateStartUp, AHotKeyTheDesktopTakesBackLaterIsDropped) {
    ShellFixture shell;
    shell.settings.set(AppSettings::kOnboardingCompleted, true);
    AppDelegate& delegate = shell.launch();
    ASSERT_NE(delegate.hotKey(), nullptr);
    // Refuses a registration that had already succeeded, picking it out by its id. The delegate
    // must drop the hot key then, not merely handle a refusal while registering.
    shell.registrar->refuseLater(delegate.hotKey()->id(), HotKeyRefusal::taken);
    EXPECT_EQ(delegate.hotKey(), nullptr);
    EXPECT_TRUE(shell.shortcuts->conflicted()) << "the settings and the first-run window say so";
}

TEST(AppDelegateStartUp, TheSavedShortcutGivesSearchItsKeysAndIsRegistered) {
    ShellFixture shell;
    shell.settings.set(AppSettings::kOnboardingCompleted, true);
    // Saved through a separate object before the launch, so the shell must pick the shortcut up
    // from the stored settings.
    ShortcutSettings(shell.settings).update(Shortcut{40, 0x1000 | 0x200});
    shell.launch();
    ASSERT_EQ(shell.registrar->registered().size(), 1u);
    EXPECT_EQ(shell.registrar->registered().begin()->second,
              (test::FakeHotKeyRegistrar::Combination{40, 0x1000 | 0x200}));
    // No waiting here: the first menu built at launch must already show the saved keys instead of
    // the default.
    const QAction* search = test::findAction(shell.menu(), "Search…");
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->shortcut().toString(), QStringLiteral("Ctrl+Shift+K"));
}

// Activating twice leaves the panel open, while toggling reverses whatever state it is in. The
// results are checked right after each signal, so both handlers must act within the emit.
TEST(AppDelegateStartUp, AnotherStartShowsThePanelAndTheToggleFlipsIt) {
    ShellFixture shell;
    shell.settings.set(AppSettings::kOnboardingCompleted, true);
    AppDelegate& delegate = shell.launch();
    emit delegate.activateRequested();
    EXPECT_TRUE(delegate.overlay()->isVisible());
    emit delegate.activateRequested();
    EXPECT_TRUE(delegate.overlay()->isVisible());
    emit delegate.toggleRequested();
    EXPECT_FALSE(delegate.overlay()->isVisible());
    emit delegate.toggleRequested();
    EXPECT_TRUE(delegate.overlay()->isVisible());
}

// A left click on the tray item opens the panel; where there is no tray to
// click, Ctrl+, in the panel still reaches the settings (and from there
// everything else).
TEST(AppDelegateStartUp, TheItemsActivationShowsThePanelAndCtrlCommaThereOpensSettings) {
    ShellFixture shell;
    shell.settings.set(AppSettings::kOnboardingCompleted, true);
    AppDelegate& delegate = shell.launch();
    shell.item->activate();
    ASSERT_TRUE(delegate.overlay()->isVisible());
    shell.item->activate();
    EXPECT_TRUE(delegate.overlay()->isVisible()) << "a second click does not close it";
    // Settings are created on demand, so there is no controller until the key press below asks for
    // one.
    EXPECT_EQ(delegate.settings(), nullptr);
    ASSERT_NE(delegate.overlay()->fieldEditor(), nullptr);
    // Sent to the panel's text field, where the keyboard focus would be, so the field must not
    // swallow the shortcut.
    QTest::keyClick(delegate.overlay()->fieldEditor(), Qt::Key_Comma, Qt::ControlModifier);
    // The panel gives way to the settings window and does not stay open beside it.
    EXPECT_FALSE(delegate.overlay()->isVisible());
    ASSERT_NE(delegate.settings(), nullptr);
    EXPECT_TRUE(delegate.settings()->window()->isVisible());
}

TEST(AppDelegateStartUp, TheIdleReleaseRunsAtEveryFiringEvenWithNoModelLoaded) {
    ShellFixture shell;
    shell.settings.set(AppSettings::kOnboardingCompleted, true);
    // Has to be set before the launch, because the timer is created during it. At 20 milliseconds
    // several firings fit into a short wait.
    shell.engine.idleReleaseInterval = std::chrono::milliseconds(20);
    AppDelegate& delegate = shell.launch();
    ASSERT_TRUE(runUntil([&] { return delegate.idleReleaseTimer() != nullptr; }));
    EXPECT_EQ(delegate.idleReleaseTimer()->timerType(), Qt::CoarseTimer);
    // Waiting for three releases shows that the timer repeats. A timer that fired once, or stopped
    // after finding no model to release, would never reach three.
    EXPECT_TRUE(runUntil([&] { return shell.releases >= 3; }));
}

// The symbol pass returns how many files it outlined. With 4 the summary must change twice, and
// with 0 only the launch's own refresh may change it.
TEST(AppDelegateStartUp, ABackfillThatOutlinedFilesReloadsTheIndexOnce) {
    for (std::int64_t outlined : {std::int64_t(0), std::int64_t(4)}) {
        SCOPED_TRACE(outlined);
        const std::string database = SearchService::defaultPath().toStdString();
        // The database lies at the default path and survives between rows and tests, so it is
        // removed before the shell starts. Its -wal and -shm companions go too, since SQLite would
        // otherwise find a leftover log beside a new database.
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(database + suffix);
        ShellFixture shell;
        shell.settings.set(AppSettings::kOnboardingCompleted, true);
        // The model tells only of a summary that changed, so the pass makes
        // the index (after the launch's own refresh saw none): a reload then
        // shows as a new summary.
        std::atomic<bool> summarized = false;
        std::atomic<bool> passed = false;
        shell.engine.symbolPass = [&] {
            // Waits on the worker until the main thread has seen the first summary. The limit of
            // two minutes turns a missing signal into failed checks instead of a hang.
            const QDeadlineTimer deadline(120'000);
            while (!summarized && !deadline.hasExpired()) QThread::msleep(2);
            { const IndexStore made(database); }
            // Set after the index has been made and closed again, so whoever sees it can rely on
            // the file being there.
            passed = true;
            return outlined;
        };
        AppDelegate& delegate = shell.launch();
        // Connected after the launch but before the event loop runs again, early enough to count
        // the launch's own refresh.
        QSignalSpy summaries(delegate.model(), &SearchModel::indexSummaryChanged);
        QObject::connect(delegate.model(), &SearchModel::indexSummaryChanged, [&] { summarized = true; });
        ASSERT_TRUE(runUntil([&] { return passed && delegate.idleReleaseTimer() != nullptr; }));
        // The launch's own refresh, and one more after a pass that outlined files.
        const int expected = outlined > 0 ? 2 : 1;
        ASSERT_TRUE(runUntil([&] { return summaries.count() >= expected; }));
        // Reaching the expected count does not prove that it stops there. Draining both worker
        // pools and then the event queue gives a surplus reload time to show up before the exact
        // comparison.
        Tasks::workerPool(Tasks::Priority::Utility).waitForDone();
        Tasks::workerPool(Tasks::Priority::Background).waitForDone();
        for (int turn = 0; turn < 100; ++turn) QCoreApplication::processEvents();
        EXPECT_EQ(summaries.count(), expected);
        EXPECT_EQ(delegate.model()->indexSummary(),
                  outlined > 0 ? QStringLiteral("0 files \u00b7 0 chunks") : QStringLiteral("No index yet"));
    }
}

// An older index is brought up to date by the launch's first opening: the
// menu and the search panel tell of it while it runs, and go back after.
TEST(AppDelegateStartUp, TheMenuAndThePanelTellOfAnIndexRebuildWhileItRuns) {
    const std::string database = SearchService::defaultPath().toStdString();
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(database + suffix);
    // The database is opened directly below, before any shell code could have made its folder.
    fs::create_directories(fs::path(database).parent_path());
    {
        // Builds the older index by hand: a full-text table with three rows. The block closes this
        // connection before the shell opens the same file.
        SQLiteDB db(database);
        db.exec("CREATE VIRTUAL TABLE fts_chunks USING fts5(text, tokenize='unicode61 remove_diacritics 2');");
        for (int i = 1; i <= 3; ++i) db.run("INSERT INTO fts_chunks(rowid, text) VALUES (?, 'older words');", {i});
    }
    // Holds the rebuild after its first slice until the test has looked.
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    // Declared after the lock, the condition and the flag it uses, so it is destroyed before them.
    const IndexStore::RebuildWatch hold = IndexStore::observeRebuilds([&](const IndexStore::RebuildProgress& progress) {
        // The opening and closing reports pass straight through. Blocking the one in between keeps
        // the rebuild under way for as long as the test needs.
        if (progress.done == 0 || progress.finished) return;
        std::unique_lock guard(lock);
        // The predicate covers a release that came before the wait as well as a spurious wake-up,
        // and the time limit lets the rebuild go on if the test never releases it.
        changed.wait_for(guard, std::chrono::minutes(2), [&] { return released; });
    });
    ShellFixture shell;
    shell.settings.set(AppSettings::kOnboardingCompleted, true);
    AppDelegate& delegate = shell.launch();
    const auto rows = [&] { return shell.menu() ? test::rowsOf(*shell.menu()) : std::vector<MenuRow>{}; };
    // The summary's row; the watcher's row below it may still tell of its
    // start, which waits for the rebuild when it comes second.
    const auto summaryRow = [&] {
        const std::vector<MenuRow> shownRows = rows();
        return shownRows.size() > 2 ? shownRows[2] : MenuRow{};
    };
    // Kept in a variable and checked after the release. A failing ASSERT at this point would
    // return with the rebuild still held, and tearing down the shell could then wait for it.
    const bool shown = runUntil([&] { return summaryRow() == MenuRow{"Updating the index 0/3…", false, ""}; });
    const std::optional<QString> preparing = delegate.model()->preparationSummary();
    {
        // The flag changes under the same lock the predicate is read with, so the change cannot
        // slip in between the worker's check and its sleep.
        std::lock_guard guard(lock);
        released = true;
    }
    changed.notify_all();
    EXPECT_TRUE(shown);
    EXPECT_EQ(preparing, QStringLiteral("Reading the index…"));
    const QString summary = QStringLiteral("0 files \u00b7 0 chunks");
    // The three rows were put only into the full-text table, so the finished index still counts 0
    // files and 0 chunks. The whole menu is compared, which includes the watcher's row settling.
    EXPECT_TRUE(runUntil([&] { return rows() == emptyIndexRows(summary); }));
    EXPECT_FALSE(delegate.rebuildProgress());
    EXPECT_FALSE(delegate.model()->preparation());
}

// The first request runs the callback within the call and opens a window. Ten more inside that
// window leave the count at 1, and its end adds a single rebuild for all of them, making 2.
TEST(MenuRebuilds, TheFirstIsImmediateAndTheRestOfAWindowMergeIntoOne) {
    int rebuilt = 0;
    MenuRebuilds rebuilds([&] { ++rebuilt; });
    rebuilds.request();
    EXPECT_EQ(rebuilt, 1);
    for (int i = 0; i < 10; ++i) rebuilds.request();
    EXPECT_EQ(rebuilt, 1);
    ASSERT_TRUE(runUntil([&] { return rebuilt == 2; }));
    // Nothing more was asked for: the window ends without a rebuild, and the
    // next request is immediate again.
    QTest::qWait(2 * int(MenuRebuilds::kWindow.count()));
    EXPECT_EQ(rebuilt, 2);
    rebuilds.request();
    EXPECT_EQ(rebuilt, 3);
}

TEST(AppDelegateWindows, SettingsTwiceMakesOneControllerAndOneWindow) {
    ShellFixture shell;
    AppDelegate& delegate = shell.make();
    delegate.showSettings();
    SettingsController* first = delegate.settings();
    ASSERT_NE(first, nullptr);
    // Both pointers are kept to compare after reopening: closing the window must hide it and not
    // destroy it, or the second showSettings() would hand out a different one.
    QWidget* window = first->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quarn Settings"));
    EXPECT_EQ(window->size(), QSize(700, 480));
    window->close();
    delegate.showSettings();
    EXPECT_EQ(delegate.settings(), first);
    EXPECT_EQ(first->window(), window);
    EXPECT_TRUE(window->isVisible());

    delegate.presentOnboarding();
    ASSERT_NE(delegate.onboarding(), nullptr);
    EXPECT_EQ(delegate.onboarding()->window()->windowTitle(), QStringLiteral("Welcome to Quarn"));
    EXPECT_EQ(delegate.onboarding()->window()->size(), QSize(780, 660));
    // The onboarding bundle's close hides the window; the controller stays.
    delegate.onboarding()->model().actions().close();
    EXPECT_FALSE(delegate.onboarding()->window()->isVisible());
}

TEST(AppDelegateWindows, BothWindowsAnimateOnlyWhileTheShellsReduceMotionIsOff) {
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced" : "allowed");
        ShellFixture shell;
        AppDelegate& delegate = shell.make();
        // Set before either window exists, so both have to take the setting from the shell's
        // shared object.
        shell.reduceMotion->setOn(reduced);
        ASSERT_EQ(delegate.reduceMotion(), shell.reduceMotion);

        delegate.showSettings();
        SettingsView* settings = delegate.settings()->view();
        // The page change is requested only after the window is really on screen, as an animation
        // in an unexposed window would prove little.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate.settings()->window()));
        QTest::mouseClick(settings->findChild<QWidget*>("tab.privacy"), Qt::LeftButton);
        EXPECT_EQ(delegate.settings()->model().tab(), SettingsModel::Tab::privacy);
        // Checked directly after the click, with no event processing between, so a running
        // animation cannot have ended yet. With motion reduced, the switch must already be
        // complete.
        EXPECT_EQ(settings->switching(), !reduced);

        delegate.presentOnboarding();
        OnboardingView* onboarding = delegate.onboarding()->view();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate.onboarding()->window()));
        // The step is changed through the model, which shows that the page animation follows the
        // model's state and does not depend on a click.
        delegate.onboarding()->model().go(OnboardingModel::Step::folders);
        EXPECT_EQ(onboarding->isChangingPage(), !reduced);
    }
}

TEST(AppDelegateWindows, OnboardingReportsShowOnlyPreparingStages) {
    ShellFixture shell;
    AppDelegate& delegate = shell.launch();
    const auto report = delegate.onboardingActions().report;
    struct Row {
        const char* name;
        SetupStage stage;
        bool shown;
    };
    const Row rows[] = {
        {"downloading", SetupStages::Downloading{"Model", 0.5}, true},
        {"indexing", SetupStages::Indexing{"Documents", 1, 2, 1, 1}, true},
        {"finished", SetupStages::Finished{3}, false},
        {"failed", SetupStages::Failed{"no"}, false},
        {"not started", SetupStages::NotStarted{}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Puts an earlier stage in place before each report. Without it, a finished or failed
        // report that was simply ignored would look the same as one that cleared the display.
        delegate.model()->setPreparation(SetupStages::Indexing{"Earlier", 0, 0, 1, 1});
        report(row.stage);
        // The reported stage must replace the earlier one with its values intact. Stages that are
        // not preparing must leave no preparation at all.
        if (row.shown) EXPECT_EQ(delegate.model()->preparation(), std::optional(row.stage));
        else EXPECT_EQ(delegate.model()->preparation(), std::nullopt);
    }
}

// The action bundles are copied out and outlive the delegate, as a view or a late worker could
// keep them. Each call must notice that the delegate is gone, so getting to the end without a
// crash is most of the test.
TEST(AppDelegateWindows, TheBundlesDoNothingOnceTheDelegateIsGone) {
    ShellFixture shell;
    shell.make();
    const SettingsModel::Actions settings = shell.delegate->settingsActions();
    const OnboardingModel::Actions onboarding = shell.delegate->onboardingActions();
    shell.delegate.reset();
    bool completed = false;
    settings.index({"/nowhere"});
    settings.removeRoot("/nowhere");
    settings.runSetupAssistant();
    settings.describeImagesChanged(true);
    settings.watchingChanged(false);
    settings.rescan();
    // The completion handler must not run either: a caller whose delegate is gone gets no answer,
    // not a false success.
    onboarding.index({"/nowhere"}, {}, [&](std::optional<QString>) { completed = true; });
    onboarding.startCaptioning();
    onboarding.openSearch();
    onboarding.close();
    onboarding.report(SetupStages::NotStarted{});
    EXPECT_FALSE(completed);
}

TEST(AppDelegateWindows, FolderAccessRevealsTheFirstUnreadableFolderElseOpensHome) {
    ShellFixture shell;
    AppDelegate& delegate = shell.make();
    // No folder has been added, so there is none to reveal as unreadable and the home folder is
    // opened instead.
    delegate.openPrivacySettings();
    EXPECT_EQ(shell.workspace->openedFolders, test::FakeWorkspace::Paths{QDir::homePath().toStdString()});
    EXPECT_TRUE(shell.workspace->revealed.empty());
}

// Return on a PDF with no viewer installed closed the panel and nothing
// happened: a failure the workspace learns of becomes a notification that
// says where the file is (or was).
TEST(AppDelegateWindows, AFailedOpenOrRevealIsNotifiedWithItsReasonAndPlace) {
    ShellFixture shell;
    AppDelegate& delegate = shell.launch();
    // Drops whatever the launch itself posted, so that the list compared below holds just the two
    // failures.
    shell.notifications->posted.clear();
    const test::TempDir place;
    // This file really exists, while the one under /srv/docs is not created. That difference
    // selects the wording: "It is in" for the first and "It was in" for the second.
    const std::filesystem::path report = place.write("report.pdf", "%PDF-1.4");
    const QString folder = StatusMenu::displayPath(place.path().native());
    // Makes the fake workspace fail with this reason, which must appear unchanged as the first
    // line of each notice.
    shell.workspace->failure = "No application is set to open PDF documents.";
    static_cast<void>(shell.workspace->open(report));
    // The bytes c3 a9 are the UTF-8 form of é, so the name must be decoded as UTF-8 to come out
    // right in the title.
    shell.workspace->reveal("/srv/docs/caf\xc3\xa9.pdf");
    using Notice = QPair<QString, QString>;
    EXPECT_EQ(shell.notifications->posted,
              (QList<Notice>{
                  {QString::fromUtf8("Could not open \u201creport.pdf\u201d"),
                   shell.workspace->failure + "\nIt is in " + folder + "."},
                  {QString::fromUtf8("Could not show \u201ccaf\u00e9.pdf\u201d in the file manager"),
                   shell.workspace->failure + "\nIt was in /srv/docs."}}));

    // Privacy's "Show in File Manager" reveals through the same workspace.
    shell.notifications->posted.clear();
    delegate.showSettings();
    SettingsView* settings = delegate.settings()->view();
    QTest::mouseClick(settings->findChild<QWidget*>("tab.privacy"), Qt::LeftButton);
    auto* reveal = settings->findChild<QAbstractButton*>("showIndexFile");
    ASSERT_NE(reveal, nullptr);
    reveal->click();
    ASSERT_EQ(shell.notifications->posted.size(), 1);
    // The index file's name and folder depend on where the tests run, so only the fixed parts of
    // the notice are compared. Stopping after "It " accepts both wordings, whether or not the file
    // exists.
    EXPECT_TRUE(shell.notifications->posted[0].first.endsWith("in the file manager"));
    EXPECT_TRUE(shell.notifications->posted[0].second.startsWith(shell.workspace->failure + "\nIt "))
        << shell.notifications->posted[0].second.toStdString();
}

TEST(AppDelegateWindows, SelectAllThenCopyInAFieldPutsItsTextOnTheClipboardOnce) {
    ShellFixture shell;
    AppDelegate& delegate = shell.launch();
    delegate.showSettings();
    QWidget* window = delegate.settings()->window();
    // Owned by the settings window, its parent, so it needs no delete here.
    auto* field = new QLineEdit(QStringLiteral("needle in a haystack"), window);
    field->show();
    window->activateWindow();
    field->setFocus();
    // Key presses act on the focused field, and focus arrives through the event loop, so the test
    // must wait for it before typing.
    ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() == field; }));
    auto clipboard = makeSystemClipboard();
    // Set before the change counter is connected, so it is not counted, and different from the
    // field's text, so a copy that did nothing would be noticed.
    clipboard->setText(QStringLiteral("before"));
    int changes = 0;
    // Scoped to this test: the clipboard outlives it, and a connection left
    // behind counted the changes of a later run of it twice.
    QObject counting;
    QObject::connect(QApplication::clipboard(), &QClipboard::dataChanged, &counting, [&] { ++changes; });
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), std::optional(QStringLiteral("needle in a haystack")));
    // The field and the Edit menu could both react to Ctrl+C. A count of 2 would mean the same
    // text was copied twice.
    EXPECT_EQ(changes, 1);
    // The Edit actions do the same for a field that leaves the keys to them.
    field->deselect();
    // The selection was cleared just before, so the full selection checked next can come only from
    // this action and not from the earlier Ctrl+A.
    delegate.editActions()[5]->trigger();  // Select All
    EXPECT_EQ(field->selectedText(), field->text());
}

}  // namespace
}  // namespace quarn
