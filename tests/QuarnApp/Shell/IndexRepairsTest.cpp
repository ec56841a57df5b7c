// The shell's repair of a damaged index. Symptom before: with the index cut
// to half its length or 64 KiB of garbage over its middle, indexing stopped
// and every search failed with "Search failed — sqlite step: database disk
// image is malformed sql: SELECT chunk_id, dim, data FROM vectors …", also
// after a restart; re-indexing a folder, as the panel advised, rebuilt
// nothing, and with garbage nothing reached standard error.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <atomic>
#include <fstream>

#include <sys/mount.h>

#include "QuarnApp/AppSettings.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"
#include "ShellFixture.hpp"
#include "ManualEvents.hpp"
#include "support/DamagedIndex.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::Damage;
using test::runUntil;
using test::ShellFixture;

std::string databaseFile() { return SearchService::defaultPath().toStdString(); }

std::vector<std::string> rootsOfTheIndex() {
    std::vector<std::string> paths;
    for (const IndexStore::RootEntry& root : IndexStore(databaseFile()).roots()) paths.push_back(root.path);
    return paths;
}

// Two folders of the user's, each with a note.
struct TwoUserFolders {
    test::TempDir tree;
    fs::path notes = tree.path() / "Notes";
    fs::path letters = tree.path() / "Letters";

    TwoUserFolders() {
        fs::create_directories(notes);
        fs::create_directories(letters);
        std::ofstream(notes / "lighthouse.txt") << "The lighthouse keeper logs every passing schooner.\n";
        std::ofstream(letters / "orchard.txt") << "Dear Ada, the orchard gave three crates of quinces.\n";
    }
    std::vector<std::string> paths() const { return {letters.string(), notes.string()}; }
};

int postedWithTitle(const ShellFixture& shell, const QString& title) {
    int count = 0;
    for (const auto& [posted, body] : shell.notifications->posted) count += posted == title ? 1 : 0;
    return count;
}

bool anyPostedNamesSQL(const ShellFixture& shell) {
    for (const auto& [title, body] : shell.notifications->posted)
        if (body.contains("sqlite") || body.contains("sql:") || body.contains("malformed")) return true;
    return false;
}

TEST(IndexRepairs, ADamagedIndexIsSetAsideToldOnceAndRebuiltFromItsFolders) {
    struct Row {
        const char* name;
        Damage damage;
    };
    const Row rows[] = {{"truncated to half", Damage::truncatedToHalf},
                        {"garbage in the middle", Damage::garbageInTheMiddle}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TwoUserFolders folders;
        test::makeDamagedIndex(databaseFile(), folders.paths(), row.damage);
        {
            ShellFixture shell;
            shell.settings.set(AppSettings::kOnboardingCompleted, true);
            testing::internal::CaptureStderr();
            AppDelegate& delegate = shell.launch();
            SearchModel& model = *delegate.model();
            // A search meets the damage, if the start-up did not.
            model.setQuery("lighthouse");
            const bool rebuilt = runUntil([&] { return postedWithTitle(shell, "Indexing complete") == 1; });
            const std::string told = testing::internal::GetCapturedStderr();
            ASSERT_TRUE(rebuilt);

            EXPECT_EQ(shell.notifications->posted.front(),
                      std::pair(QString(AppDelegate::kRebuildTitle), QString(AppDelegate::kRebuildBody)));
            EXPECT_EQ(postedWithTitle(shell, AppDelegate::kRebuildTitle), 1);
            EXPECT_FALSE(anyPostedNamesSQL(shell));
            // SQLite's words are for standard error.
            EXPECT_NE(told.find("is damaged ("), std::string::npos) << told;
            EXPECT_TRUE(fs::exists(databaseFile() + ".damaged"));
            EXPECT_EQ(rootsOfTheIndex(), folders.paths());
            EXPECT_TRUE(runUntil([&] {
                return !model.searching() && !model.results().empty() &&
                       model.results().front().name == "lighthouse.txt";
            }));
            EXPECT_FALSE(model.searchError());
            EXPECT_FALSE(delegate.repairingIndex());
        }
        fs::remove_all(fs::path(databaseFile()).parent_path());
    }
}

// The first run's engine meets damage at its opening; every later one
// indexes as the application's does.
class DamageOnce {
public:
    explicit DamageOnce(std::shared_ptr<std::atomic<int>> runs) : runs_(std::move(runs)) {}

    std::unique_ptr<FolderIndexing> operator()(const std::string& path) const {
        if (runs_->fetch_add(1) == 0)
            throw SQLiteError::step("database disk image is malformed", "SELECT id FROM files;",
                                    SQLiteError::Cause::Corrupt);
        return defaultFolderIndexing()(path);
    }

private:
    std::shared_ptr<std::atomic<int>> runs_;
};

TEST(IndexRepairs, ARunThatMeetsDamageHandsItsFoldersAndItsCallerToTheRepair) {
    struct Row {
        const char* name;
        bool damaged;  // whether the index is damaged indeed, or SQLite's reading was of a moment
    };
    for (const Row& row : {Row{"damaged", true}, Row{"sound after all", false}}) {
        SCOPED_TRACE(row.name);
        TwoUserFolders folders;
        // Damage that only SQLite's check finds: nothing but the run meets it.
        if (row.damaged)
            test::makeDamagedIndex(databaseFile(), {folders.letters.string()}, Damage::garbageOutOfSight);
        else
            IndexStore(databaseFile()).addRoot(folders.letters.string());
        {
            ShellFixture shell;
            shell.settings.set(AppSettings::kOnboardingCompleted, true);
            const auto runs = std::make_shared<std::atomic<int>>(0);
            shell.engine.makeIndexing = DamageOnce(runs);
            AppDelegate& delegate = shell.launch();
            std::vector<std::optional<QString>> completions;
            delegate.onboardingActions().index({folders.notes}, {},
                                               [&](std::optional<QString> error) { completions.push_back(error); });
            ASSERT_TRUE(runUntil([&] { return !completions.empty(); }));
            for (int turn = 0; turn < 50; ++turn) QCoreApplication::processEvents();
            EXPECT_EQ(completions.size(), 1u);
            EXPECT_FALSE(anyPostedNamesSQL(shell));
            if (row.damaged) {
                EXPECT_EQ(completions.front(), std::nullopt);
                EXPECT_EQ(shell.notifications->posted,
                          (QList<std::pair<QString, QString>>{{AppDelegate::kRebuildTitle, AppDelegate::kRebuildBody}}));
                EXPECT_EQ(rootsOfTheIndex(), folders.paths());
            } else {
                EXPECT_EQ(completions.front(), std::optional(QString(SearchService::kDamagedIndexNotice)));
                EXPECT_TRUE(shell.notifications->posted.isEmpty());
                EXPECT_FALSE(fs::exists(databaseFile() + ".damaged"));
                EXPECT_EQ(runs->load(), 1) << "nothing was run again";
            }
        }
        fs::remove_all(fs::path(databaseFile()).parent_path());
    }
}

// Whether a search for `word` finds `name` first, once the panel has settled.
bool searchFinds(SearchModel& model, const QString& word, const std::string& name) {
    model.setQuery(word);
    return runUntil([&] { return !model.searching() && !model.results().empty() && model.results().front().name == name; });
}

// A helper "quarn" for the caption loop that says the index is damaged, as
// the real tool does by its exit status.
class DamageTellingHelper {
public:
    DamageTellingHelper() {
        const fs::path script = folder_.path() / "quarn";
        std::ofstream(script) << "#!/bin/sh\nexit " << AppDelegate::kHelperDamagedStatus << "\n";
        fs::permissions(script, fs::perms(0755));
    }
    QString folder() const { return QString::fromStdString(folder_.path().string()); }

private:
    test::TempDir folder_;
};

// Symptom before: damage that only a watcher batch or the caption helper met
// was never repaired: the batch was retried and given up, the helper's
// failure was taken for a slice done; nothing was told, new files stayed
// unfound.
TEST(IndexRepairs, DamageThatOnlyAWatcherBatchOrTheCaptionHelperMeetsIsRepairedAndToldOnce) {
    enum class Where { watcherBatch, captionHelper };
    struct Row {
        const char* name;
        Where where;
    };
    for (const Row& row : {Row{"a watcher batch", Where::watcherBatch}, Row{"the caption helper", Where::captionHelper}}) {
        SCOPED_TRACE(row.name);
        TwoUserFolders folders;
        {
            // The caption loop has an image to try.
            IndexStore::FileUpsert image;
            image.path = (folders.letters / "quince.png").string();
            image.name = "quince.png";
            IndexStore(databaseFile()).upsertFile(image);
        }
        // Damage out of sight of the searches, which only SQLite's check
        // finds; what meets it first is the row's.
        test::makeDamagedIndex(databaseFile(), folders.paths(), Damage::garbageOutOfSight);
        test::ScopedEnvironment environment;
        ShellFixture shell;
        shell.settings.set(AppSettings::kOnboardingCompleted, true);
        shell.engine.quietPeriod = 0.05;
        if (row.where == Where::watcherBatch) {
            shell.engine.makeWatchIndexer = [](IndexStore&) -> std::unique_ptr<Indexer> {
                throw SQLiteError::step("database disk image is malformed", "INSERT INTO files …",
                                        SQLiteError::Cause::Corrupt);
            };
        } else {
            environment.unset("QUARN_NO_CAPTION");
            shell.engine.captionerCached = [] { return true; };
        }
        const DamageTellingHelper helper;
        shell.engine.helperFolder = helper.folder();
        AppDelegate& delegate = shell.launch();
        if (row.where == Where::watcherBatch) {
            ASSERT_TRUE(runUntil([&] { return delegate.watchedRoots().size() == 2; }));
            std::ofstream(folders.notes / "probe.txt") << "A probe about marmalade.\n";
            // Told again until a batch has taken it: the stream may still be
            // settling in.
            ASSERT_TRUE(runUntil([&] {
                if (delegate.repairingIndex() || !shell.notifications->posted.isEmpty()) return true;
                test::emitOnNewestStream(*shell.events, {(folders.notes / "probe.txt").string()});
                QTest::qWait(100);
                return false;
            }));
        }
        ASSERT_TRUE(runUntil([&] { return postedWithTitle(shell, "Indexing complete") == 1; }))
            << shell.notifications->posted.size();
        EXPECT_EQ(shell.notifications->posted.front(),
                  std::pair(QString(AppDelegate::kRebuildTitle), QString(AppDelegate::kRebuildBody)));
        EXPECT_EQ(postedWithTitle(shell, AppDelegate::kRebuildTitle), 1);
        EXPECT_FALSE(anyPostedNamesSQL(shell));
        EXPECT_TRUE(fs::exists(databaseFile() + ".damaged"));
        EXPECT_EQ(rootsOfTheIndex(), folders.paths());
        EXPECT_TRUE(searchFinds(*delegate.model(), "lighthouse", "lighthouse.txt"));
        if (row.where == Where::watcherBatch) {
            EXPECT_TRUE(searchFinds(*delegate.model(), "marmalade", "probe.txt"));
        }
        fs::remove_all(fs::path(databaseFile()).parent_path());
    }
}

// A run that the repair would race: it writes into the copy being set aside.
// Records, for each run's opening after the first, whether the damaged index
// was already set aside.
class RecordingOpenings {
public:
    explicit RecordingOpenings(std::shared_ptr<std::vector<bool>> asideAtOpening)
        : asideAtOpening_(std::move(asideAtOpening)), first_(std::make_shared<std::atomic<bool>>(true)) {}

    std::unique_ptr<FolderIndexing> operator()(const std::string& path) const {
        if (first_->exchange(false))
            throw SQLiteError::step("database disk image is malformed", "SELECT id FROM files;",
                                    SQLiteError::Cause::Corrupt);
        asideAtOpening_->push_back(fs::exists(path + ".damaged"));
        return defaultFolderIndexing()(path);
    }

private:
    std::shared_ptr<std::vector<bool>> asideAtOpening_;  // on the workers, one run at a time
    std::shared_ptr<std::atomic<bool>> first_;
};

// Symptom before: a run started while a repair checked and renamed the index
// opened it at once and wrote into the copy set aside.
TEST(IndexRepairs, ARunStartedDuringARepairWaitsForItAndItsFoldersAreIndexedAfter) {
    TwoUserFolders folders;
    test::makeDamagedIndex(databaseFile(), {folders.letters.string()}, Damage::garbageOutOfSight);
    ShellFixture shell;
    shell.settings.set(AppSettings::kOnboardingCompleted, true);
    const auto asideAtOpening = std::make_shared<std::vector<bool>>();
    shell.engine.makeIndexing = RecordingOpenings(asideAtOpening);
    AppDelegate& delegate = shell.launch();
    std::vector<std::optional<QString>> completions;
    // The first run meets the damage and starts the repair; the second
    // comes while it runs.
    delegate.indexRoots({folders.letters});
    ASSERT_TRUE(runUntil([&] { return delegate.repairingIndex(); }));
    delegate.onboardingActions().index({folders.notes}, {},
                                       [&](std::optional<QString> error) { completions.push_back(error); });
    ASSERT_TRUE(runUntil([&] { return !completions.empty(); }));
    for (int turn = 0; turn < 50; ++turn) QCoreApplication::processEvents();
    EXPECT_EQ(completions, (std::vector<std::optional<QString>>{std::nullopt}));
    ASSERT_FALSE(asideAtOpening->empty());
    for (const bool aside : *asideAtOpening) EXPECT_TRUE(aside) << "a run opened the index before the repair";
    EXPECT_EQ(rootsOfTheIndex(), folders.paths());
    EXPECT_TRUE(searchFinds(*delegate.model(), "lighthouse", "lighthouse.txt"));
    fs::remove_all(fs::path(databaseFile()).parent_path());
}

// A small tmpfs of its own mounted over the index's folder for one test, so
// that the repair meets a full disk where users have their index.
class FullDataFolder {
public:
    FullDataFolder() {
        fs::create_directories(folder_);
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m") == 0;
    }
    ~FullDataFolder() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
        fs::remove_all(folder_);
    }
    [[nodiscard]] bool mounted() const { return mounted_; }
    void fill() const {
        std::ofstream filler(folder_ / "filler", std::ios::binary);
        const std::string block(64 * 1024, 'f');
        while (filler.write(block.data(), std::streamsize(block.size())) && filler.flush()) {
        }
    }
    void makeRoom() const { fs::remove(folder_ / "filler"); }

private:
    const fs::path folder_ = fs::path(databaseFile()).parent_path();
    bool mounted_ = false;
};

// Symptom before: on a full disk the repair renamed the damaged index aside,
// failed to make the fresh one, and said only on standard error that the
// index "could not be checked"; nothing tried again once there was room.
TEST(IndexRepairs, ARepairOnAFullDiskTellsWhatWouldHelpOnceAndRebuildsWhenThereIsRoom) {
    TwoUserFolders folders;
    const FullDataFolder disk;
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    test::makeDamagedIndex(databaseFile(), {folders.letters.string()}, Damage::garbageOutOfSight);
    disk.fill();
    ShellFixture shell;
    shell.settings.set(AppSettings::kOnboardingCompleted, true);
    shell.engine.makeIndexing = DamageOnce(std::make_shared<std::atomic<int>>(0));
    shell.engine.repairRetryInterval = std::chrono::milliseconds(200);
    AppDelegate& delegate = shell.launch();
    std::vector<std::optional<QString>> completions;
    delegate.onboardingActions().index({folders.notes}, {},
                                       [&](std::optional<QString> error) { completions.push_back(error); });
    ASSERT_TRUE(runUntil([&] { return !completions.empty(); }));
    const QString advice = AppDelegate::kRepairBlockedByFullDiskBody;
    EXPECT_EQ(completions, (std::vector<std::optional<QString>>{advice}));
    EXPECT_EQ(delegate.repairBlocked(), std::optional(QString(AppDelegate::kRepairBlockedByFullDiskLine)));
    EXPECT_EQ(delegate.model()->indexAdvice(), std::optional(advice));
    EXPECT_TRUE(fs::exists(databaseFile()));
    EXPECT_FALSE(fs::exists(databaseFile() + ".damaged"));
    // Tried again meanwhile, told once.
    QTest::qWait(1000);
    EXPECT_EQ(shell.notifications->posted,
              (QList<std::pair<QString, QString>>{{AppDelegate::kRepairBlockedTitle, advice}}));

    disk.makeRoom();
    ASSERT_TRUE(runUntil([&] { return postedWithTitle(shell, "Indexing complete") == 1; }));
    EXPECT_EQ(postedWithTitle(shell, AppDelegate::kRebuildTitle), 1);
    EXPECT_EQ(postedWithTitle(shell, AppDelegate::kRepairBlockedTitle), 1);
    EXPECT_FALSE(anyPostedNamesSQL(shell));
    EXPECT_EQ(delegate.repairBlocked(), std::nullopt);
    EXPECT_EQ(delegate.model()->indexAdvice(), std::nullopt);
    EXPECT_TRUE(fs::exists(databaseFile() + ".damaged"));
    EXPECT_EQ(rootsOfTheIndex(), folders.paths());
    EXPECT_TRUE(searchFinds(*delegate.model(), "lighthouse", "lighthouse.txt"));
}

}  // namespace
}  // namespace quarn
