// Indexing runs, removals and re-scans of the shell, over a held engine where
// a test must stop a run in the middle of a folder, else over the real
// indexer and small generated folders.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSignalSpy>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "QuarnApp/AppEvents.hpp"
#include "QuarnApp/AppSettings.hpp"
#include "QuarnApp/ErrorTexts.hpp"
#include "QuarnApp/SettingsWindow/SettingsController.hpp"
#include "QuarnApp/Shell/StatusMenu.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Index/SQLiteDB/SQLiteError.hpp"
#include "QuarnKit/Support/Cancelled.hpp"
#include "ShellFixture.hpp"
#include "support/SmallDisk.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::runUntil;
using test::ShellFixture;

// An engine whose every folder sends `before`, then waits until the test
// releases it, then sends `late` and ends: with Cancelled when its run was
// stopped and it honours stops, else with `result`.
struct Hold {
    std::vector<IndexReport> before;
    std::vector<IndexReport> late;
    IndexReport result;
    bool honoursStop = true;

    std::mutex lock;
    std::condition_variable changed;
    std::vector<fs::path> entered;
    int releases = 0;

    void release() {
        std::lock_guard guard(lock);
        ++releases;
        changed.notify_all();
    }
    std::size_t enteredCount() {
        std::lock_guard guard(lock);
        return entered.size();
    }
};

class HeldIndexing final : public FolderIndexing {
public:
    explicit HeldIndexing(std::shared_ptr<Hold> hold) : hold_(std::move(hold)) {}
    IndexReport index(const fs::path& root, const Indexer::Progress& progress, std::stop_token stop) override {
        std::unique_lock guard(hold_->lock);
        hold_->entered.push_back(root);
        const int turn = int(hold_->entered.size());
        guard.unlock();
        for (const IndexReport& report : hold_->before) progress(report);
        guard.lock();
        hold_->changed.wait(guard, [&] { return hold_->releases >= turn; });
        guard.unlock();
        for (const IndexReport& report : hold_->late) progress(report);
        if (hold_->honoursStop && stop.stop_requested()) throw Cancelled();
        return hold_->result;
    }

private:
    std::shared_ptr<Hold> hold_;
};

IndexReport report(int scanned, int indexed, int skipped = 0, int failed = 0, int chunks = 0) {
    IndexReport r;
    r.scanned = scanned;
    r.indexed = indexed;
    r.skippedUnchanged = skipped;
    r.failed = failed;
    r.chunks = chunks;
    return r;
}

class IndexingRuns : public testing::Test {
protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        shell.settings.set(AppSettings::kOnboardingCompleted, true);
    }
    void TearDown() override {
        // Let held workers end before the shell goes.
        for (int i = 0; i < 8; ++i) hold->release();
        QLocale::setDefault(QLocale::system());
    }

    AppDelegate& launchHeld() {
        shell.engine.makeIndexing = [hold = hold](const std::string&) {
            return std::make_unique<HeldIndexing>(hold);
        };
        return shell.launch();
    }

    std::optional<SetupStages::Indexing> preparation() {
        const auto& stage = shell.delegate->model()->preparation();
        if (!stage) return std::nullopt;
        return std::get<SetupStages::Indexing>(*stage);
    }

    ShellFixture shell;
    std::shared_ptr<Hold> hold = std::make_shared<Hold>();
};

TEST_F(IndexingRuns, AnEmptyListCompletesAtOnceAndChangesNothing) {
    AppDelegate& delegate = launchHeld();
    const int rebuilds = delegate.menuRebuilds().count();
    std::vector<std::optional<QString>> completions;
    delegate.indexRoots({}, {}, [&](std::optional<QString> error) { completions.push_back(error); });
    EXPECT_EQ(completions, (std::vector<std::optional<QString>>{std::nullopt}));
    EXPECT_FALSE(delegate.indexProgress());
    EXPECT_EQ(delegate.menuRebuilds().count(), rebuilds);
    EXPECT_EQ(hold->enteredCount(), 0u);
}

