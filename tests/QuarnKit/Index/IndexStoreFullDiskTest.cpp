// The index on a full disk: it still opens and reads, whichever way its last
// connection left it and whatever its write-ahead log holds, every write fails
// with Cause::DiskFull, and once there is room again it is written as before,
// also by another process under the connection opened while full.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "IndexFixtures.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "support/SmallDisk.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

using test::count;
using test::sampleFile;

// Room for a log of more frames than one region of its shared-memory index
// maps (4,096 pages), so that reading the log anew needs more than one, and
// for a filler as large, whose room comes back.
constexpr std::int64_t kDiskBytes = 48 << 20;
constexpr int kFiles = 200;

std::string filePath(int i) { return "/home/u/Documents/note-" + std::to_string(i) + ".txt"; }

void writeFiles(IndexStore& store, int from, int to) {
    store.db().transaction([&] {
        for (int i = from; i < to; ++i) (void)store.upsertFile(sampleFile(filePath(i)));
    });
}

// Whether `write` fails for a full disk.
bool failsForFullDisk(const std::function<void()>& write) {
    try {
        write();
    } catch (const SQLiteError& error) {
        return error.cause() == SQLiteError::Cause::DiskFull;
    }
    return false;
}

// Runs `sql` on the database at `path` in a process of its own, SQLite's
// shell (a forked copy of this process would share this one's SQLite state
// of the file); whether it succeeded.
bool runInAnotherProcess(const std::string& path, const std::string& sql) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::execlp("sqlite3", "sqlite3", "-bail", "-cmd", ".timeout 60000", path.c_str(), sql.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A connection of this process that another thread is opening read-write
// while the disk is full: its reading of the log has attached the log's
// shared-memory index, read-write, and failed to grow it.
std::shared_ptr<sqlite3> openingReadWrite(const std::string& path) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    std::shared_ptr<sqlite3> db(raw, sqlite3_close_v2);
    EXPECT_NE(sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr), SQLITE_OK);
    return db;
}

struct FullDiskRow {
    const char* name;
    // Leaves the store's files as the row says, with the disk full; returns
    // what stays open meanwhile.
    std::function<std::shared_ptr<void>(const std::string& path, test::SmallDisk& disk)> fillUp;
};

void PrintTo(const FullDiskRow& row, std::ostream* out) { *out << row.name; }

class IndexStoreOnAFullDisk : public ::testing::TestWithParam<FullDiskRow> {};

TEST_P(IndexStoreOnAFullDisk, OpensReadsRefusesWritesAsFullAndFollowsAWriterOnceThereIsRoom) {
    test::SmallDisk disk(kDiskBytes);
    if (!disk.mounted()) GTEST_SKIP() << disk.refusal();
    const std::string path = (disk.path() / "m0.sqlite").string();
    std::shared_ptr<void> kept = GetParam().fillUp(path, disk);
    ASSERT_EQ(disk.available(), 0);

    std::optional<IndexStore> store;
    ASSERT_NO_THROW(store.emplace(path));
    EXPECT_EQ(count(store->db(), "SELECT COUNT(*) FROM files;"), kFiles);
    EXPECT_TRUE(store->existingHash(filePath(kFiles - 1)).has_value());
    // (A write of one row may still fit in the log's unused end.)
    EXPECT_TRUE(failsForFullDisk([&] { writeFiles(*store, kFiles, 2 * kFiles); }));

    // Room again: another process writes and moves its log into the database
    // file, under the connection opened while full, which reads what is
    // there now (a connection that read the file without locks counted the
    // old rows, or found it malformed).
    disk.makeRoom();
    ASSERT_TRUE(runInAnotherProcess(
        path, "INSERT INTO files (path, name, uttype, size, modified_at, quick_hash, indexed_at) "
              "SELECT '/home/u/Documents/note-' || value || '.txt', 'note', 'public.plain-text', 1, 0, 'h', 0 "
              "FROM generate_series(" + std::to_string(kFiles) + ", " + std::to_string(2 * kFiles - 1) + "); "
              "PRAGMA wal_checkpoint(TRUNCATE);"));
    EXPECT_EQ(count(store->db(), "SELECT COUNT(*) FROM files;"), 2 * kFiles);
    EXPECT_EQ(store->db().query("PRAGMA quick_check;", {}, [](const Statement& row) { return row.text(0); }),
              std::vector<std::string>{"ok"});

    store.reset();
    kept.reset();
    IndexStore again(path);
    writeFiles(again, 2 * kFiles, 3 * kFiles);
    again.addRoot("/home/u/Pictures");
    EXPECT_EQ(count(again.db(), "SELECT COUNT(*) FROM files;"), 3 * kFiles);
}

INSTANTIATE_TEST_SUITE_P(
    LastConnection, IndexStoreOnAFullDisk,
    ::testing::Values(
        // Closed cleanly before the disk filled: log and shared-memory index
        // gone, and no room for new ones, so it is read frozen.
        FullDiskRow{"ClosedBeforeTheDiskFilled",
                    [](const std::string& path, test::SmallDisk& disk) {
                        {
                            IndexStore store(path);
                            writeFiles(store, 0, kFiles);
                        }
                        disk.fill();
                        return std::unique_ptr<IndexStore>();
                    }},
        // As above, an index made before the file list had an index of its
        // own: reading it frozen, the store goes on without one.
        FullDiskRow{"AnEarlierIndexClosedBeforeTheDiskFilled",
                    [](const std::string& path, test::SmallDisk& disk) {
                        {
                            IndexStore store(path);
                            writeFiles(store, 0, kFiles);
                            store.db().exec("DROP INDEX files_refs;");
                        }
                        disk.fill();
                        return std::unique_ptr<IndexStore>();
                    }},
        // Another connection stays open through it all.
        FullDiskRow{"AnotherConnectionOpen",
                    [](const std::string& path, test::SmallDisk& disk) {
                        auto store = std::make_unique<IndexStore>(path);
                        writeFiles(*store, 0, kFiles);
                        disk.fill();
                        return store;
                    }},
        // The log itself filled the disk, and its last connection closed
        // while full: opening failed with "disk I/O error" while the log
        // held anything.
        FullDiskRow{"TheLogFilledTheDisk",
                    [](const std::string& path, test::SmallDisk& disk) {
                        disk.fill(kDiskBytes / 2);  // the room that comes back
                        {
                            IndexStore store(path);
                            writeFiles(store, 0, kFiles);
                            EXPECT_TRUE(test::SmallDisk::fillWithLog(store.db()));
                        }
                        disk.fill();  // whatever closing gave back
                        return std::unique_ptr<IndexStore>();
                    }},
        // Closed while full: the last checkpoint found no room, so the log
        // keeps the rows and the next opener reads them through it.
        FullDiskRow{"ClosedWhileFull",
                    [](const std::string& path, test::SmallDisk& disk) {
                        {
                            IndexStore store(path);
                            writeFiles(store, 0, kFiles);
                            disk.fill();
                        }
                        return std::unique_ptr<IndexStore>();
                    }},
        // The process that wrote the log stopped before closing, so the log
        // has no shared-memory index, and no room for one; another thread of
        // this process is opening the index read-write meanwhile. Reading
        // failed with "disk I/O error" for every connection of the process.
        FullDiskRow{"TheWriterStoppedAndAnotherOpenerOfThisProcessFails",
                    [](const std::string& path, test::SmallDisk& disk) {
                        test::TempDir elsewhere;
                        const std::string written = (elsewhere.path() / "m0.sqlite").string();
                        IndexStore store(written);
                        writeFiles(store, 0, kFiles);
                        for (const char* suffix : {"", "-wal"})
                            std::filesystem::copy_file(written + suffix, path + suffix);
                        disk.fill();
                        return std::shared_ptr<void>(openingReadWrite(path));
                    }}),
    [](const ::testing::TestParamInfo<FullDiskRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarn
