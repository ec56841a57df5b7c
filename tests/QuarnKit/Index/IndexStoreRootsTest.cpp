/*
 * Exercises the folders an index store records as roots, the event cursor kept with each, and the
 * project root kept with each file row. The fixture opens a store in a temporary folder and points
 * HOME inside it, so that inference can be tested against a known home. Tests insert file rows,
 * adjust columns by SQL where a special state is needed, call the store and then read back through
 * its methods or by query. Inference and backfill also depend on the disk, so their tests create
 * the folders concerned beforehand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "IndexFixtures.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::count;
using Progress = std::vector<std::pair<std::int64_t, std::int64_t>>;

class IndexStoreRootsTest : public ::testing::Test {
protected:
    IndexStoreRootsTest()
        : home((dir.path() / "home/user").string()),
          homeVariable("HOME", home),
          store((dir.path() / "db/m0.sqlite").string()) {
        fs::create_directories(home);
    }

    std::int64_t add(const std::string& path) { return store.upsertFile(test::sampleFile(path)); }

    // A file row whose project root was never determined.
    std::int64_t addUndetermined(const std::string& path) {
        std::int64_t id = add(path);
        // NULL means not yet determined, while an empty string means determined and outside any
        // project. The backfill picks up the former and leaves the latter alone.
        store.db().run("UPDATE files SET project_root = NULL WHERE id = ?;", {id});
        return id;
    }

    // Gives nullopt for NULL, keeping it distinct from the empty string; at(0) throws if there is
    // no row with this id.
    std::optional<std::string> projectRoot(std::int64_t id) {
        return store.db()
            .query("SELECT project_root FROM files WHERE id = ?;", {id}, [](const Statement& r) { return r.textOrNil(0); })
            .at(0);
    }

    std::vector<std::string> rootPaths() {
        std::vector<std::string> paths;
        for (const IndexStore::RootEntry& root : store.roots()) paths.push_back(root.path);
        return paths;
    }

    // The order of these members matters: home is built from dir, and HOME is set before the store
    // opens. Destruction runs backwards, so the store closes first.
    test::TempDir dir;
    std::string home;
    test::ScopedEnvironment homeVariable;
    IndexStore store;
};

TEST_F(IndexStoreRootsTest, AddingARecordedRootChangesNothing) {
    store.addRoot("/data/photos");
    // A cursor other than zero makes a replaced row visible: if the second addRoot() wrote the row
    // anew, 77 or the time added would be lost.
    store.setLastEventID(77, "/data/photos");
    double addedAt = store.db().query("SELECT added_at FROM roots;", {}, [](const Statement& r) { return r.real(0); }).at(0);
    EXPECT_GT(addedAt, 1.6e9);
    store.addRoot("/data/photos");
    EXPECT_EQ(store.roots(), (std::vector<IndexStore::RootEntry>{{"/data/photos", 77}}));
    EXPECT_EQ(store.db().query("SELECT added_at FROM roots;", {}, [](const Statement& r) { return r.real(0); }).at(0),
              addedAt);
}

TEST_F(IndexStoreRootsTest, RootsComeInByteOrderAndRemovalLeavesTheFiles) {
    for (const char* path : {"/a/b", "/a/B", "/a", "/a/b/c"}) store.addRoot(path);
    // Upper case sorts before lower case by byte value, so /a/B precedes /a/b although it was
    // added after it.
    EXPECT_EQ(rootPaths(), (std::vector<std::string>{"/a", "/a/B", "/a/b", "/a/b/c"}));
    EXPECT_EQ(store.roots().front().lastEventID, 0u);

    add("/a/b/file.txt");
    // Removing a root leaves the one nested below it, /a/b/c, in place, and removing a path that
    // was never recorded is no error.
    store.removeRoot("/a/b");
    store.removeRoot("/never/recorded");
    EXPECT_EQ(rootPaths(), (std::vector<std::string>{"/a", "/a/B", "/a/b/c"}));
    EXPECT_EQ(count(store.db(), "SELECT COUNT(*) FROM files;"), 1);
}

TEST_F(IndexStoreRootsTest, TheCursorKeepsItsSixtyFourBitsAndReadsNegativeAsZero) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // For each event id: the signed value expected in the column and the value read back. The
    // column keeps the same 64 bits, so 2^63 is stored as the smallest signed integer and the
    // largest unsigned value as -1; both are negative and read as 0.
    struct Row {
        std::uint64_t eventID;
        std::int64_t stored;
        std::uint64_t read;
    } rows[] = {
        {0, 0, 0},
        {42, 42, 42},
        {(1ull << 63) - 1, std::numeric_limits<std::int64_t>::max(), (1ull << 63) - 1},
        {1ull << 63, std::numeric_limits<std::int64_t>::min(), 0},
        {kMax, -1, 0},
    };
    store.addRoot("/r");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.eventID);
        store.setLastEventID(row.eventID, "/r");
        EXPECT_EQ(count(store.db(), "SELECT last_event_id FROM roots;"), row.stored);
        EXPECT_EQ(store.roots().at(0).lastEventID, row.read);
    }
    // Setting a cursor for an unrecorded path must not create a root.
    store.setLastEventID(5, "/not/a/root");
    EXPECT_EQ(count(store.db(), "SELECT COUNT(*) FROM roots;"), 1);
}

// The repair of an index whose watcher may have moved its cursor past changes
// it lost: every cursor is cleared once per marker, a later one included by a
// second marker only, and a second opening of the same index sees it done.
TEST_F(IndexStoreRootsTest, ReplayingRootsOnceClearsEveryCursorOncePerMarker) {
    for (const char* path : {"/a", "/b"}) {
        store.addRoot(path);
        store.setLastEventID(70, path);
    }
    EXPECT_TRUE(store.replayRootsOnce("repair.one"));
    EXPECT_EQ(store.roots(), (std::vector<IndexStore::RootEntry>{{"/a", 0}, {"/b", 0}}));
    // A cursor moved after the repair has to survive a second call with the same marker, even
    // through another connection, since the marker is kept in the database.
    store.setLastEventID(80, "/a");
    IndexStore again(store.path());
    EXPECT_FALSE(again.replayRootsOnce("repair.one"));
    EXPECT_EQ(store.roots().at(0).lastEventID, 80u);
    EXPECT_TRUE(again.replayRootsOnce("repair.two"));
    EXPECT_EQ(store.roots().at(0).lastEventID, 0u);
    EXPECT_EQ(count(store.db(), "SELECT COUNT(*) FROM meta;"), 2);
}

TEST_F(IndexStoreRootsTest, InferenceDoesNothingWhenRootsAreRecorded) {
    fs::create_directories(home + "/Documents");
    add(home + "/Documents/a.txt");
    store.addRoot("/kept");
    // Without the recorded root, this file would make Documents a candidate. The log starts after
    // the setup, so any insert it holds would come from the inference itself.
    test::StatementLog log(store.db());
    EXPECT_TRUE(store.inferRootIfMissing().empty());
    EXPECT_TRUE(log.containing("INSERT").empty());
    EXPECT_EQ(rootPaths(), std::vector<std::string>{"/kept"});
}

TEST_F(IndexStoreRootsTest, InferenceRecordsTheHomeSubFolderOfItsFiles) {
    fs::create_directories(home + "/Documents");
    // The three files under Documents count for the same folder whatever their depth; top.txt lies
    // directly in home and names no sub-folder.
    for (const char* rest : {"/Documents/a.txt", "/Documents/x/b.txt", "/Documents/x/y/z/c.pdf", "/top.txt"})
        add(home + rest);
    add("/Volumes/Disk/a.jpg");  // four pieces: no candidate
    EXPECT_EQ(store.inferRootIfMissing(), std::vector<std::string>{home + "/Documents"});
    EXPECT_EQ(rootPaths(), std::vector<std::string>{home + "/Documents"});
}

TEST_F(IndexStoreRootsTest, InferenceIsEmptyForAnEmptyIndex) {
    EXPECT_TRUE(store.inferRootIfMissing().empty());
    EXPECT_TRUE(store.roots().empty());
}

TEST_F(IndexStoreRootsTest, InferenceKeepsTheEightMostVotedCandidatesThatExist) {
    // Folder F<i> holds i + 1 files, so F9 is the most voted; F8 does not exist.
    for (int i = 0; i < 10; ++i) {
        std::string folder = home + "/F" + std::to_string(i);
        if (i != 8) fs::create_directories(folder);
        for (int j = 0; j <= i; ++j) add(folder + "/sub/" + std::to_string(j) + ".txt");
    }
    std::vector<std::string> expected;
    // The cut to eight comes before the check on disk. F9 down to F2 are the eight most voted, F8
    // then drops out, and its place is not filled by F1, which leaves seven.
    for (int i : {9, 7, 6, 5, 4, 3, 2}) expected.push_back(home + "/F" + std::to_string(i));
    EXPECT_EQ(store.inferRootIfMissing(), expected);
    // The result is in order of votes, whereas roots() sorts by path.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rootPaths(), expected);
}

TEST_F(IndexStoreRootsTest, InferenceTakesTheFolderThreeLevelsDownOutsideHome) {
    // The temp folder must itself lie two levels below the root for the
    // candidates to be folders of this test.
    const std::string temp = dir.path().string();
    // With a temp folder such as /tmp/x, both photo files vote for /tmp/x/photos, though one lies
    // deeper. At another depth the third level would be a folder outside the test's control.
    if (std::count(temp.begin(), temp.end(), '/') != 2)
        GTEST_SKIP() << "temp folder not two levels deep";
    fs::create_directories(dir.path() / "photos/2020");
    add((dir.path() / "photos/2020/a.jpg").string());
    add((dir.path() / "photos/b.jpg").string());
    add((dir.path() / "home/someone/c.txt").string());  // votes for the home folder's parent
    // The parent of the home folder exists and has a vote, yet must not be recorded.
    EXPECT_EQ(store.inferRootIfMissing(), std::vector<std::string>{(dir.path() / "photos").string()});
}

TEST_F(IndexStoreRootsTest, BackfillPagesThroughUndeterminedRows) {
    fs::create_directories(home + "/code/app/.git");
    fs::create_directories(home + "/code/app/src");
    fs::create_directories(home + "/notes");
    std::vector<std::int64_t> inProject, outside;
    for (int i = 0; i < 1001; ++i) {
        std::string name = std::to_string(i) + ".txt";
        // Of the numbers 0 to 1000, 334 are divisible by three and go into the project; the other
        // 667 lie outside it.
        if (i % 3 == 0) inProject.push_back(addUndetermined(home + "/code/app/src/" + name));
        else outside.push_back(addUndetermined(home + "/notes/" + name));
    }
    // Lies inside the project but is already determined, so it must keep its empty value and stay
    // out of the total of 1001.
    std::int64_t determined = add(home + "/code/app/src/determined.c");  // project_root "" already

    Progress progress;
    test::StatementLog log(store.db());
    IndexStore::BackfillResult result =
        store.backfillProjectRoots([&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); });

    EXPECT_EQ(result, (IndexStore::BackfillResult{1001, static_cast<std::int64_t>(inProject.size())}));
    // Pages hold 500 rows, so 1001 rows take three, each with its own transaction and one progress
    // report.
    EXPECT_EQ(progress, (Progress{{500, 1001}, {1000, 1001}, {1001, 1001}}));
    EXPECT_EQ(log.containing("BEGIN IMMEDIATE").size(), 3u);
    EXPECT_EQ(log.containing("COMMIT").size(), 3u);
    for (std::int64_t id : inProject) ASSERT_EQ(projectRoot(id), home + "/code/app");
    for (std::int64_t id : outside) ASSERT_EQ(projectRoot(id), "");
    EXPECT_EQ(projectRoot(determined), "");

    progress.clear();
    // With no NULL left, a second run finds nothing to do and does not call back at all.
    EXPECT_EQ(store.backfillProjectRoots([&](std::int64_t d, std::int64_t t) { progress.emplace_back(d, t); }),
              (IndexStore::BackfillResult{0, 0}));
    EXPECT_TRUE(progress.empty());
}

TEST_F(IndexStoreRootsTest, AFailedBackfillPageRollsBackAndKeepsTheEarlierPages) {
    fs::create_directories(home + "/notes");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 1001; ++i) ids.push_back(addUndetermined(home + "/notes/" + std::to_string(i) + ".txt"));
    // The row at index 700 falls in the second page. The 200 rows before it in that page are
    // rolled back with it, which leaves 500 determined rows and 501 still NULL.
    store.db().exec("CREATE TRIGGER refuse BEFORE UPDATE OF project_root ON files WHEN NEW.id = " +
                    std::to_string(ids[700]) + " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    Progress progress;
    EXPECT_THROW(store.backfillProjectRoots([&](std::int64_t d, std::int64_t t) { progress.emplace_back(d, t); }),
                 SQLiteError);
    EXPECT_EQ(progress, (Progress{{500, 1001}}));
    // The failure must not leave a transaction open on the connection.
    EXPECT_TRUE(store.db().inAutocommit());
    EXPECT_EQ(count(store.db(), "SELECT COUNT(*) FROM files WHERE project_root = '';"), 500);
    EXPECT_EQ(count(store.db(), "SELECT COUNT(*) FROM files WHERE project_root IS NULL;"), 501);
}

TEST_F(IndexStoreRootsTest, ProjectSourceFilesAreCodeNamesInAProject) {
    // A nullopt root is bound as NULL, which gives the undetermined case.
    auto withRoot = [&](const std::string& path, const std::optional<std::string>& root) {
        std::int64_t id = add(path);
        store.db().run("UPDATE files SET project_root = ? WHERE id = ?;", {root, id});
        return id;
    };
    std::int64_t main = withRoot("/p/src/main.c", "/p");
    std::int64_t makefile = withRoot("/p/Makefile", "/p");
    withRoot("/p/README.md", "/p");
    withRoot("/q/main.c", "");
    withRoot("/r/main.c", std::nullopt);
    // Both conditions must hold: README.md is in a project but has no code name, and the other two
    // main.c files have a code name but no project. Makefile qualifies without an extension.
    EXPECT_EQ(store.projectSourceFileIDs(), (std::unordered_set<std::int64_t>{main, makefile}));
}

}  // namespace
}  // namespace quarn
