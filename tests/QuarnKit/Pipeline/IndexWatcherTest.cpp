#include "QuarnKit/Pipeline/IndexWatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include <sys/stat.h>

#include "Platform/FileEvents/ManualFileEvents.hpp"
#include "WatcherFixture.hpp"
#include "support/DamagedIndex.hpp"
#include "support/SmallDisk.hpp"

namespace quarn {

void PrintTo(const IndexWatcher::Update& update, std::ostream* out) {
    *out << "{indexed " << update.indexed << ", removed " << update.removed << ", failed " << update.failed
         << ", sample";
    for (const std::string& name : update.sample) *out << " " << name;
    if (update.diskFull) *out << ", disk full";
    if (update.waiting > 0) *out << ", " << update.waiting << " waiting";
    if (update.damaged) *out << ", damaged";
    *out << "}";
}

namespace {

using namespace std::chrono_literals;
using Trigger = IndexWatcher::Trigger;
using Update = IndexWatcher::Update;

// A watcher on the manual stream and a hand-moved clock: quiet period 3 s,
// latency 1 s, as the application watches.
class IndexWatcherTest : public test::WatcherFixture {
protected:
    // The fixture holds the only reference, so that waitForBatchEnd() can see
    // the batch's own.
    IndexWatcher& makeWatcher(IndexWatcher::MakeIndexer makeIndexer = {}) {
        IndexWatcher::Services services;
        services.events = events_;
        services.clock = clock_;
        services.maxFileSize = 1000;
        watcher_ = track(IndexWatcher::create(dbPath(), 3.0, 1.0, makeIndexer ? makeIndexer : indexerFactory(),
                                        updates_.callback(), services));
        return *watcher_;
    }

    std::shared_ptr<ManualFileEvents::Channel> stream() { return events_->last(); }

    // Lets the queue take in what was emitted, then moves the clock.
    void advance(QueueClock::Duration by) {
        settle();
        clock_->advance(by);
        settle();
    }

    // Runs everything the queue has due now.
    void settle() {
        std::atomic<bool> done{false};
        watcher_->probeAccess([&](std::vector<IndexWatcher::WatchedRoot>) { done = true; });
        ASSERT_TRUE(test::eventually([&] { return done.load(); }));
    }

    // Waits until the batch that the last flush started has ended and its
    // post-batch step has run: the batch holds the watcher until then.
    void waitForBatchEnd() {
        settle();
        EXPECT_TRUE(test::eventually([&] { return watcher_.use_count() == 1; }));
        settle();
    }

    // Emits `paths`, lets the quiet period pass and waits for the update.
    Update batch(const std::vector<std::string>& paths) {
        std::size_t before = updates_.size();
        stream()->emit(paths);
        advance(3s);
        EXPECT_TRUE(updates_.waitFor(before + 1));
        waitForBatchEnd();
        auto all = updates_.entries();
        return all.size() > before ? all[before].first : Update{};
    }

    // Whether a quiet period passes without an update.
    bool staysQuiet(const std::vector<std::string>& paths) {
        std::size_t before = updates_.size();
        stream()->emit(paths);
        advance(3s);
        waitForBatchEnd();
        return updates_.size() == before;
    }

    // Stores `cursor` for the root: a root caught up with before, whose
    // stream starts from its cursor (one without is replayed from the start).
    void storeCursor(FileEventID cursor) {
        IndexStore store(dbPath());
        store.setLastEventID(cursor, root());
    }

    FileEventID storedCursor() {
        for (const auto& entry : storedRoots()) {
            if (entry.path == root()) return entry.lastEventID;
        }
        return 0;
    }

    std::shared_ptr<ManualFileEvents> events_ = std::make_shared<ManualFileEvents>();
    std::shared_ptr<ManualQueueClock> clock_ = std::make_shared<ManualQueueClock>();
    std::shared_ptr<IndexWatcher> watcher_;
};

// A root missing at the start (a disk or share not mounted yet) used to be
// left out: nothing followed it, and it was listed as watched nowhere. It is
// handed to the stream and told missing now; its rows and its cursor stay
// while it is away, since it may only be unplugged, and once it is back the
// rows of files that went meanwhile are swept.
TEST_F(IndexWatcherTest, ARootMissingAtTheStartIsFollowedWithItsRowsAndCursorKept) {
    const std::string kept = write("kept.txt", "kept while away").string();
    const std::string gone = write("gone.txt", "deleted while away").string();
    indexNow({kept, gone});
    storeCursor(500);
    const std::string second = (dir_.path() / "second").string();
    dir_.write("second/note.txt", "x");
    IndexStore(dbPath()).addRoot(second);
    std::filesystem::rename(root(), dir_.path() / "unplugged");

    auto& watcher = makeWatcher();
    const std::vector<IndexWatcher::WatchedRoot> started{{root(), true, false}, {second, true, true}};
    auto sorted = [](std::vector<IndexWatcher::WatchedRoot> roots) {
        std::ranges::sort(roots, {}, &IndexWatcher::WatchedRoot::path);
        return roots;
    };
    EXPECT_EQ(sorted(watcher.start()), sorted(started));
    ASSERT_NE(stream(), nullptr);
    EXPECT_EQ(stream()->options().roots.size(), 2u) << "the missing root is followed by the stream";
    std::vector<IndexWatcher::WatchedRoot> probed;
    watcher.probeAccess([&](std::vector<IndexWatcher::WatchedRoot> roots) { probed = std::move(roots); });
    settle();
    EXPECT_EQ(sorted(probed), sorted(started));

    // A batch in the other root writes its cursor, not the missing root's.
    EXPECT_EQ(batch({second + "/note.txt"}).indexed, 1);
    EXPECT_TRUE(hasRow(kept) && hasRow(gone)) << "the start's sweep took a missing root's rows";
    EXPECT_EQ(storedCursor(), 500u);

    std::filesystem::rename(dir_.path() / "unplugged", root());
    std::filesystem::remove(gone);
    const std::size_t before = updates_.size();
    stream()->options().rootPresence(root(), true);
    ASSERT_TRUE(updates_.waitFor(before + 1));
    EXPECT_EQ(updates_.entries()[before], std::make_pair(Update{0, 1, 0, {}}, Trigger::launchCatchUp));
    EXPECT_TRUE(hasRow(kept));
    EXPECT_FALSE(hasRow(gone));
}

// A root whose cursor was never stored (a first run killed before the first
// batch stored one) used to start from now: its unindexed files stayed so.
// It is replayed whole now: its rows count as unknown, so every file below it
// is delivered.
TEST_F(IndexWatcherTest, StartsFromTheSmallestStoredCursorAndReplaysRootsWithoutOneWhole) {
    constexpr FileEventID kFromNow = 1;  // stands for "an id taken at the start"
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, FileEventID>> roots;  // relative to the temp folder
        FileEventID expected;
    };
    const Row rows[] = {
        {"cursors 0 and 500", {{"root", 0}, {"second", 500}}, 500},
        {"all cursors 0", {{"root", 0}, {"second", 0}}, kFromNow},
        {"a vanished root's cursor", {{"root", 700}, {"vanished", 100}}, 700},
        {"every cursor stored", {{"root", 900}, {"second", 800}}, 800},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        std::string db = (dir.path() / "index.sqlite").string();
        std::vector<IndexWatcher::WatchedRoot> expectedRoots;
        std::vector<std::pair<std::string, bool>> files;  // an indexed file per existing root, and whether it is known
        {
            IndexStore store(db);
            for (const auto& [name, cursor] : row.roots) {
                std::string path = (dir.path() / name).string();
                store.addRoot(path);
                store.setLastEventID(cursor, path);
                // A vanished root is followed until it is back, not replayed.
                expectedRoots.push_back({path, true, name != "vanished"});
                if (name == "vanished") continue;
                const std::filesystem::path file = dir.write(name + "/note.txt", "indexed before the start");
                static_cast<void>(indexerFactory()(store)->index(std::vector<std::filesystem::path>{file}));
                files.emplace_back(file.string(), cursor != 0);
            }
        }
        auto events = std::make_shared<ManualFileEvents>();
        auto watcher = track(IndexWatcher::create(db, 3, 1, indexerFactory(), updates_.callback(), {.events = events}));
        const FileEventID before = nextFileEventID();
        EXPECT_EQ(watcher->start(), expectedRoots);
        const FileEventID after = nextFileEventID();
        ASSERT_NE(events->last(), nullptr);
        const FileEventStreamOptions& options = events->last()->options();
        if (row.expected == kFromNow) {
            EXPECT_GT(options.since, before);
            EXPECT_LT(options.since, after);
        } else {
            EXPECT_EQ(options.since, row.expected);
        }
        ASSERT_TRUE(options.isKnown);
        for (const auto& [file, known] : files) EXPECT_EQ(options.isKnown(file), known) << file;
        EXPECT_EQ(options.latency, 1.0);
        EXPECT_EQ(options.roots.size(), expectedRoots.size());
        EXPECT_TRUE(events->last()->started());
        watcher->stop();
        EXPECT_TRUE(events->last()->stopped());
    }
}

TEST_F(IndexWatcherTest, StreamFailuresAreWatcherErrors) {
    struct Row {
        const char* name;
        bool failCreation;
        IndexWatcher::WatcherError::Code code;
        const char* text;
    };
    const Row rows[] = {
        {"creation", true, IndexWatcher::WatcherError::Code::streamCreationFailed,
         "could not create the file-system event stream"},
        {"start", false, IndexWatcher::WatcherError::Code::streamStartFailed,
         "could not start the file-system event stream"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        events_ = std::make_shared<ManualFileEvents>();
        row.failCreation ? events_->failCreation(true) : events_->failStart(true);
        auto& watcher = makeWatcher();
        try {
            static_cast<void>(watcher.start());
            ADD_FAILURE() << "start() did not throw";
        } catch (const IndexWatcher::WatcherError& error) {
            EXPECT_EQ(error.code(), row.code);
            EXPECT_STREQ(error.what(), row.text);
        }
    }
}

TEST_F(IndexWatcherTest, StoreErrorsAtStartAreThrown) {
    std::filesystem::remove_all(dir_.path() / "db");
    std::filesystem::create_directories(dbPath());  // a folder where the database should be
    auto& watcher = makeWatcher();
    EXPECT_THROW(static_cast<void>(watcher.start()), SQLiteError);
}

TEST_F(IndexWatcherTest, TheFilterDropsHiddenSkippedAndDatabasePaths) {
    struct Row {
        const char* path;
        bool worth;
    };
    const Row rows[] = {
        {"/home/u/Documents/report.txt", true},
        {"/home/u/Documents/.DS_Store", false},
        {"/home/u/Documents/index.sqlite", false},
        {"/home/u/Documents/index.sqlite-wal", false},
        {"/home/u/Documents/index.db-shm", false},
        {"/home/u/Documents/.git/config", false},
        {"/home/u/.cache/x.txt", false},
        {"/home/u/Documents/app/node_modules/pkg/index.js", false},
        {"/home/u/Documents/app/dist/bundle.js", false},
        {"/home/u/Documents/app/Node_Modules/pkg/index.js", true},
        {"/home/u/Documents/node_modules.txt", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(IndexWatcher::isWorthIndexing(row.path), row.worth);
    }
}

TEST_F(IndexWatcherTest, EnclosingDocumentFindsThePackageAroundAPath) {
    write("Report.pages/Index/Document.iwa", "x");
    write("plain/notes.txt", "x");
    EXPECT_EQ(IndexWatcher::enclosingDocument(at("Report.pages/Index/Document.iwa")),
              std::filesystem::path(at("Report.pages")));
    EXPECT_EQ(IndexWatcher::enclosingDocument(at("Report.pages")), std::filesystem::path(at("Report.pages")));
    EXPECT_EQ(IndexWatcher::enclosingDocument(at("plain/notes.txt")), std::nullopt);
    EXPECT_EQ(IndexWatcher::enclosingDocument("/"), std::nullopt);
}

TEST_F(IndexWatcherTest, ManyEventsWithinTheQuietPeriodMakeOneBatch) {
    write("a.txt", "alpha words");
    auto& watcher = makeWatcher();
    ASSERT_EQ(watcher.start().size(), 1u);
    for (int i = 0; i < 5; ++i) {
        stream()->emit({at("a.txt")});
        advance(2s);  // each event pushes the flush back
    }
    EXPECT_EQ(updates_.size(), 0u);
    advance(1s);
    ASSERT_TRUE(updates_.waitFor(1));
    waitForBatchEnd();
    auto entries = updates_.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, (Update{1, 0, 0, {"a.txt"}}));
    EXPECT_EQ(entries[0].second, Trigger::liveEdit);
    EXPECT_TRUE(isSearchable(at("a.txt"), "alpha"));
}

TEST_F(IndexWatcherTest, ABurstIsProcessedInBatchesOf400WithAPauseBetween) {
    std::vector<std::string> paths;
    for (int i = 0; i < 1000; ++i) {
        std::string name = "f" + std::to_string(i) + ".txt";
        write(name, "x");
        paths.push_back(at(name));
    }
    auto& watcher = makeWatcher();
    ASSERT_EQ(watcher.start().size(), 1u);
    stream()->emit(paths);
    advance(3s);
    ASSERT_TRUE(updates_.waitFor(1));
    waitForBatchEnd();
    advance(299ms);
    EXPECT_EQ(updates_.size(), 1u);
    advance(1ms);
    ASSERT_TRUE(updates_.waitFor(2));
    waitForBatchEnd();
    advance(300ms);
    ASSERT_TRUE(updates_.waitFor(3));
    waitForBatchEnd();
    advance(10s);
    auto entries = updates_.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].first.indexed, 400);
    EXPECT_EQ(entries[1].first.indexed, 400);
    EXPECT_EQ(entries[2].first.indexed, 200);
    EXPECT_EQ(entries[0].first.sample, (std::vector<std::string>{"f0.txt", "f1.txt", "f2.txt"}));
}

TEST_F(IndexWatcherTest, AChangeInsideAPackageIndexesThePackageOnce) {
    write("Report.pages/Index/Document.iwa", "x");
    write("Report.pages/Data/image.png", "x");
    auto& watcher = makeWatcher();
    ASSERT_EQ(watcher.start().size(), 1u);
    Update update = batch({at("Report.pages/Index/Document.iwa"), at("Report.pages/Data/image.png")});
    EXPECT_EQ(update.indexed, 1);
    EXPECT_TRUE(hasRow(at("Report.pages")));
    EXPECT_FALSE(hasRow(at("Report.pages/Index/Document.iwa")));
}

// Only regular files within the size limit reach the indexer: a FIFO named
// like a document would block the hash step, a huge file would be read whole.
TEST_F(IndexWatcherTest, OnlyRegularFilesWithinTheLimitAreIndexed) {
    write("fine.txt", "fine words");
    write("huge.txt", std::string(1001, 'x'));
    write("exact.txt", std::string(1000, 'y'));
    write("flat.pages", "PK\3\4" + std::string(1000, 'z'));  // a flat document over the limit
    ASSERT_EQ(::mkfifo(at("pipe.txt").c_str(), 0600), 0);
    std::filesystem::create_symlink(at("fine.txt"), at("link.txt"));
    std::filesystem::create_directories(at("folder"));
    auto& watcher = makeWatcher();
    ASSERT_EQ(watcher.start().size(), 1u);
    Update update = batch({at("pipe.txt"), at("huge.txt"), at("link.txt"), at("folder"), at("fine.txt"),
                           at("exact.txt"), at("flat.pages")});
    EXPECT_EQ(update, (Update{2, 0, 0, {"pipe.txt", "huge.txt", "link.txt"}}));
    EXPECT_TRUE(hasRow(at("fine.txt")));
    EXPECT_TRUE(hasRow(at("exact.txt")));
    EXPECT_FALSE(hasRow(at("huge.txt")));
    EXPECT_FALSE(hasRow(at("pipe.txt")));
    EXPECT_FALSE(hasRow(at("link.txt")));
    EXPECT_FALSE(hasRow(at("flat.pages")));
}

TEST_F(IndexWatcherTest, FilesOfKindsTheExtractorCannotReadStillGetTheirRows) {
    write("song.mp3", "ID3 not really");
    auto& watcher = makeWatcher();
    ASSERT_EQ(watcher.start().size(), 1u);
    EXPECT_EQ(batch({at("song.mp3")}).indexed, 1);
    EXPECT_TRUE(hasRow(at("song.mp3")));
}

TEST_F(IndexWatcherTest, FoldersAndNothingDoneGiveNoUpdate) {
    std::filesystem::create_directories(at("folder"));
    auto& watcher = makeWatcher();
    ASSERT_EQ(watcher.start().size(), 1u);
    EXPECT_TRUE(staysQuiet({at("folder"), at("never-existed.txt")}));
}

TEST_F(IndexWatcherTest, DeletingAFolderRemovesEveryIndexedFileUnderIt) {
    write("docs/a.txt", "a");
    write("docs/deep/b.txt", "b");
    write("keep.txt", "k");
    indexNow({at("docs/a.txt"), at("docs/deep/b.txt"), at("keep.txt")});
    auto& watcher = makeWatcher();
    ASSERT_EQ(watcher.start().size(), 1u);
    settle();  // the sweep runs before the change below
    std::filesystem::remove_all(at("docs"));
    EXPECT_EQ(batch({at("docs")}), (Update{0, 2, 0, {"docs"}}));
    EXPECT_FALSE(hasRow(at("docs/a.txt")));
    EXPECT_FALSE(hasRow(at("docs/deep/b.txt")));
    EXPECT_TRUE(hasRow(at("keep.txt")));
}

TEST_F(IndexWatcherTest, AMovedFileLosesItsOldRowAndIsIndexedUnderItsNewPath) {
    write("old.txt", "moving words");
    indexNow({at("old.txt")});
    auto& watcher = makeWatcher();
    ASSERT_EQ(watcher.start().size(), 1u);
    settle();  // the sweep runs before the change below
    std::filesystem::rename(at("old.txt"), at("new.txt"));
    EXPECT_EQ(batch({at("old.txt"), at("new.txt")}), (Update{1, 1, 0, {"old.txt", "new.txt"}}));
    EXPECT_FALSE(hasRow(at("old.txt")));
    EXPECT_TRUE(isSearchable(at("new.txt"), "moving"));
}

// Events that carry only a moved folder's old and new paths remove what was
// under the old path; the new folder itself is skipped.
TEST_F(IndexWatcherTest, AMovedFolderReportedByItsPathsAloneLosesItsRows) {
    write("docs/a.txt", "a");
    write("docs/b.txt", "b");
    indexNow({at("docs/a.txt"), at("docs/b.txt")});
    auto& watcher = makeWatcher();
    ASSERT_EQ(watcher.start().size(), 1u);
    settle();
    std::filesystem::rename(at("docs"), at("moved"));
    EXPECT_EQ(batch({at("docs"), at("moved")}), (Update{0, 2, 0, {"docs", "moved"}}));
    EXPECT_FALSE(hasRow(at("moved/a.txt")));
}

TEST_F(IndexWatcherTest, TheDatabasesOwnFilesNeverTriggerABatch) {
    // The database inside the watched folder, under a name the filter lets by.
    dbPath_ = at("quarn.db");
    {
        IndexStore store(dbPath_);
        store.addRoot(root());
    }
    write("watch-status.txt", "started");
    write("quarn.db.vectors-4c61746e", "snapshot");
    write("quarn.db.vectors-4c61746e.x1Y2z3", "snapshot being written");
    write("quarn.db.impact-fts_chunks", "impact index");
    write("quarn.db.impact-fts_chunks.tmp-12-0", "impact index being written");
    auto& watcher = makeWatcher();
    ASSERT_EQ(watcher.start().size(), 1u);
    EXPECT_TRUE(staysQuiet({at("quarn.db"), at("quarn.db-wal"), at("quarn.db-shm"), at("quarn.db-journal"),
                            at("watch-status.txt"), at("quarn.db.vectors-4c61746e"),
                            at("quarn.db.vectors-4c61746e.x1Y2z3"), at("quarn.db.impact-fts_chunks"),
                            at("quarn.db.impact-fts_chunks.tmp-12-0")}));
}

TEST_F(IndexWatcherTest, TheSweepRemovesFilesDeletedWhileNotWatching) {
    write("stays.txt", "s");
    write("goes.txt", "g");
    write("also/goes.txt", "g");
    indexNow({at("stays.txt"), at("goes.txt"), at("also/goes.txt")});
    std::filesystem::remove(at("goes.txt"));
    std::filesystem::remove_all(at("also"));
    auto& watcher = makeWatcher();
    ASSERT_EQ(watcher.start().size(), 1u);
    ASSERT_TRUE(updates_.waitFor(1));
    settle();
    auto entries = updates_.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, (Update{0, 2, 0, {}}));
    EXPECT_EQ(entries[0].second, Trigger::launchCatchUp);
    EXPECT_TRUE(hasRow(at("stays.txt")));
}

TEST_F(IndexWatcherTest, TheCursorIsWrittenAfterABatchWhenNothingIsPending) {
    storeCursor(500);
    write("a.txt", "a");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto& watcher = makeWatcher(indexerFactory([released] { released.wait(); }));
    ASSERT_EQ(watcher.start().size(), 1u);
    stream()->emit({at("a.txt")}, 1000);
    advance(3s);                                    // the batch starts and waits
    stream()->emit({at("b-missing.txt")}, 2000);  // pending when it ends
    settle();
    release.set_value();
    ASSERT_TRUE(updates_.waitFor(1));
    waitForBatchEnd();
    EXPECT_EQ(storedCursor(), 500u);
    advance(299ms);
    EXPECT_EQ(storedCursor(), 500u);
    advance(1ms);  // the next batch, 0.3 s after the first, indexes nothing
    waitForBatchEnd();
    EXPECT_EQ(storedCursor(), 2000u);
    EXPECT_EQ(updates_.size(), 1u);
}

TEST_F(IndexWatcherTest, ACursorHeldByTheStreamIsNotPassed) {
    write("a.txt", "a");
    auto& watcher = makeWatcher();
    ASSERT_EQ(watcher.start().size(), 1u);
    stream()->holdCursor(1500);
    stream()->emit({at("a.txt")}, 3000);
    ASSERT_EQ(batch({}).indexed, 1);
    EXPECT_EQ(storedCursor(), 1500u);
}

// A batch that fails as a whole is kept and tried again after a back-off; its
// changes are not lost across a restart while it is pending.
TEST_F(IndexWatcherTest, AFailedBatchIsRetriedWithBackOffBeforeTheCursorMoves) {
    storeCursor(500);
    write("a.txt", "retried words");
    std::atomic<int> calls{0};
    auto& watcher = makeWatcher(indexerFactory([&] {
        if (++calls <= 2) throw std::runtime_error("indexer: unavailable");
    }));
    ASSERT_EQ(watcher.start().size(), 1u);
    stream()->emit({at("a.txt")}, 1000);
    advance(3s);
    waitForBatchEnd();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(storedCursor(), 500u);
    advance(999ms);  // first back-off: 1 s
    EXPECT_EQ(calls, 1);
    advance(1ms);
    waitForBatchEnd();
    EXPECT_EQ(calls, 2);
    advance(1999ms);  // second back-off: 2 s
    EXPECT_EQ(calls, 2);
    advance(1ms);
    ASSERT_TRUE(updates_.waitFor(1));
    waitForBatchEnd();
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(updates_.entries()[0].first, (Update{1, 0, 0, {"a.txt"}}));
    EXPECT_EQ(storedCursor(), 1000u);
}

// After the third failure the paths are given up and reported as failed; the
// cursor stays before their change so that the next start's replay finds it.
TEST_F(IndexWatcherTest, ABatchGivenUpLeavesItsChangesToTheNextStart) {
    write("a.txt", "a");
    write("b.txt", "b");
    {
        IndexStore store(dbPath());
        store.setLastEventID(500, root());
    }
    std::atomic<bool> failing{true};
    auto& watcher = makeWatcher(indexerFactory([&] {
        if (failing) throw std::runtime_error("indexer: unavailable");
    }));
    ASSERT_EQ(watcher.start().size(), 1u);
    stream()->emit({at("a.txt")}, 1000);
    advance(3s);
    waitForBatchEnd();
    advance(1s);
    waitForBatchEnd();
    advance(2s);
    ASSERT_TRUE(updates_.waitFor(1));
    waitForBatchEnd();
    EXPECT_EQ(updates_.entries()[0].first, (Update{0, 0, 1, {"a.txt"}}));
    failing = false;
    EXPECT_EQ(batch({at("b.txt")}).indexed, 1);
    EXPECT_EQ(storedCursor(), 500u);
}

// Symptom before: a batch that met the index damaged was retried twice and
// given up on, silently: the owner never heard of the damage, and nothing
// set the index aside.
TEST_F(IndexWatcherTest, ABatchThatMeetsTheIndexDamagedTellsItAtOnceAndIsNotTriedAgain) {
    enum class Met { byTheIndexer, byAChangedFile, byADeletedFile };
    struct Row {
        const char* name;
        Met met;
    };
    const Row rows[] = {
        {"the indexer meets it", Met::byTheIndexer},
        {"a changed file meets a damaged path index", Met::byAChangedFile},
        {"a deleted file meets a damaged path index", Met::byADeletedFile},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t before = updates_.size();
        write("a.txt", "first words");
        indexNow({at("a.txt")});
        storeCursor(500);
        std::atomic<int> calls{0};
        auto& watcher = makeWatcher(indexerFactory([&] {
            ++calls;
            if (row.met == Met::byTheIndexer)
                throw SQLiteError::step("database disk image is malformed", "INSERT INTO files …",
                                        SQLiteError::Cause::Corrupt);
        }));
        ASSERT_EQ(watcher.start().size(), 1u);
        if (row.met != Met::byTheIndexer) {
            ASSERT_GT(test::flipLeafPageTypes(dbPath(), "sqlite_autoindex_files_1"), 0);
        }
        if (row.met == Met::byADeletedFile) std::filesystem::remove(at("a.txt"));
        else write("a.txt", "second words");
        stream()->emit({at("a.txt")}, 1000);
        advance(3s);
        ASSERT_TRUE(updates_.waitFor(before + 1));
        waitForBatchEnd();
        EXPECT_TRUE(updates_.entries()[before].first.damaged);
        const int tried = calls;
        for (auto wait : {1s, 2s, 4s}) {  // past every back-off
            advance(wait);
            waitForBatchEnd();
        }
        EXPECT_EQ(updates_.size(), before + 1);
        EXPECT_EQ(calls, tried) << "not tried again";
        // Not written into the damaged file (which the others cannot read back).
        if (row.met == Met::byTheIndexer) {
            EXPECT_EQ(storedCursor(), 500u);
        }
        watcher.stop();
        std::filesystem::remove(dbPath());
        for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(dbPath() + suffix);
    }
}

TEST_F(IndexWatcherTest, ABatchWhoseStoreCannotBeOpenedIsRetried) {
    storeCursor(500);
    write("a.txt", "a");
    auto& watcher = makeWatcher();
    ASSERT_EQ(watcher.start().size(), 1u);
    // The start's sweep opens the index on the queue: moved away under it, the
    // index would be made again in its place before the folder below is.
    settle();
    std::filesystem::path db = dbPath(), aside = dbPath() + ".aside";
    std::filesystem::rename(db, aside);
    std::filesystem::create_directories(db);  // opening it now fails
    stream()->emit({at("a.txt")}, 1000);
    advance(3s);
    waitForBatchEnd();
    EXPECT_EQ(updates_.size(), 0u);
    std::filesystem::remove(db);
    std::filesystem::rename(aside, db);
    advance(1s);
    ASSERT_TRUE(updates_.waitFor(1));
    waitForBatchEnd();
    EXPECT_EQ(updates_.entries()[0].first.indexed, 1);
    EXPECT_EQ(storedCursor(), 1000u);
}

// A batch that met a full disk used to be dropped without a word: its edit
// and its deletion never reached the index, and the cursor stored after the
// next batch passed them, so that the next start did not replay them either.
class IndexWatcherOnAFullDisk : public IndexWatcherTest {
protected:
    static constexpr std::int64_t kDiskBytes = 4 << 20;

    // An index of note.txt and gone.txt on the small disk, caught up to 500.
    void SetUp() override {
        if (!disk_.mounted()) GTEST_SKIP() << disk_.refusal();
        dbPath_ = (disk_.path() / "index.sqlite").string();
        IndexStore(dbPath_).addRoot(root());
        write("note.txt", "old words");
        write("gone.txt", "soon gone");
        indexNow({at("note.txt"), at("gone.txt")});
        storeCursor(500);
    }

    // Starts a watcher, fills the disk, then edits the note and deletes
    // gone.txt, reported as event 1000, and lets the first try run.
    void changeWhileFull() {
        ASSERT_EQ(makeWatcher().start().size(), 1u);
        settle();  // the sweep after the start
        disk_.fill();
        write("note.txt", "new words");
        std::filesystem::remove(at("gone.txt"));
        stream()->emit({at("note.txt"), at("gone.txt")}, 1000);
        advance(3s);
        ASSERT_TRUE(updates_.waitFor(1));
        waitForBatchEnd();
    }

    // `update` without its sample, whose order a retry does not keep.
    static Update counts(Update update) {
        update.sample.clear();
        return update;
    }

    test::SmallDisk disk_{kDiskBytes};
};

TEST_F(IndexWatcherOnAFullDisk, ABatchIsToldAndTriedAgainOnceThereIsRoom) {
    changeWhileFull();
    EXPECT_EQ(updates_.entries()[0].first, (Update{0, 0, 0, {"note.txt", "gone.txt"}, true, 2}));
    EXPECT_TRUE(isSearchable(at("note.txt"), "old"));
    EXPECT_TRUE(hasRow(at("gone.txt")));
    EXPECT_EQ(storedCursor(), 500u);

    disk_.makeRoom();
    advance(1s);  // the first back-off
    ASSERT_TRUE(updates_.waitFor(2));
    waitForBatchEnd();
    EXPECT_EQ(counts(updates_.entries()[1].first), (Update{1, 1, 0, {}}));
    EXPECT_TRUE(isSearchable(at("note.txt"), "new"));
    EXPECT_FALSE(hasRow(at("gone.txt")));
    EXPECT_EQ(storedCursor(), 1000u);
}

// A disk is rarely full for only the three tries of a batch: after them, its
// changes were given up until the next start, even once batches wrote again.
// They wait instead, tried again and again with the cursor held, and are
// written within the longest back-off once there is room.
TEST_F(IndexWatcherOnAFullDisk, ChangesOfALongFullSpellWaitAndAreWrittenOnceThereIsRoom) {
    changeWhileFull();
    write("other.txt", "other words");
    stream()->emit({at("other.txt")}, 1100);
    for (auto spell = 0s; spell < 30s; spell += IndexWatcher::kMaxRetryDelay) {
        advance(IndexWatcher::kMaxRetryDelay);
        waitForBatchEnd();
    }
    for (const auto& [update, trigger] : updates_.entries()) {
        EXPECT_TRUE(update.diskFull);
        EXPECT_EQ(update.failed, 0);
        EXPECT_GE(update.waiting, 2);
    }
    EXPECT_TRUE(isSearchable(at("note.txt"), "old"));
    EXPECT_EQ(storedCursor(), 500u);

    disk_.makeRoom();
    const std::size_t before = updates_.entries().size();
    advance(IndexWatcher::kMaxRetryDelay);
    ASSERT_TRUE(updates_.waitFor(before + 1));
    waitForBatchEnd();
    EXPECT_EQ(counts(updates_.entries()[before].first), (Update{2, 1, 0, {}}));
    EXPECT_TRUE(isSearchable(at("note.txt"), "new"));
    EXPECT_TRUE(isSearchable(at("other.txt"), "other"));
    EXPECT_FALSE(hasRow(at("gone.txt")));
    EXPECT_EQ(storedCursor(), 1100u);
}

// Every file in the database's folder with its bytes.
std::map<std::string, std::string> folderContents(const std::filesystem::path& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        contents[entry.path().filename().string()] = test::fileContents(entry.path());
    return contents;
}

// A database deleted, truncated or replaced while it was watched used to be
// opened by the next batch all the same, which made a new, empty index in its
// place or wrote the index's tables into whatever file now had its name.
TEST_F(IndexWatcherTest, ADatabaseDeletedOrReplacedWhileWatchedIsNeverWrittenAgain) {
    const std::filesystem::path db = dbPath();
    auto replaceBy = [db](const std::function<void(const std::string&)>& make) {
        const std::string other = db.string() + ".other";
        make(other);
        std::filesystem::rename(other, db);
    };
    struct Row {
        const char* name;
        std::function<void()> damage;
    };
    const std::vector<Row> rows{
        {"deleted", [db] { for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db.string() + suffix); }},
        {"truncated", [db] { std::filesystem::resize_file(db, 0); }},
        {"replaced by garbage", [replaceBy] { replaceBy([](const std::string& path) { std::ofstream(path) << std::string(8192, 'x'); }); }},
        {"replaced by another program's database",
         [replaceBy] { replaceBy([](const std::string& path) { SQLiteDB(path).exec("CREATE TABLE notes (body TEXT);"); }); }},
    };
    write("a.txt", "a");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (watcher_) watcher_->stop();
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db.string() + suffix);
        IndexStore(dbPath()).addRoot(root());
        auto& watcher = makeWatcher();
        ASSERT_EQ(watcher.start().size(), 1u);
        settle();  // the sweep after the start
        row.damage();
        const auto damaged = folderContents(db.parent_path());
        const std::size_t before = updates_.size();
        stream()->emit({at("a.txt")}, 1000);
        for (auto wait : {3s, 1s, 2s}) {  // the first try and two back-offs
            advance(wait);
            waitForBatchEnd();
        }
        ASSERT_TRUE(updates_.waitFor(before + 1));
        EXPECT_EQ(updates_.entries()[before].first, (Update{0, 0, 1, {"a.txt"}}));
        EXPECT_EQ(folderContents(db.parent_path()), damaged);
    }
}

TEST_F(IndexWatcherTest, ProbeAccessReportsEachRootsListing) {
    auto& watcher = makeWatcher();
    ASSERT_EQ(watcher.start().size(), 1u);
    std::vector<IndexWatcher::WatchedRoot> seen;
    std::atomic<bool> done{false};
    watcher.probeAccess([&](std::vector<IndexWatcher::WatchedRoot> roots) {
        seen = std::move(roots);
        done = true;
    });
    ASSERT_TRUE(test::eventually([&] { return done.load(); }));
    EXPECT_EQ(seen, (std::vector<IndexWatcher::WatchedRoot>{{root(), true}}));
    std::filesystem::remove_all(root());
    done = false;
    watcher.probeAccess([&](std::vector<IndexWatcher::WatchedRoot> roots) {
        seen = std::move(roots);
        done = true;
    });
    ASSERT_TRUE(test::eventually([&] { return done.load(); }));
    EXPECT_EQ(seen, (std::vector<IndexWatcher::WatchedRoot>{{root(), false}}));
}

TEST_F(IndexWatcherTest, NoBatchStartsAfterStop) {
    write("a.txt", "a");
    auto& watcher = makeWatcher();
    ASSERT_EQ(watcher.start().size(), 1u);
    stream()->emit({at("a.txt")});
    settle();
    watcher.stop();
    clock_->advance(10s);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(updates_.size(), 0u);
    EXPECT_TRUE(stream()->stopped());
    watcher.stop();
}

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

// A batch still running when its owner stopped the watcher reported after
// stop() had returned, into an owner that could already be gone.
TEST_F(IndexWatcherTest, StopWaitsForTheBatchInProgress) {
    std::atomic<bool> started{false};
    auto& watcher = makeWatcher(indexerFactory([&] {
        started = true;
        std::this_thread::sleep_for(200ms);
    }));
    watcher.start();
    write("a.txt", "alpha");
    stream()->emit({at("a.txt")});
    advance(3s);
    ASSERT_TRUE(test::eventually([&] { return started.load(); }));
    watcher.stop();
    const std::size_t reported = updates_.size();
    EXPECT_EQ(reported, 1u);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(updates_.size(), reported);
}

// Streams of a ManualFileEvents whose start() runs a hook once the stream has
// started, and that tell whether one was destroyed before its start returned.
class StartHookEvents final : public FileEventSource {
public:
    StartHookEvents(std::shared_ptr<ManualFileEvents> inner, std::function<void()> duringStart)
        : inner_(std::move(inner)), duringStart_(std::move(duringStart)) {}

    std::unique_ptr<FileEventStream> createStream(FileEventStreamOptions options) override {
        std::unique_ptr<FileEventStream> stream = inner_->createStream(std::move(options));
        if (!stream) return nullptr;
        return std::make_unique<Stream>(std::move(stream), duringStart_, probe_);
    }

    bool destroyedWhileStarting() const { return probe_->destroyedWhileStarting; }

private:
    struct Probe {
        std::atomic<bool> starting{false};
        std::atomic<bool> destroyedWhileStarting{false};
    };

    class Stream final : public FileEventStream {
    public:
        Stream(std::unique_ptr<FileEventStream> inner, std::function<void()> duringStart,
               std::shared_ptr<Probe> probe)
            : inner_(std::move(inner)), duringStart_(std::move(duringStart)), probe_(std::move(probe)) {}
        ~Stream() override {
            if (probe_->starting) probe_->destroyedWhileStarting = true;
        }
        bool start() override {
            if (!inner_->start()) return false;
            // The hook may destroy this stream: only locals from here on.
            const std::shared_ptr<Probe> probe = probe_;
            const std::function<void()> hook = duringStart_;
            probe->starting = true;
            if (hook) hook();
            probe->starting = false;
            return true;
        }
        void stop() override { inner_->stop(); }
        FileEventID latestEventID() const override { return inner_->latestEventID(); }

    private:
        std::unique_ptr<FileEventStream> inner_;
        std::function<void()> duringStart_;
        std::shared_ptr<Probe> probe_;
    };

    std::shared_ptr<ManualFileEvents> inner_;
    std::function<void()> duringStart_;
    std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
};

// A watcher retired while its start was under way (the application starts
// watchers on one worker and stops them on another) destroyed its stream
// inside that stream's own start, a crash; one stopped before its start left
// a stream running.
TEST_F(IndexWatcherTest, AStopBeforeOrDuringTheStartLeavesNoStreamRunning) {
    struct Row {
        const char* name;
        bool stopFirst;  // else stopped from inside the stream's start
    };
    const Row rows[] = {{"stopped before the start", true}, {"stopped while the stream starts", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto manual = std::make_shared<ManualFileEvents>();
        std::shared_ptr<IndexWatcher> watcher;
        auto events = std::make_shared<StartHookEvents>(manual, [&] {
            if (!row.stopFirst) watcher->stop();
        });
        watcher = track(IndexWatcher::create(dbPath(), 3, 1, indexerFactory(), updates_.callback(),
                                             {.events = events, .clock = clock_}));
        if (row.stopFirst) watcher->stop();
        EXPECT_TRUE(watcher->start().empty());
        EXPECT_FALSE(events->destroyedWhileStarting());
        for (const auto& channel : manual->channels()) EXPECT_FALSE(channel->started() && !channel->stopped());
    }
}

}  // namespace
}  // namespace quarn
