// The index database's files on disk: the database is made owner-only before
// SQLite opens it, so that SQLite's own files beside it follow its mode
// whatever the umask; an earlier version's wider files are tightened at the
// next opening, and nothing that is not the index's is touched. Preparing
// never opens the database: the locks of the process's connections survive.
#include "QuarnKit/Index/IndexFiles.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "Platform/Linux/BaseDirectories.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "support/FileAge.hpp"
#include "support/FileModes.hpp"
#include "support/ProcessFiles.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

class IndexFilesUnderUmask : public test::UnderUmask {};

// SQLite makes "-wal" and "-shm" in write-ahead mode and "-journal" in the
// rollback modes (kept after the commit with PERSIST); each takes the
// database file's mode.
TEST_P(IndexFilesUnderUmask, SQLitesOwnFilesFollowThePrivateDatabaseFile) {
    const struct {
        const char* journalMode;
        std::vector<const char*> companions;
    } rows[] = {{"WAL", {"-wal", "-shm"}}, {"PERSIST", {"-journal"}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.journalMode);
        const std::string path = (dir_.path() / row.journalMode / "new" / "index.db").string();
        IndexFiles::prepare(path);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        const std::string sql = std::string("PRAGMA journal_mode = ") + row.journalMode +
                                "; CREATE TABLE t (x); INSERT INTO t VALUES (1);";
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        for (const fs::path& folder : {dir_.path() / row.journalMode, dir_.path() / row.journalMode / "new"})
            EXPECT_EQ(test::modeOf(folder), 0700u) << folder;
        EXPECT_EQ(test::modeOf(path), 0600u);
        for (const char* companion : row.companions) EXPECT_EQ(test::modeOf(path + companion), 0600u) << companion;
        sqlite3_close(db);
    }
}

INSTANTIATE_TEST_SUITE_P(Umasks, IndexFilesUnderUmask, testing::Values(022, 0));

// An index an earlier version left readable by everyone, in Quarn's data
// folder and in a folder chosen with QUARN_DB: the index's files are
// tightened when it is opened, the folder only where it is Quarn's own, and
// the user's files beside it are left alone.
TEST(IndexFiles, AnEarlierIndexIsTightenedAtItsNextOpening) {
    test::TempDir dir;
    test::ScopedEnvironment environment("XDG_DATA_HOME", (dir.path() / "data").string());
    const struct {
        const char* name;
        fs::path database;
        unsigned folderAfter;
    } rows[] = {{"data folder", dir.path() / "data" / "Quarn" / "m0.sqlite", 0700},
                {"chosen folder", dir.path() / "chosen" / "notes.db", 0755}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string database = row.database.string();
        { IndexStore created(database); }
        const struct {
            std::string suffix;
            unsigned after;
        } files[] = {{"", 0600},         {"-wal", 0600},         {"-shm", 0600},
                     {"-journal", 0600}, {".vectors-61", 0600}, {".impact-fts_chunks", 0600},
                     {".damaged", 0600}, {".damaged-wal", 0600}, {".txt", 0644}, {"2", 0644}};
        for (const auto& file : files) {
            if (!fs::exists(database + file.suffix)) std::ofstream(database + file.suffix).flush();
            test::setMode(database + file.suffix, 0644);
        }
        test::setMode(row.database.parent_path(), 0755);
        IndexStore opened(database);
        EXPECT_EQ(test::modeOf(row.database.parent_path()), row.folderAfter);
        for (const auto& file : files) EXPECT_EQ(test::modeOf(database + file.suffix), file.after) << file.suffix;
    }
}

// A file beside the database is young, and left as it is, for 30 s after it
// was written; one dated ahead of the clock is not young (it once stayed
// young until the clock caught up, so a stale snapshot was never replaced).
TEST(IndexFiles, AFileIsTooYoungToRewriteOnlyJustAfterItWasWritten) {
    test::TempDir dir;
    const struct {
        const char* name;
        void (*date)(const fs::path&);  // none: the file is absent
        bool young;
    } rows[] = {
        {"absent", nullptr, false},
        {"written now", test::makeYoung, true},
        {"a minute old", test::makeOld, false},
        {"dated ahead of the clock", test::makeAheadOfTheClock, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = dir.path() / (std::string(row.name) + ".vectors-61");
        if (row.date) {
            std::ofstream(file).flush();
            row.date(file);
        }
        EXPECT_EQ(IndexFiles::isTooYoungToRewrite(file.string()), row.young);
    }
}

// A writer killed while it wrote a side file left its temporary beside the
// database for good, up to a vector snapshot's size. An opening removes those
// over an hour old, and nothing else: not a live writer's, not the side files
// themselves, not the user's files that look alike.
TEST(IndexFiles, AnOpeningRemovesTheTemporariesOfKilledWriters) {
    test::TempDir dir;
    const std::string database = (dir.path() / "index.sqlite").string();
    { IndexStore created(database); }
    const auto hoursAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);
    const struct {
        const char* suffix;
        bool old;
        bool kept;
    } files[] = {
        {".vectors-61.Ab12Cd", true, false},
        {".impact-fts_chunks.xY34zW", true, false},
        {".vectors-61.Qq11Rr", false, true},  // its writer may still be at work
        {".vectors-61", true, true},
        {".impact-fts_chunks", true, true},
        {".damaged.Ab12Cd", true, true},
        {".vectors-61.notes", true, true},
        {".vectors-61.backup.Ab12Cd", true, true},
        {".txt.Ab12Cd", true, true},
        // The roots copy's, and the fresh databases of repairs.
        {".roots.Ab12Cd", true, false},
        {".roots.Qq11Rr", false, true},
        {".roots", true, true},
        {".fresh-Ab12Cd", true, false},
        {".fresh-Ab12Cd-wal", true, false},
        {".fresh-Ab12Cd.roots", true, false},
        {".fresh-Qq11Rr", false, true},
        {".fresh-notes", true, true},
        {".fresh-Ab12Cd.txt", true, true},
    };
    for (const auto& file : files) {
        std::ofstream(database + file.suffix) << "bytes";
        if (file.old) fs::last_write_time(database + file.suffix, hoursAgo);
    }
    IndexStore opened(database);
    for (const auto& file : files) EXPECT_EQ(fs::exists(database + file.suffix), file.kept) << file.suffix;
}

// Closing a descriptor of the database would drop every lock the process
// holds on it, and another process would then take the database as unused
// and delete the write-ahead log under the connections. Opening more stores,
// on an existing database and on one they create, leaves the lock in place.
TEST(IndexFiles, OpeningMoreStoresKeepsTheLockOfTheProcesssConnections) {
    test::TempDir dir;
    for (const char* name : {"existing.db", "created.db"}) {
        SCOPED_TRACE(name);
        const std::string database = (dir.path() / name).string();
        if (std::string_view(name) == "existing.db") IndexStore made(database);
        IndexStore held(database);
        ASSERT_TRUE(test::holdsPosixLock(::getpid(), database));
        for (int i = 0; i < 3; ++i) {
            IndexStore another(database);
            another.addRoot("/r" + std::to_string(i));
        }
        EXPECT_TRUE(test::holdsPosixLock(::getpid(), database));
        EXPECT_EQ(held.roots().size(), 3u);
        EXPECT_EQ(test::modeOf(database), 0600u);
    }
    // The fresh file that gave a new database its name is gone.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

// Root could change any file's mode, so ownership is checked: another user's
// database is opened as it is, and standard error says so once.
TEST(IndexFiles, AnotherUsersDatabaseIsUsedAsItIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    test::TempDir dir;
    const std::string database = (dir.path() / "theirs.db").string();
    { IndexStore created(database); }
    test::setMode(database, 0644);
    ASSERT_EQ(::chown(database.c_str(), 65534, 65534), 0);
    testing::internal::CaptureStderr();
    { IndexStore first(database); }
    { IndexStore second(database); }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quarn: " + database + " belongs to another user; it is used as it is (mode 0644)\n");
    EXPECT_EQ(test::modeOf(database), 0644u);
}

}  // namespace
}  // namespace quarn