TEST_F(IndexingRuns, ProgressShowsInTheMenuThePreparationAndTheCallersCallback) {
    hold->before = {report(40, 10, 1, 1)};
    hold->result = report(40, 40, 0, 0, 7);
    struct Row {
        const char* name;
        std::vector<fs::path> folders;
        QString line;
    };
    const Row rows[] = {{"one folder", {"/data/Documents"}, "Indexing 12/40…"},
                        {"two folders", {"/data/Documents", "/data/Photos"}, "Indexing Documents — 12/40…"}};
    AppDelegate& delegate = launchHeld();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<IndexingProgress> seen;
        delegate.indexRoots(row.folders, [&](IndexingProgress progress) { seen.push_back(progress); }, [](auto) {});
        EXPECT_EQ(delegate.indexProgress(), std::optional<QString>("Preparing…"));
        EXPECT_EQ(preparation(), (SetupStages::Indexing{"Documents", 0, 0, 1, std::int64_t(row.folders.size())}));
        ASSERT_TRUE(runUntil([&] { return !seen.empty(); }));
        EXPECT_EQ(delegate.indexProgress(), std::optional(row.line));
        EXPECT_EQ(preparation(), (SetupStages::Indexing{"Documents", 12, 40, 1, std::int64_t(row.folders.size())}));
        EXPECT_EQ(seen[0], (IndexingProgress{"Documents", 1, std::int64_t(row.folders.size()), 40, 12, 10}));
        ASSERT_TRUE(runUntil([&] { return test::findAction(shell.menu(), row.line) != nullptr; }));
        EXPECT_NE(test::findAction(shell.menu(), "Stop Indexing"), nullptr);
        EXPECT_EQ(test::findAction(shell.menu(), "Index a Folder…"), nullptr);
        // The second folder's first report is awaited before that folder may
        // end: a report relayed after its folder's final one is dropped.
        const IndexingProgress secondFolderUnderWay{"Photos", 2, 2, 40, 12, 50};
        hold->release();
        if (row.folders.size() == 2) {
            ASSERT_TRUE(runUntil([&] {
                return std::find(seen.begin(), seen.end(), secondFolderUnderWay) != seen.end();
            }));
            hold->release();
        }
        ASSERT_TRUE(runUntil([&] { return !delegate.indexing(); }));
        // Each folder ends with its final report, which carries every file it
        // indexed; the second folder's reports count the first folder's files.
        EXPECT_EQ(seen.back(), (IndexingProgress{row.folders.size() == 2 ? "Photos" : "Documents",
                                                 std::int64_t(row.folders.size()), std::int64_t(row.folders.size()),
                                                 40, 40, 40 * std::int64_t(row.folders.size())}));
    }
}

TEST_F(IndexingRuns, AStoppedRunIndexesNoFurtherFolderAndTellsOnlyAWaitingCaller) {
    hold->before = {report(40, 5)};
    hold->honoursStop = false;  // the folder under way goes to its end
    AppDelegate& delegate = launchHeld();
    std::vector<std::optional<QString>> completions;
    delegate.indexRoots({"/a/One", "/a/Two", "/a/Three"}, {}, [&](auto error) { completions.push_back(error); });
    ASSERT_TRUE(runUntil([&] { return delegate.indexProgress() != std::optional<QString>("Preparing…"); }));
    ASSERT_TRUE(runUntil([&] { return test::findAction(shell.menu(), "Stop Indexing") != nullptr; }));
    test::findAction(shell.menu(), "Stop Indexing")->trigger();
    EXPECT_FALSE(delegate.indexProgress());
    hold->release();
    ASSERT_TRUE(runUntil([&] { return !preparation(); }));
    EXPECT_EQ(hold->enteredCount(), 1u);
    EXPECT_EQ(completions, (std::vector<std::optional<QString>>{QString(AppDelegate::kStoppedText)}));
    EXPECT_TRUE(shell.notifications->posted.isEmpty());
    EXPECT_FALSE(delegate.indexProgress());
}

TEST_F(IndexingRuns, ARunStoppedInItsLastFolderNeverNotifiesAndNeverCompletesAsASuccess) {
    hold->honoursStop = false;
    hold->result = report(3, 3, 0, 0, 3);
    AppDelegate& delegate = launchHeld();
    for (bool withCompletion : {false, true}) {
        SCOPED_TRACE(withCompletion);
        std::vector<std::optional<QString>> completions;
        AppDelegate::Completion completion;
        if (withCompletion) completion = [&](auto error) { completions.push_back(error); };
        delegate.indexRoots({"/a/Only"}, {}, completion);
        const std::size_t before = hold->enteredCount();
        ASSERT_TRUE(runUntil([&] { return hold->enteredCount() == before + 1; }));
        delegate.stopIndexing();
        hold->release();
        ASSERT_TRUE(runUntil([&] { return !preparation(); }));
        ASSERT_TRUE(runUntil([&] { return completions.size() == (withCompletion ? 1u : 0u); }));
        if (withCompletion) {
            EXPECT_EQ(completions[0], QString(AppDelegate::kStoppedText));
        }
        EXPECT_TRUE(shell.notifications->posted.isEmpty());
    }
}

TEST_F(IndexingRuns, AReplacedRunsLateReportsNeverShowAndItsFoldersAndCallbacksCarryOn) {
    AppDelegate& delegate = launchHeld();
    hold->late = {report(99, 98)};
    std::vector<std::optional<QString>> oldCompletions;
    std::vector<IndexingProgress> oldProgress;
    delegate.indexRoots({"/old/Alpha", "/new/Beta"}, [&](IndexingProgress p) { oldProgress.push_back(p); },
                        [&](auto error) { oldCompletions.push_back(error); });
    ASSERT_TRUE(runUntil([&] { return hold->enteredCount() == 1; }));
    delegate.indexRoots({"/new/Beta", "/new/Gamma"});
    ASSERT_TRUE(runUntil([&] { return hold->enteredCount() == 2; }));
    // The old run wakes, reports late and ends cancelled; the new one holds.
    hold->release();
    for (int turn = 0; turn < 50; ++turn) QCoreApplication::processEvents();
    ASSERT_TRUE(runUntil([&] { return delegate.menuRebuilds().count() > 0; }));
    EXPECT_TRUE(oldCompletions.empty());
    EXPECT_TRUE(oldProgress.empty());
    EXPECT_EQ(delegate.indexProgress(), std::optional<QString>("Preparing…"));
    // The old run's unfinished folders follow the new run's own, each once.
    EXPECT_EQ(preparation(), (SetupStages::Indexing{"Beta", 0, 0, 1, 3}));
    EXPECT_TRUE(delegate.indexing());
    for (int i = 0; i < 3; ++i) hold->release();
    ASSERT_TRUE(runUntil([&] { return !oldCompletions.empty(); }));
    for (int turn = 0; turn < 50; ++turn) QCoreApplication::processEvents();
    EXPECT_EQ(oldCompletions, (std::vector<std::optional<QString>>{std::nullopt}));
    std::lock_guard guard(hold->lock);
    EXPECT_EQ(hold->entered, (std::vector<fs::path>{"/old/Alpha", "/new/Beta", "/new/Gamma", "/old/Alpha"}));
    EXPECT_FALSE(oldProgress.empty());
}

TEST_F(IndexingRuns, ARunStartedRightAfterAStopCarriesNothingOfTheStoppedRun) {
    AppDelegate& delegate = launchHeld();
    std::vector<std::optional<QString>> completions;
    delegate.indexRoots({"/a/One", "/a/Two"}, {}, [&](auto error) { completions.push_back(error); });
    ASSERT_TRUE(runUntil([&] { return hold->enteredCount() == 1; }));
    // A new run comes before the stopped one has noticed its stop.
    delegate.stopIndexing();
    delegate.indexRoots({"/b/New"});
    for (int i = 0; i < 4; ++i) hold->release();
    ASSERT_TRUE(runUntil([&] { return !completions.empty() && !delegate.indexing(); }));
    EXPECT_EQ(completions, (std::vector<std::optional<QString>>{QString(AppDelegate::kStoppedText)}));
    std::lock_guard guard(hold->lock);
    EXPECT_EQ(hold->entered, (std::vector<fs::path>{"/a/One", "/b/New"}));
}

TEST_F(IndexingRuns, ASettingsRunNotifiesWithGroupedCountsAndAnOnboardingRunCompletes) {
    hold->result = report(12345, 12345, 0, 0, 67890);
    AppDelegate& delegate = launchHeld();
    QSignalSpy changed(&AppEvents::shared(), &AppEvents::indexChanged);
    delegate.settingsActions().index({"/data/Big"});
    hold->release();
    ASSERT_TRUE(runUntil([&] { return !shell.notifications->posted.isEmpty(); }));
    EXPECT_EQ(shell.notifications->posted[0].first, QStringLiteral("Indexing complete"));
    EXPECT_TRUE(shell.notifications->posted[0].second.contains(
        QRegularExpression(QStringLiteral("^12,345 files · 67,890 chunks in \\d+s$"))))
        << shell.notifications->posted[0].second.toStdString();
    EXPECT_TRUE(runUntil([&] { return changed.count() == 1; }));

    std::vector<std::optional<QString>> completions;
    delegate.onboardingActions().index({"/data/Big"}, {}, [&](auto error) { completions.push_back(error); });
    hold->release();
    ASSERT_TRUE(runUntil([&] { return !completions.empty(); }));
    EXPECT_EQ(completions, (std::vector<std::optional<QString>>{std::nullopt}));
    EXPECT_EQ(shell.notifications->posted.size(), 1);
}

// Whether the status menu shows `text` as a row.
bool menuShows(AppDelegate& delegate, const QString& text) {
    return test::findAction(delegate.statusMenu(), text) != nullptr;
}

TEST_F(IndexingRuns, AFullDiskIsToldOnceInTheStatusRowAndEndsTheRunUntilARunEndsWell) {
    const QString notice = QString::fromUtf8(kDiskFullNotice);
    IndexReport full = report(500, 120, 0, 30, 900);
    full.diskFull = true;
    hold->result = full;
    AppDelegate& delegate = launchHeld();
    delegate.indexRoots({"/data/Docs", "/data/Photos"});
    hold->release();
    ASSERT_TRUE(runUntil([&] { return !shell.notifications->posted.isEmpty(); }));
    EXPECT_EQ(shell.notifications->posted[0], std::pair(QStringLiteral("Indexing failed"), notice));
    EXPECT_EQ(hold->enteredCount(), 1u) << "the folders after a full disk are not tried";
    EXPECT_TRUE(delegate.diskFull());
    EXPECT_TRUE(runUntil([&] { return menuShows(delegate, notice); }));

    // A caller waiting for the run hears the same words; nobody else does.
    std::vector<std::optional<QString>> completions;
    delegate.onboardingActions().index({"/data/Docs"}, {}, [&](auto error) { completions.push_back(error); });
    hold->release();
    ASSERT_TRUE(runUntil([&] { return !completions.empty(); }));
    EXPECT_EQ(completions[0], std::optional(notice));
    EXPECT_EQ(shell.notifications->posted.size(), 1);

    hold->result = report(500, 380, 120, 0, 2000);
    delegate.indexRoots({"/data/Docs"});
    hold->release();
    ASSERT_TRUE(runUntil([&] { return shell.notifications->posted.size() == 2; }));
    EXPECT_EQ(shell.notifications->posted[1].first, QStringLiteral("Indexing complete"));
    EXPECT_FALSE(delegate.diskFull());
    EXPECT_TRUE(runUntil([&] { return !menuShows(delegate, notice); }));
}

// What the folders' walks could not reach (too deep, too long a path,
// unreadable) is summed over the run and told in its notice.
TEST_F(IndexingRuns, TheNoticeTellsWhatTheWalksCouldNotReach) {
    hold->result = report(3, 3, 0, 0, 3);
    hold->result.unreached = 617;
    AppDelegate& delegate = launchHeld();
    delegate.settingsActions().index({"/data/Deep", "/data/Deeper"});
    hold->release();
    hold->release();
    ASSERT_TRUE(runUntil([&] { return !shell.notifications->posted.isEmpty(); }));
    EXPECT_TRUE(shell.notifications->posted[0].second.contains(QRegularExpression(QString::fromUtf8(
        "^6 files · 6 chunks in \\d+s · 1,234 out of reach \\(too deep, too long a path or unreadable\\)$"))))
        << shell.notifications->posted[0].second.toStdString();
}

// An engine whose every folder fails with `error`.
class FailingIndexing final : public FolderIndexing {
public:
    explicit FailingIndexing(std::function<void()> fail) : fail_(std::move(fail)) {}
    IndexReport index(const fs::path&, const Indexer::Progress&, std::stop_token) override {
        fail_();
        return {};
    }

private:
    std::function<void()> fail_;
};

// "Indexing failed | sqlite step: disk I/O error / sql: INSERT OR IGNORE INTO
// roots …": the notice and a waiting caller hear what failed in a person's
// words and what to do; SQLite's words and the SQL go to standard error. (A
// run that finds the index damaged is not told so: the index is rebuilt.)
TEST_F(IndexingRuns, AFailedRunIsToldWithoutSQLAndItsTechnicalTextGoesToStandardError) {
    const std::string sql = "INSERT OR IGNORE INTO roots (path, added_at) VALUES (?, ?);";
    struct Row {
        const char* name;
        SQLiteError::Cause cause;
        ErrorTexts::Problem problem;
    };
    const std::vector<Row> rows{
        {"I/O", SQLiteError::Cause::IO, ErrorTexts::Problem::disk},
        {"busy", SQLiteError::Cause::Busy, ErrorTexts::Problem::busy},
        {"read-only", SQLiteError::Cause::ReadOnly, ErrorTexts::Problem::readOnly},
    };
    auto cause = std::make_shared<SQLiteError::Cause>(SQLiteError::Cause::IO);
    shell.engine.makeIndexing = [cause, sql](const std::string&) {
        return std::make_unique<FailingIndexing>([cause, sql] { throw SQLiteError::step("disk I/O error", sql, *cause); });
    };
    AppDelegate& delegate = shell.launch();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        *cause = row.cause;
        shell.notifications->posted.clear();
        testing::internal::CaptureStderr();
        delegate.indexRoots({"/data/Docs"});
        const bool told = runUntil([&] { return !shell.notifications->posted.isEmpty(); });
        const std::string errors = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(told);
        const auto [title, body] = shell.notifications->posted[0];
        EXPECT_EQ(title, QStringLiteral("Indexing failed"));
        EXPECT_EQ(body, ErrorTexts::forPerson(row.problem));
        for (const char* technical : {"sql", "INSERT", "disk I/O error"})
            EXPECT_FALSE(body.contains(QLatin1String(technical))) << body.toStdString();
        EXPECT_NE(errors.find("quarn-app: indexing failed: sqlite step: disk I/O error sql: " + sql), std::string::npos)
            << errors;
    }
    // A caller waiting for the run hears the same words.
    std::vector<std::optional<QString>> completions;
    delegate.onboardingActions().index({"/data/Docs"}, {}, [&](auto error) { completions.push_back(error); });
    ASSERT_TRUE(runUntil([&] { return !completions.empty(); }));
    EXPECT_EQ(completions[0], std::optional(ErrorTexts::forPerson(ErrorTexts::Problem::readOnly)));
}

// The database's folder is a regular file, so no store can be opened.
void blockTheDatabase() {
    const QString folder = QFileInfo(SearchService::defaultPath()).absolutePath();
    QDir().mkpath(QFileInfo(folder).absolutePath());
    QFile file(folder);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST_F(IndexingRuns, ADatabaseThatCannotBeOpenedFailsTheRunAndLeavesRemovalsAlone) {
    blockTheDatabase();
    AppDelegate& delegate = shell.launch();
    delegate.indexRoots({"/data/Docs"});
    ASSERT_TRUE(runUntil([&] { return !shell.notifications->posted.isEmpty(); }));
    EXPECT_EQ(shell.notifications->posted[0].first, QStringLiteral("Indexing failed"));
    EXPECT_FALSE(shell.notifications->posted[0].second.isEmpty());
    std::vector<std::optional<QString>> completions;
    delegate.indexRoots({"/data/Docs"}, {}, [&](auto error) { completions.push_back(error); });
    ASSERT_TRUE(runUntil([&] { return !completions.empty(); }));
    EXPECT_EQ(completions[0], std::optional(shell.notifications->posted[0].second));
    EXPECT_FALSE(delegate.indexProgress());
    EXPECT_FALSE(preparation());
    // A removal and a re-scan then do nothing, silently.
    delegate.removeRoot("/data/Docs");
    delegate.rescanRoots();
    for (int turn = 0; turn < 50; ++turn) QCoreApplication::processEvents();
    EXPECT_EQ(shell.notifications->posted.size(), 1);
}

// Writes `count` small text files into `folder`.
void writeFiles(const fs::path& folder, int count) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i)
        std::ofstream(folder / ("note" + std::to_string(i) + ".txt")) << "Note number " << i << " about walnuts.\n";
}

std::int64_t filesInDefaultIndex() { return IndexStore(SearchService::defaultPath().toStdString()).stats().files; }

TEST_F(IndexingRuns, TheRealIndexerIndexesAFolderAndStopsWithinAFewFiles) {
    test::TempDir tree;
    writeFiles(tree.path() / "Small", 3);
    writeFiles(tree.path() / "Large", 2500);
    AppDelegate& delegate = shell.launch();
    delegate.indexRoots({tree.path() / "Small"});
    ASSERT_TRUE(runUntil([&] { return !shell.notifications->posted.isEmpty(); }));
    EXPECT_TRUE(shell.notifications->posted[0].second.startsWith(QStringLiteral("3 files · 3 chunks in ")))
        << shell.notifications->posted[0].second.toStdString();
    ASSERT_TRUE(runUntil([&] { return test::findAction(shell.menu(), "3 files · 3 chunks") != nullptr; }));

    delegate.indexRoots({tree.path() / "Large"});
    ASSERT_TRUE(runUntil([&] {
        const auto stage = preparation();
        return stage && stage->processed >= 25;
    }));
    delegate.stopIndexing();
    ASSERT_TRUE(runUntil([&] { return !preparation(); }));
    const std::int64_t written = filesInDefaultIndex() - 3;
    // The 25 of the report and the rest of their write group (files are
    // written in groups of up to 1,000 chunks, and a stop is noticed between
    // groups), not the folder.
    EXPECT_GE(written, 25);
    EXPECT_LT(written, 2500) << "the run went to its end";
    EXPECT_EQ(shell.notifications->posted.size(), 1);
}

// A folder added while the index's disk was full is recorded as a root before
// its run meets the full disk: Settings listed it as searchable and kept up to
// date while none of its files was indexed, and nothing ran it again once
// there was room. It waits, the menu and Settings say so, and it is run again,
// without a second notice, once the disk has room.
TEST_F(IndexingRuns, AFolderAddedWhileTheDiskIsFullIsIndexedOnceThereIsRoom) {
    const fs::path index(SearchService::defaultPath().toStdString());
    fs::create_directories(index.parent_path());
    test::SmallDisk disk(16 << 20, index.parent_path());
    if (!disk.mounted()) GTEST_SKIP() << disk.refusal();
    shell.engine.freeRoom = nullptr;  // the small disk's own
    test::TempDir tree;
    writeFiles(tree.path() / "Docs", 3);
    writeFiles(tree.path() / "Archive", 40);
    const fs::path archive = tree.path() / "Archive";
    AppDelegate& delegate = shell.launch();
    delegate.indexRoots({tree.path() / "Docs"});
    ASSERT_TRUE(runUntil([&] { return !shell.notifications->posted.isEmpty(); }));

    disk.fill();
    delegate.indexRoots({archive});
    const QString notice = QString::fromUtf8(kDiskFullNotice);
    ASSERT_TRUE(runUntil([&] { return shell.notifications->posted.size() == 2; }));
    EXPECT_EQ(shell.notifications->posted[1], std::pair(QStringLiteral("Indexing failed"), notice));
    EXPECT_EQ(delegate.foldersWaitingForRoom(), std::vector<fs::path>{archive});
    EXPECT_TRUE(runUntil([&] {
        return menuShows(delegate, notice) &&
               menuShows(delegate, "Watching 1 folder · 1 folder waits for room on the disk");
    }));
    delegate.showFolderSettings();
    SettingsModel& settings = delegate.settings()->model();
    EXPECT_TRUE(runUntil([&] {
        const auto& roots = settings.roots();
        return std::find(roots.begin(), roots.end(), archive) != roots.end() && settings.waitsForRoom(archive);
    }));

    disk.makeRoom();
    EXPECT_TRUE(runUntil([&] { return filesInDefaultIndex() == 43; }));
    EXPECT_TRUE(runUntil([&] { return delegate.foldersWaitingForRoom().empty() && !menuShows(delegate, notice); }));
    EXPECT_FALSE(settings.waitsForRoom(archive));
    EXPECT_EQ(shell.notifications->posted.size(), 2);
    shell.delegate.reset();
    for (auto priority : {Tasks::Priority::Utility, Tasks::Priority::Background})
        Tasks::workerPool(priority).waitForDone();
}

// A new matching file was searchable seconds after it was saved, but an open
// panel kept showing "No matches" until the user typed again.
TEST_F(IndexingRuns, AnOpenPanelShowsAFileTheIndexGainedWithoutTyping) {
    test::TempDir tree;
    writeFiles(tree.path() / "Notes", 2);
    AppDelegate& delegate = shell.launch();
    delegate.indexRoots({tree.path() / "Notes"});
    ASSERT_TRUE(runUntil([&] { return shell.notifications->posted.size() == 1; }));
    SearchModel& model = *delegate.model();
    delegate.overlay()->show();
    model.setQuery("pelican");
    ASSERT_TRUE(runUntil([&] { return !model.searching(); }));
    EXPECT_TRUE(model.results().empty());

    std::ofstream(tree.path() / "Notes" / "pelican.txt") << "A pelican dives for fish.\n";
    delegate.indexRoots({tree.path() / "Notes"});
    ASSERT_TRUE(runUntil([&] {
        return !model.searching() && !model.results().empty() && model.results().front().name == "pelican.txt";
    }));
    EXPECT_EQ(model.query(), "pelican");
    EXPECT_TRUE(delegate.overlay()->isVisible());
}

TEST_F(IndexingRuns, RemovingAFolderDropsItsRootAtOnceAndItsFilesAfterKeepingOtherCase) {
    test::TempDir tree;
    writeFiles(tree.path() / "Photos", 5);
    writeFiles(tree.path() / "photos", 4);
    AppDelegate& delegate = shell.launch();
    delegate.indexRoots({tree.path() / "Photos", tree.path() / "photos"});
    ASSERT_TRUE(runUntil([&] { return !shell.notifications->posted.isEmpty(); }));
    ASSERT_EQ(filesInDefaultIndex(), 9);

    QSignalSpy changed(&AppEvents::shared(), &AppEvents::indexChanged);
    delegate.removeRoot(tree.path() / "Photos");
    {
        IndexStore store(SearchService::defaultPath().toStdString());
        std::vector<std::string> roots;
        for (const auto& root : store.roots()) roots.push_back(root.path);
        EXPECT_EQ(roots, std::vector<std::string>{(tree.path() / "photos").string()});
    }
    ASSERT_TRUE(runUntil([&] { return changed.count() == 1; }));
    EXPECT_EQ(filesInDefaultIndex(), 4);

    // A folder that is not in the index: nothing goes, the index still reloads
    // (the change is told once the reload is done; the model's summary, which
    // is told only when it changes, stays).
    delegate.removeRoot(tree.path() / "Elsewhere");
    ASSERT_TRUE(runUntil([&] { return changed.count() == 2; }));
    EXPECT_EQ(filesInDefaultIndex(), 4);
    const QString summary = QStringLiteral("4 files \u00b7 4 chunks");
    EXPECT_TRUE(runUntil([&] { return delegate.model()->indexSummary() == summary; }));
}

TEST_F(IndexingRuns, TheNextLaunchFinishesARemovalCutShort) {
    test::TempDir tree;
    writeFiles(tree.path() / "Kept", 2);
    writeFiles(tree.path() / "Gone", 3);
    {
        AppDelegate& delegate = shell.launch();
        delegate.indexRoots({tree.path() / "Kept", tree.path() / "Gone"});
        ASSERT_TRUE(runUntil([&] { return !shell.notifications->posted.isEmpty(); }));
    }
    // The process died after dropping the root row, before any batch.
    IndexStore(SearchService::defaultPath().toStdString()).removeRoot((tree.path() / "Gone").string());
    ShellFixture next;
    next.settings.set(AppSettings::kOnboardingCompleted, true);
    next.launch();
    EXPECT_TRUE(runUntil([&] { return filesInDefaultIndex() == 2; }));
}

// "Index a Folder…" on a folder inside a watched one added a second root and
// notified "Indexing complete — 0 files · 0 chunks in 0s".
TEST_F(IndexingRuns, IndexAFolderOnAFolderAlreadyIndexedSaysSoAndAddsNoRoot) {
    test::TempDir tree;
    writeFiles(tree.path() / "Notes" / "Inner", 2);
    writeFiles(tree.path() / "Notes2", 1);
    AppDelegate& delegate = shell.launch();
    delegate.indexRoots({tree.path() / "Notes"});
    ASSERT_TRUE(runUntil([&] { return shell.notifications->posted.size() == 1; }));
    const QString notes = StatusMenu::displayPath((tree.path() / "Notes").native());
    struct Row {
        const char* name;
        std::string chosen;  // below the tree
        QString title;       // of the notification; empty: indexed as a root
        QString body;
    };
    const Row rows[] = {
        {"the root itself", "Notes", notes + " is already searchable", "Quarn indexes this folder already."},
        {"a folder inside", "Notes/Inner", notes + "/Inner is already searchable",
         "It lies inside " + notes + ", which Quarn indexes already."},
        {"with a trailing separator", "Notes/Inner/", notes + "/Inner is already searchable",
         "It lies inside " + notes + ", which Quarn indexes already."},
        {"a sibling whose name begins alike", "Notes2", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        shell.notifications->posted.clear();
        shell.chooser->chosen = {QString::fromStdString((tree.path() / row.chosen).native())};
        delegate.chooseFolder();
        ASSERT_TRUE(runUntil([&] { return shell.notifications->posted.size() == 1; }));
        const auto& [title, body] = shell.notifications->posted.front();
        if (row.title.isEmpty()) {
            EXPECT_EQ(title, "Indexing complete");
            continue;
        }
        EXPECT_EQ(title, row.title);
        EXPECT_EQ(body, row.body);
    }
    std::vector<std::string> roots;
    for (const auto& root : IndexStore(SearchService::defaultPath().toStdString()).roots()) roots.push_back(root.path);
    EXPECT_EQ(roots, (std::vector<std::string>{(tree.path() / "Notes").native(), (tree.path() / "Notes2").native()}));
}

}  // namespace
}  // namespace quarn
