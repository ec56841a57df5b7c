// The index on a full disk: it still opens and reads, whichever way its last
// connection left it, every write fails with Cause::DiskFull, and once there
// is room again it is written as before.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "IndexFixtures.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "support/SmallDisk.hpp"

namespace quarn {
namespace {

using test::count;
using test::sampleFile;

constexpr std::int64_t kDiskBytes = 4 << 20;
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

struct FullDiskRow {
    const char* name;
    // Leaves the store's files as the row says, with the disk full.
    std::function<std::unique_ptr<IndexStore>(const std::string& path, test::SmallDisk& disk)> fillUp;
};

void PrintTo(const FullDiskRow& row, std::ostream* out) { *out << row.name; }

class IndexStoreOnAFullDisk : public ::testing::TestWithParam<FullDiskRow> {};

TEST_P(IndexStoreOnAFullDisk, OpensReadsRefusesWritesAsFullAndWritesAgainOnceThereIsRoom) {
    test::SmallDisk disk(kDiskBytes);
    if (!disk.mounted()) GTEST_SKIP() << disk.refusal();
    const std::string path = (disk.path() / "m0.sqlite").string();
    std::unique_ptr<IndexStore> kept = GetParam().fillUp(path, disk);
    ASSERT_EQ(disk.available(), 0);

    std::optional<IndexStore> store;
    ASSERT_NO_THROW(store.emplace(path));
    EXPECT_EQ(count(store->db(), "SELECT COUNT(*) FROM files;"), kFiles);
    EXPECT_TRUE(store->existingHash(filePath(kFiles - 1)).has_value());
    EXPECT_TRUE(failsForFullDisk([&] { writeFiles(*store, kFiles, 2 * kFiles); }));
    EXPECT_TRUE(failsForFullDisk([&] { store->addRoot("/home/u/Pictures"); }));

    store.reset();
    kept.reset();
    disk.makeRoom();
    IndexStore again(path);
    writeFiles(again, kFiles, 2 * kFiles);
    again.addRoot("/home/u/Pictures");
    EXPECT_EQ(count(again.db(), "SELECT COUNT(*) FROM files;"), 2 * kFiles);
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
                    }}),
    [](const ::testing::TestParamInfo<FullDiskRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarn
