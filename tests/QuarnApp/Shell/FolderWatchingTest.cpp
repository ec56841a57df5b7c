// The shell's folder watching over the core's watcher: on manual event
// streams (and streams held in their creation) where a test needs the order of
// events, and on inotify.
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "Platform/FileEvents/FileEventID.hpp"
#include "QuarnApp/AppSettings.hpp"
#include "QuarnApp/Shell/FolderIndexing.hpp"
#include "QuarnApp/Shell/StatusMenu.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/Enricher.hpp"
#include "QuarnKit/Pipeline/IndexReport.hpp"
#include "QuarnML/SharedEmbedder.hpp"
#include "ShellFixture.hpp"
#include "support/FileModes.hpp"
#include "support/SmallDisk.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::runUntil;
using test::ShellFixture;

const fs::path& databasePath() {
    static const fs::path path = SearchService::defaultPath().toStdString();
    return path;
}
fs::path statusPath() { return databasePath().parent_path() / "watch-status.txt"; }

std::optional<std::string> readStatus() {
    std::ifstream in(statusPath());
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An index whose roots are `roots`.
void makeIndexOf(const std::vector<std::string>& roots) {
    fs::create_directories(databasePath().parent_path());
    IndexStore store(databasePath().string());
    for (const std::string& root : roots) store.addRoot(root);
}

// A gate that lets its `n`th passer through once it has been opened n times.
class Gate {
public:
    void pass() {
        std::unique_lock guard(lock_);
        const int turn = ++arrived_;
        changed_.notify_all();
        changed_.wait_for(guard, std::chrono::minutes(2), [&] { return opened_ >= turn; });
    }
    void open() {
        std::lock_guard guard(lock_);
        ++opened_;
        changed_.notify_all();
    }
    int arrived() {
        std::lock_guard guard(lock_);
        return arrived_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int arrived_ = 0;
    int opened_ = 0;
};

// Manual streams whose creation (in the watcher's start) waits at a gate.
class HeldEvents final : public FileEventSource {
public:
    HeldEvents(std::shared_ptr<FileEventSource> inner, std::shared_ptr<Gate> gate)
        : inner_(std::move(inner)), gate_(std::move(gate)) {}
    std::unique_ptr<FileEventStream> createStream(FileEventStreamOptions options) override {
        gate_->pass();
        return inner_->createStream(std::move(options));
    }

private:
    std::shared_ptr<FileEventSource> inner_;
    std::shared_ptr<Gate> gate_;
};

class FolderWatching : public testing::Test {
protected:
    FolderWatching() {
        shell.settings.set(AppSettings::kOnboardingCompleted, true);
        shell.engine.quietPeriod = 0.05;
        shell.engine.streamLatency = 0.01;
    }

    AppDelegate& launch() {
        AppDelegate& delegate = shell.launch();
        EXPECT_TRUE(runUntil([&] { return delegate.idleReleaseTimer() != nullptr; }));
        return delegate;
    }
    QString watchLine() {
        const QMenu* menu = shell.menu();
        return menu && menu->actions().size() > 4 ? menu->actions()[4]->text() : QString();
    }
    // Until the watcher has reported its roots and its probe, and the file
    // has been written for both.
    bool reported(AppDelegate& delegate, const std::function<bool(const std::string&)>& status) {
        return runUntil([&] {
            const auto text = readStatus();
            return !delegate.watcherStarting() && text && status(*text);
        });
    }

    // Watching on inotify, with short waits.
    void watchOnInotify() {
        shell.engine.watcherServices = {};
        shell.engine.quietPeriod = 0.3;
        shell.engine.streamLatency = 0.1;
    }
    // Indexes the test's folder through the delegate; true once the watcher
    // that the run's end restarts watches it and the retired one has stopped.
    // The menu can still show the retired watcher's line, and the retired
    // watcher can still be stopping: an edit it took in would be indexed
    // there, its report dropped, and the new watcher would find the file
    // unchanged. The new one's replay of the root may have reported a batch
    // already.
    bool indexAndWatch(AppDelegate& delegate) {
        bool done = false;
        delegate.indexRoots({folders.path()}, {}, [&](std::optional<QString>) { done = true; });
        const bool watching = runUntil([&] {
            return done && !delegate.watcherStarting() && watchLine().startsWith(QStringLiteral("Watching 1 folder"));
        });
        Tasks::workerPool(Tasks::Priority::Utility).waitForDone();
        return watching;
    }

    // An index of the folder that holds "gone.txt", which is no longer
    // there; gives its path.
    std::string indexAGoneFile() {
        const std::string gone = folders.write("gone.txt", "soon gone").string();
        makeIndexOf({folders.path().string()});
        {
            IndexStore store(databasePath().string());
            IndexStore::FileUpsert file;
            file.path = gone;
            file.name = "gone.txt";
            static_cast<void>(store.upsertFile(file));
        }
        fs::remove(gone);
        return gone;
    }

    test::TempDir folders;
    ShellFixture shell;
};

TEST_F(FolderWatching, SwitchedOffCreatesNoWatcherAndWritesNoStatus) {
    makeIndexOf({folders.path().string()});
    shell.settings.set(AppSettings::kWatchFiles, false);
    AppDelegate& delegate = launch();
    EXPECT_EQ(delegate.watcher(), nullptr);
    delegate.startWatching();
    EXPECT_EQ(delegate.watcher(), nullptr);
    Tasks::workerPool(Tasks::Priority::Utility).waitForDone();
    EXPECT_FALSE(fs::exists(statusPath()));
    EXPECT_EQ(watchLine(), QStringLiteral("Watching is off · updates are manual"));
}

TEST_F(FolderWatching, AnIndexWithoutRootsGivesTwoLines) {
    makeIndexOf({});
    AppDelegate& delegate = launch();
    ASSERT_NE(delegate.watcher(), nullptr);
    ASSERT_TRUE(reported(delegate, [](const std::string& text) { return text.find('\n') != std::string::npos; }));
    const std::string text = *readStatus();
    const std::size_t feed = text.find('\n');
    EXPECT_TRUE(text.starts_with("Quarn watch status — ")) << text;
    EXPECT_EQ(text.substr(feed + 1), "no roots — nothing is being watched");
    EXPECT_EQ(test::modeOf(statusPath()), 0600u) << "the status names the user's folders";
    EXPECT_TRUE(runUntil([&] { return watchLine() == QStringLiteral("Not watching any folder"); }));
}

TEST_F(FolderWatching, ARootThatCannotBeListedIsDeniedInTheFileAndTheMenu) {
    const std::string readable = (folders.path() / "Readable").string();
    fs::create_directories(readable);
    std::ofstream(readable + "/a.txt") << "a";
    // A root that exists but cannot be listed: a file, as permissions do not
    // stop a test run as root.
    const std::string blocked = folders.write("Blocked", "not a folder").string();
    makeIndexOf({readable, blocked});
    AppDelegate& delegate = launch();
    ASSERT_TRUE(reported(delegate, [](const std::string& text) { return text.find("DENIED") != std::string::npos; }));
    std::istringstream lines(*readStatus());
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 3u) << *readStatus();
    // The store keeps roots in the order of their paths.
    EXPECT_EQ(rows[1], "DENIED " + blocked + "  entries=denied");
    EXPECT_EQ(rows[2], "ok     " + readable + "  entries=1");
    ASSERT_TRUE(runUntil([&] { return watchLine() == QStringLiteral("Watching 2 · 1 blocked by the system"); }));
    EXPECT_NE(test::findAction(shell.menu(), "Grant Folder Access…"), nullptr);
    const QString shown = QStringLiteral("   \u26A0 %1  \u2014 no access").arg(StatusMenu::displayPath(blocked));
    EXPECT_NE(test::findAction(shell.menu(), shown), nullptr);
}

TEST(WatchStatusText, WritesOneLinePerRootAndNoFinalLineFeed) {
    using Root = IndexWatcher::WatchedRoot;
    struct Row {
        const char* name;
        std::optional<QString> error;
        std::vector<Root> roots;
        std::vector<std::optional<std::int64_t>> entries;
        std::vector<std::string> notices;
        QString text;
    };
    const QString head = QStringLiteral("Quarn watch status — 1/2/25, 3:04 PM");
    const Row rows[] = {
        {"no roots", {}, {}, {}, {}, head + "\nno roots — nothing is being watched"},
        {"a failed start",
         QStringLiteral("could not start the file-system event stream"),
         {},
         {},
         {},
         head + "\nwatcher failed to start: could not start the file-system event stream\n"
                "no roots — nothing is being watched"},
        {"readable and not",
         {},
         {{"/home/u/Notes", true}, {"/home/u/Secret", false}},
         {12, std::nullopt},
         {},
         head + "\nok     /home/u/Notes  entries=12\nDENIED /home/u/Secret  entries=denied"},
        {"a missing folder",
         {},
         {{"/media/usb", true, false}, {"/x", true}},
         {std::nullopt, 3},
         {},
         head + "\nMISSING /media/usb  entries=missing\nok     /x  entries=3"},
        {"a line feed and bad bytes in a path",
         {},
         {{"/x/two\nlines\xff", true}},
         {0},
         {},
         head + QString::fromUtf8("\nok     /x/two\\nlines\xEF\xBF\xBD  entries=0")},
        {"the stream's notices last",
         {},
         {{"/x", true}},
         {1},
         {"watch limit reached", "event queue overflowed"},
         head + "\nok     /x  entries=1\nwatch limit reached\nevent queue overflowed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(AppDelegate::watchStatusText(head.mid(21), row.error, row.roots, row.entries, row.notices),
                  row.text);
    }
}

TEST_F(FolderWatching, ABatchThatIndexedFilesStartsTheCaptionLoopAndOneThatOnlyRemovedDoesNot) {
    test::TempDir helperFolder;
    std::ofstream(helperFolder.path() / "quarn") << "#!/bin/sh\nexit 0\n";
    fs::permissions(helperFolder.path() / "quarn", fs::perms(0755));
    shell.engine.helperFolder = QString::fromStdString(helperFolder.path().string());
    shell.engine.captionerCached = [] { return true; };
    const std::string gone = indexAGoneFile();
    AppDelegate& delegate = launch();
    ASSERT_TRUE(reported(delegate, [](const std::string& text) { return text.find("ok") != std::string::npos; }));
    // The launch task's own start of the loop has come and gone.
    ASSERT_TRUE(runUntil([&] { return !delegate.captioning(); }));
    const std::int64_t loops = delegate.captionRun();

    test::emitOnNewestStream(*shell.events, {gone});
    ASSERT_TRUE(runUntil([&] { return delegate.lastWatcherUpdate().has_value(); }));
    EXPECT_EQ(delegate.lastWatcherUpdate()->removed, 1);
    EXPECT_EQ(delegate.captionRun(), loops);

    const std::string added = folders.write("added.txt", "a new note about tulips").string();
    test::emitOnNewestStream(*shell.events, {added});
    ASSERT_TRUE(runUntil([&] { return delegate.lastWatcherUpdate()->indexed == 1; }));
    EXPECT_EQ(delegate.captionRun(), loops + 1);
    EXPECT_TRUE(runUntil([&] { return watchLine().startsWith(QStringLiteral("Watching 1 folder · 1 updated ")); }))
        << watchLine().toStdString();
}

// "The tray's now stands still": "Watching 5 folders · 1 updated, 1 removed
// now" still showed minutes after the change, as the relative time was made
// when the menu was rebuilt. It is made when the menu is about to show, and
// every minute while the menu stays open (on an injected clock).
TEST_F(FolderWatching, TheWatchingLineIsDatedWhenTheMenuShowsAndEveryMinuteWhileItIsOpen) {
    auto clock = std::make_shared<double>(1'000'000.0);
    shell.engine.now = [clock] { return *clock; };
    const std::string gone = indexAGoneFile();
    AppDelegate& delegate = launch();
    ASSERT_TRUE(reported(delegate, [](const std::string& text) { return text.find("ok") != std::string::npos; }));
    test::emitOnNewestStream(*shell.events, {gone});
    ASSERT_TRUE(runUntil([&] { return delegate.lastWatcherUpdate().has_value(); }));
    const double at = delegate.lastWatcherUpdate()->at;
    const auto lineAt = [&](double now) {
        return QStringLiteral("Watching 1 folder · 1 removed ") + StatusMenu::relativeTime(at, now);
    };
    ASSERT_TRUE(runUntil([&] { return watchLine() == lineAt(at); })) << watchLine().toStdString();

    // Three and a half minutes later: shown at once, with no rebuild between.
    *clock = at + 210;
    QMenu* menu = shell.menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(lineAt(at + 210), lineAt(at));
    menu->popup(QPoint(0, 0));
    EXPECT_EQ(watchLine(), lineAt(at + 210));
    EXPECT_TRUE(delegate.menuClock().isActive());
    EXPECT_LE(delegate.menuClock().interval(), 60'000);

    // Still open a minute later: the clock's firing writes it again.
    *clock = at + 270;
    delegate.menuClock().start(1);
    EXPECT_TRUE(runUntil([&] { return watchLine() == lineAt(at + 270); })) << watchLine().toStdString();

    menu->hide();
    EXPECT_FALSE(delegate.menuClock().isActive());
}

// A batch that met a full disk was told to nobody: its edit stayed out of the
// index without a word. The status row tells it as after a run, until a
// batch writes again.
TEST_F(FolderWatching, ABatchOnAFullDiskIsToldInTheStatusRowUntilABatchWrites) {
    makeIndexOf({folders.path().string()});
    auto full = std::make_shared<std::atomic<bool>>(true);
    shell.engine.makeWatchIndexer = [full](IndexStore& store) -> std::unique_ptr<Indexer> {
        if (*full) throw SQLiteError::step("database or disk is full", "COMMIT;", SQLiteError::Cause::DiskFull);
        return std::make_unique<Indexer>(store, SharedEmbedder::current(), std::make_shared<Enricher>(),
                                         IndexOptions{});
    };
    AppDelegate& delegate = launch();
    ASSERT_TRUE(reported(delegate, [](const std::string& text) { return text.find("ok") != std::string::npos; }));
    const QString notice = QString::fromUtf8(kDiskFullNotice);
    test::emitOnNewestStream(*shell.events, {folders.write("note.txt", "a note about tulips").string()});
    ASSERT_TRUE(runUntil([&] { return test::findAction(delegate.statusMenu(), notice) != nullptr; }));
    EXPECT_TRUE(delegate.diskFull());
    EXPECT_EQ(watchLine(), QStringLiteral("Watching 1 folder · 1 change waits for room on the disk"));

    *full = false;  // the watcher's next try of the batch writes it
    ASSERT_TRUE(runUntil([&] { return delegate.lastWatcherUpdate() && delegate.lastWatcherUpdate()->indexed == 1; }));
    EXPECT_FALSE(delegate.diskFull());
    EXPECT_TRUE(runUntil([&] { return test::findAction(delegate.statusMenu(), notice) == nullptr; }));
    EXPECT_TRUE(watchLine().startsWith(QStringLiteral("Watching 1 folder · 1 updated "))) << watchLine().toStdString();
}

TEST_F(FolderWatching, OffThenOnMakesAFreshWatcherThatWaitsUntilItReports) {
    makeIndexOf({folders.path().string()});
    auto gate = std::make_shared<Gate>();
    shell.engine.watcherServices.events = std::make_shared<HeldEvents>(shell.events, gate);
    AppDelegate& delegate = launch();
    gate->open();
    ASSERT_TRUE(reported(delegate, [](const std::string& text) { return text.find("ok") != std::string::npos; }));
    const IndexWatcher* first = delegate.watcher();
    ASSERT_NE(first, nullptr);

    delegate.settingsActions().watchingChanged(false);
    EXPECT_EQ(delegate.watcher(), nullptr);
    EXPECT_TRUE(delegate.watchedRoots().empty());
    EXPECT_EQ(AppSettings::watchFiles(shell.settings), false);
    ASSERT_TRUE(runUntil([&] { return watchLine() == QStringLiteral("Watching is off · updates are manual"); }));

    delegate.settingsActions().watchingChanged(true);
    ASSERT_NE(delegate.watcher(), nullptr);
    EXPECT_TRUE(delegate.watcherStarting());
    ASSERT_TRUE(runUntil([&] { return watchLine() == QStringLiteral("Waiting for folder permission…"); }));
    ASSERT_TRUE(runUntil([&] { return gate->arrived() == 2; }));
    QTest::qWait(2 * int(MenuRebuilds::kWindow.count()));
    EXPECT_EQ(watchLine(), QStringLiteral("Waiting for folder permission…"));
    gate->open();
    ASSERT_TRUE(runUntil([&] { return watchLine() == QStringLiteral("Watching 1 folder"); }));
    EXPECT_EQ(test::streamCount(*shell.events), 2u);
}

TEST_F(FolderWatching, AnOldWatchersLateStartAndProbeChangeNothing) {
    makeIndexOf({folders.path().string()});
    auto gate = std::make_shared<Gate>();
    shell.engine.watcherServices.events = std::make_shared<HeldEvents>(shell.events, gate);
    AppDelegate& delegate = launch();
    ASSERT_TRUE(runUntil([&] { return gate->arrived() == 1; }));

    // Switched off while the first start waits: its answer comes too late.
    delegate.setWatching(false);
    gate->open();
    ASSERT_TRUE(runUntil([&] { return test::streamCount(*shell.events) == 1; }));
    Tasks::workerPool(Tasks::Priority::Utility).waitForDone();
    QTest::qWait(2 * int(MenuRebuilds::kWindow.count()));
    EXPECT_TRUE(delegate.watchedRoots().empty());
    EXPECT_EQ(watchLine(), QStringLiteral("Watching is off · updates are manual"));
    EXPECT_FALSE(fs::exists(statusPath()));

    // Restarted twice: the second watcher's answer comes first, then the
    // third's; only the third may end the wait.
    delegate.setWatching(true);
    ASSERT_TRUE(runUntil([&] { return gate->arrived() == 2; }));
    delegate.setWatching(true);
    ASSERT_TRUE(runUntil([&] { return gate->arrived() == 3; }));
    gate->open();
    ASSERT_TRUE(runUntil([&] { return test::streamCount(*shell.events) == 2; }));
    // The third start is still held: no waiting for the workers here.
    QTest::qWait(2 * int(MenuRebuilds::kWindow.count()));
    EXPECT_TRUE(delegate.watcherStarting());
    EXPECT_EQ(watchLine(), QStringLiteral("Waiting for folder permission…"));
    gate->open();
    ASSERT_TRUE(runUntil([&] { return watchLine() == QStringLiteral("Watching 1 folder"); }));
}

TEST_F(FolderWatching, AStreamNoticeSurvivesTheRewrite) {
    makeIndexOf({folders.path().string()});
    AppDelegate& delegate = launch();
    ASSERT_TRUE(reported(delegate, [](const std::string& text) { return text.find("ok") != std::string::npos; }));
    const std::string notice = "watch limit reached (fs.inotify.max_user_watches); scanning every 30 s";
    test::noticeOnNewestStream(*shell.events, notice);
    delegate.writeWatchStatus();
    ASSERT_TRUE(runUntil([&] {
        const auto text = readStatus();
        return text && text->ends_with("entries=0\n" + notice);
    })) << readStatus().value_or("(none)");
}

TEST_F(FolderWatching, SwitchingOffDuringASlowBatchReturnsAtOnce) {
    makeIndexOf({folders.path().string()});
    auto gate = std::make_shared<Gate>();
    shell.engine.makeWatchIndexer = [gate](IndexStore& store) -> std::unique_ptr<Indexer> {
        gate->pass();
        return std::make_unique<Indexer>(store, SharedEmbedder::current(), std::make_shared<Enricher>(),
                                         IndexOptions{});
    };
    AppDelegate& delegate = launch();
    ASSERT_TRUE(reported(delegate, [](const std::string& text) { return text.find("ok") != std::string::npos; }));
    test::emitOnNewestStream(*shell.events, {folders.write("slow.txt", "slow").string()});
    ASSERT_TRUE(runUntil([&] { return gate->arrived() == 1; }));
    // A stop on this thread would wait for the held batch, and the batch for
    // the test: the gate opens from another thread only after the switch.
    std::thread opener([&] {
        QThread::msleep(200);
        gate->open();
    });
    delegate.setWatching(false);
    const bool stillHeld = gate->arrived() == 1;
    opener.join();
    EXPECT_TRUE(stillHeld);
    EXPECT_EQ(delegate.watcher(), nullptr);
    Tasks::workerPool(Tasks::Priority::Utility).waitForDone();
    QTest::qWait(200);
    // The stopped watcher's batch reported, and was not applied.
    EXPECT_FALSE(delegate.lastWatcherUpdate().has_value());
}

TEST_F(FolderWatching, OnInotifyAnEditAndADeletionReachTheMenuAndTheIndex) {
    watchOnInotify();
    const std::string file = folders.write("note.txt", "A short note about bicycles.").string();
    AppDelegate& delegate = launch();
    ASSERT_TRUE(indexAndWatch(delegate)) << watchLine().toStdString();
    ASSERT_TRUE(runUntil([&] { return delegate.model()->indexSummary().startsWith("1 files"); }));
    const QString before = delegate.model()->indexSummary();

    std::string longer;
    for (int i = 0; i < 200; ++i)
        longer += "Paragraph " + std::to_string(i) + " tells of a ride along the coast to a lighthouse.\n\n";
    std::ofstream(file) << longer;
    ASSERT_TRUE(runUntil([&] { return watchLine().startsWith(QStringLiteral("Watching 1 folder · 1 updated ")); }))
        << watchLine().toStdString();
    // Reopened: the summary counts the chunks of the longer text.
    EXPECT_TRUE(runUntil([&] { return delegate.model()->indexSummary() != before; }));

    fs::remove(file);
    EXPECT_TRUE(runUntil([&] { return watchLine().startsWith(QStringLiteral("Watching 1 folder · 1 removed ")); }))
        << watchLine().toStdString();
    EXPECT_TRUE(runUntil([&] { return delegate.model()->indexSummary().startsWith("0 files"); }));
}

// Changes made while the index's disk was full were tried three times in a
// few seconds and then dropped until Quarn restarted: a created file stayed
// unfindable, an edited one kept its old text and a deleted one stayed
// findable, even after room returned and later batches wrote. On a real full
// file system, with the watcher on inotify and the app's batch indexer, they
// wait, the menu says so, and they are written once there is room.
TEST_F(FolderWatching, ChangesWhileTheDiskIsFullWaitAndAreWrittenOnceThereIsRoom) {
    fs::create_directories(databasePath().parent_path());
    test::SmallDisk disk(16 << 20, databasePath().parent_path());
    if (!disk.mounted()) GTEST_SKIP() << disk.refusal();
    watchOnInotify();
    auto tries = std::make_shared<std::atomic<int>>(0);
    shell.engine.makeWatchIndexer = [tries](IndexStore& store) {
        ++*tries;
        return makeWatchedBatchIndexer(store, 1);
    };
    const std::string note = folders.write("note.txt", "A note about tulips.").string();
    const std::string gone = folders.write("gone.txt", "A note about daffodils.").string();
    AppDelegate& delegate = launch();
    ASSERT_TRUE(indexAndWatch(delegate)) << watchLine().toStdString();
    const auto finds = [](const char* word) {
        IndexStore store(databasePath().string());
        return store.db().query("SELECT COUNT(*) FROM fts_chunks WHERE fts_chunks MATCH ?;", {std::string(word)},
                                [](const Statement& row) { return row.integer(0); }).at(0);
    };
    ASSERT_EQ(finds("daffodils"), 1);

    disk.fill();
    const int before = *tries;
    folders.write("new.txt", "A note about marigolds.");
    std::ofstream(note) << "A note about peonies.";
    fs::remove(gone);
    const QString notice = QString::fromUtf8(kDiskFullNotice);
    ASSERT_TRUE(runUntil([&] { return watchLine().contains(QStringLiteral("wait for room on the disk")); }))
        << watchLine().toStdString();
    // Beyond the tries after which the changes were dropped.
    ASSERT_TRUE(runUntil([&] { return *tries > before + IndexWatcher::kMaxTries; }));
    EXPECT_NE(test::findAction(delegate.statusMenu(), notice), nullptr);
    EXPECT_TRUE(watchLine().contains(QStringLiteral("wait for room on the disk"))) << watchLine().toStdString();

    disk.makeRoom();
    // (What fitted in the log's unused end may be findable before.)
    EXPECT_TRUE(runUntil([&] {
        return finds("marigolds") == 1 && finds("peonies") == 1 && finds("tulips") == 0 && finds("daffodils") == 0;
    }));
    EXPECT_TRUE(runUntil([&] {
        return test::findAction(delegate.statusMenu(), notice) == nullptr && !watchLine().contains("wait");
    })) << watchLine().toStdString();
    shell.delegate.reset();
    Tasks::workerPool(Tasks::Priority::Utility).waitForDone();
}

// "The tray still says it is [watched]": a watched folder deleted was still
// counted as watched, and never watched again once it was made anew. Now the
// menu, the status file and the folder settings say it is missing until it
// is back, and then its files are found again.
TEST_F(FolderWatching, OnInotifyARootThatGoesIsMissingEverywhereUntilItIsBack) {
    shell.engine.watcherServices = {};
    shell.engine.quietPeriod = 0.3;
    shell.engine.streamLatency = 0.1;
    const fs::path music = folders.path() / "Music";
    const auto fill = [&] { folders.write("Music/lyrics.txt", "A song about the lighthouse keeper."); };
    fill();
    AppDelegate& delegate = launch();
    bool done = false;
    delegate.indexRoots({music}, {}, [&](std::optional<QString>) { done = true; });
    ASSERT_TRUE(runUntil([&] {
        return done && !delegate.watcherStarting() && watchLine().startsWith(QStringLiteral("Watching 1 folder"));
    })) << watchLine().toStdString();
    Tasks::workerPool(Tasks::Priority::Utility).waitForDone();
    ASSERT_TRUE(runUntil([&] { return delegate.model()->indexSummary().startsWith("1 files"); }));
    delegate.showFolderSettings();

    fs::remove_all(music);
    const QString folderLine = QStringLiteral("   \u26A0 %1  \u2014 missing").arg(StatusMenu::displayPath(music));
    EXPECT_TRUE(runUntil([&] {
        return watchLine() == QStringLiteral("Not watching any folder · 1 missing") &&
               test::findAction(shell.menu(), folderLine) != nullptr;
    })) << watchLine().toStdString();
    EXPECT_TRUE(runUntil([&] {
        const auto text = readStatus();
        return text && text->find("\nMISSING " + music.string() + "  entries=missing") != std::string::npos;
    })) << readStatus().value_or("");
    EXPECT_EQ(delegate.settings()->model().missingRoots(), std::vector<fs::path>{music});
    EXPECT_TRUE(runUntil([&] { return delegate.model()->indexSummary().startsWith("0 files"); }));

    fill();
    EXPECT_TRUE(runUntil([&] { return delegate.model()->indexSummary().startsWith("1 files"); }))
        << delegate.model()->indexSummary().toStdString();
    EXPECT_TRUE(watchLine().startsWith(QStringLiteral("Watching 1 folder"))) << watchLine().toStdString();
    EXPECT_EQ(test::findAction(shell.menu(), folderLine), nullptr);
    EXPECT_EQ(delegate.settings()->model().missingRoots(), std::vector<fs::path>{});
}

// A watched folder missing at the launch (a disk not mounted yet) was left
// out of the watcher, the menu and the status file alike. It is missing in
// each from the start now, and once it is made its file is indexed.
TEST_F(FolderWatching, OnInotifyARootMissingAtTheLaunchIsMissingEverywhereUntilItIsMade) {
    shell.engine.watcherServices = {};
    shell.engine.quietPeriod = 0.3;
    shell.engine.streamLatency = 0.1;
    const fs::path music = folders.path() / "Music";
    makeIndexOf({music.string()});
    AppDelegate& delegate = launch();
    ASSERT_TRUE(reported(delegate, [&](const std::string& text) {
        return text.find("\nMISSING " + music.string() + "  entries=missing") != std::string::npos;
    })) << readStatus().value_or("");
    EXPECT_TRUE(runUntil([&] { return watchLine() == QStringLiteral("Not watching any folder · 1 missing"); }))
        << watchLine().toStdString();
    delegate.showFolderSettings();
    EXPECT_EQ(delegate.settings()->model().missingRoots(), std::vector<fs::path>{music});

    folders.write("Music/lyrics.txt", "A song about the lighthouse keeper.");
    EXPECT_TRUE(runUntil([&] { return delegate.model()->indexSummary().startsWith("1 files"); }))
        << delegate.model()->indexSummary().toStdString();
    EXPECT_TRUE(watchLine().startsWith(QStringLiteral("Watching 1 folder"))) << watchLine().toStdString();
    EXPECT_EQ(delegate.settings()->model().missingRoots(), std::vector<fs::path>{});
}

// An index that an earlier version left behind after another process took
// its locks: a change reported done never reached the row, and the cursor
// moved past it. The first start replays the root whole, so the file is
// compared with the disk and indexed, and marks the repair done.
TEST_F(FolderWatching, TheFirstStartReplaysEveryRootOnceToRepairLostChanges) {
    watchOnInotify();
    const fs::path file = folders.write("lost.txt", "A note about marmalade.");
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
    makeIndexOf({folders.path().string()});
    {
        IndexStore store(databasePath().string());
        IndexStore::FileUpsert row;
        row.path = file.string();
        row.name = "lost.txt";
        static_cast<void>(store.upsertFile(row));
        // Past every time of the folder and the file, even less the margin.
        store.setLastEventID(nextFileEventID() + 60'000'000, folders.path().string());
    }
    const auto count = [](const char* sql) {
        IndexStore store(databasePath().string());
        return store.db().query(sql, {}, [](const Statement& row) { return row.integer(0); }).at(0);
    };
    launch();
    EXPECT_TRUE(runUntil([&] { return count("SELECT COUNT(*) FROM fts_chunks WHERE fts_chunks MATCH 'marmalade';") == 1; }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM meta WHERE key = 'watch.replayed-after-lock-loss';"), 1);
}

// The replay's mark shared the watcher's start: while another writer held
// the index past the busy timeout (or the disk was full), the watcher stayed
// off until Quarn restarted, and the menu showed SQLite's text. Watching
// starts all the same, and the next start marks the replay.
TEST_F(FolderWatching, AReplayMarkThatCannotBeWrittenLeavesTheWatcherRunning) {
    makeIndexOf({folders.path().string()});
    auto writer = std::make_unique<SQLiteDB>(databasePath().string());
    writer->exec("BEGIN IMMEDIATE;");
    AppDelegate& delegate = launch();
    ASSERT_TRUE(runUntil([&] { return !delegate.watcherStarting() && readStatus(); }));
    EXPECT_EQ(readStatus()->find("watcher failed to start"), std::string::npos) << *readStatus();
    EXPECT_TRUE(watchLine().startsWith(QStringLiteral("Watching 1 folder"))) << watchLine().toStdString();
    const auto marks = [] {
        IndexStore store(databasePath().string());
        return store.db().query("SELECT COUNT(*) FROM meta WHERE key = 'watch.replayed-after-lock-loss';", {},
                                [](const Statement& row) { return row.integer(0); }).at(0);
    };
    writer->exec("ROLLBACK;");
    writer.reset();
    EXPECT_EQ(marks(), 0);

    delegate.setWatching(false);
    delegate.setWatching(true);
    EXPECT_TRUE(runUntil([&] { return !delegate.watcherStarting() && marks() == 1; }));
}

}  // namespace
}  // namespace quarn
