// The repair of a damaged index. Symptom before: an index cut to half its
// length, or with 64 KiB of garbage over its middle, opened (or failed to) and
// then failed every search and every write with "database disk image is
// malformed", also after a restart, and nothing ever rebuilt it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "IndexFixtures.hpp"
#include "Platform/Crypto/SHA256.hpp"
#include "QuarnKit/Index/IndexGate.hpp"
#include "QuarnKit/Index/IndexRepair.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "support/DamagedIndex.hpp"
#include "support/Eventually.hpp"
#include "support/SmallDisk.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::Damage;

const std::vector<std::string> kRepairRoots{"/home/user/Documents", "/home/user/Notes\nwith a line feed"};

// The cause of the first failure met opening the store at `path` and reading
// all it holds; none when everything reads.
std::optional<SQLiteError::Cause> failureReadingAll(const std::string& path) {
    try {
        IndexStore store(path);
        static_cast<void>(store.allFileRefs());
        static_cast<void>(store.loadVectorMatrix("Latn"));
        static_cast<void>(test::count(store.db(), "SELECT COUNT(*) FROM fts_chunks WHERE fts_chunks MATCH 'harbour';"));
        static_cast<void>(test::count(store.db(), "SELECT COUNT(*) FROM chunks WHERE text LIKE '%keeper%';"));
    } catch (const SQLiteError& error) {
        return error.cause();
    }
    return std::nullopt;
}

std::vector<std::string> recordedRoots(IndexStore& store) {
    std::vector<std::string> paths;
    for (const IndexStore::RootEntry& root : store.roots()) paths.push_back(root.path);
    return paths;
}

TEST(IndexRepair, ADamagedIndexIsConfirmedSetAsideAndMadeAnewWithItsRoots) {
    struct Row {
        const char* name;
        Damage damage;
        bool copyKept;  // the copy of the roots beside the database is there
    };
    const Row rows[] = {
        // The roots no longer read from the file: the copy keeps them.
        {"truncated to half", Damage::truncatedToHalf, true},
        // The roots still read from the file, with or without the copy.
        {"garbage in the middle", Damage::garbageInTheMiddle, true},
        {"garbage in the middle, no copy", Damage::garbageInTheMiddle, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        const std::string path = (dir.path() / "m0.sqlite").string();
        test::makeDamagedIndex(path, kRepairRoots, row.damage);
        EXPECT_EQ(IndexRepair::keptRoots(path), kRepairRoots);
        if (!row.copyKept) fs::remove(path + ".roots");
        const auto damagedSize = fs::file_size(path);

        EXPECT_EQ(failureReadingAll(path), SQLiteError::Cause::Corrupt);
        const std::optional<IndexRepair::Repair> repair = IndexRepair::repairIfDamaged(path);

        ASSERT_TRUE(repair);
        EXPECT_EQ(repair->roots, kRepairRoots);
        EXPECT_FALSE(repair->damage.empty());
        EXPECT_EQ(repair->keptAs, path + ".damaged");
        EXPECT_EQ(fs::file_size(path + ".damaged"), damagedSize);
        EXPECT_EQ(failureReadingAll(path), std::nullopt);
        IndexStore fresh(path);
        EXPECT_EQ(recordedRoots(fresh), kRepairRoots);
        EXPECT_EQ(test::count(fresh.db(), "SELECT COUNT(*) FROM files;"), 0);
        EXPECT_EQ(IndexRepair::keptRoots(path), kRepairRoots);
        // Sound now: a second repair finds nothing to do.
        EXPECT_FALSE(IndexRepair::repairIfDamaged(path));
    }
}

std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// Every file in `folder` with the digest of its content; only the size of a
// "-shm", whose readers' marks change as connections read.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with("-shm")) {
            files[name] = std::to_string(entry.file_size());
            continue;
        }
        SHA256 digest;
        digest.update(contentOf(entry.path()));
        files[name] = digest.hexDigest();
    }
    return files;
}

// The copy of the roots is believed only when it reads as written: random
// bytes once counted as a root, and the index was rebuilt from nothing.
TEST(IndexRepair, ACopyOfTheRootsThatFailsItsCheckCountsAsAbsent) {
    test::TempDir dir;
    const std::string path = (dir.path() / "m0.sqlite").string();
    const fs::path copy = path + ".roots";
    const std::vector<std::string> roots{"/home/user/Documents", "/home/user/Notes\nwith a line feed"};
    IndexRepair::keepRoots(path, roots);
    const std::string good = contentOf(copy);
    std::mt19937 random(300);
    std::string noise(300, '\0');
    for (char& byte : noise) byte = static_cast<char>(random());
    const auto flipped = [&](std::size_t at) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x04);
        return bytes;
    };
    const struct {
        const char* name;
        std::function<void()> make;
        std::vector<std::string> roots;
    } rows[] = {
        {"as written", [&] { write(copy, good); }, roots},
        {"300 random bytes", [&] { write(copy, noise); }, {}},
        {"a bit flipped in a root", [&] { write(copy, flipped(good.size() - 4)); }, {}},
        {"a bit flipped in the checksum", [&] { write(copy, flipped(good.find(' ', 12) + 3)); }, {}},
        {"cut after its first root", [&] { write(copy, good.substr(0, good.find('\0') + 1)); }, {}},
        {"cut inside its header", [&] { write(copy, good.substr(0, 20)); }, {}},
        {"empty", [&] { write(copy, ""); }, {}},
        {"a relative root", [&] { IndexRepair::keepRoots(path, {"/home/user", "Documents"}); }, {}},
        {"a root that is not UTF-8", [&] { IndexRepair::keepRoots(path, {"/home/user/caf\xe9"}); }, {}},
        // As earlier versions wrote it, without the header.
        {"headerless", [&] { write(copy, std::string("/a\0/b c\0", 8)); }, {"/a", "/b c"}},
        {"headerless, a relative root", [&] { write(copy, std::string("/a\0b\0", 5)); }, {}},
        {"headerless, cut inside a root", [&] { write(copy, std::string("/a\0/b", 5)); }, {}},
        {"headerless, random", [&] { write(copy, noise); }, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.make();
        EXPECT_EQ(IndexRepair::keptRoots(path), row.roots);
    }

    // A database cut short rebuilt beside a random copy: no made-up folder.
    test::makeDamagedIndex(path, kRepairRoots, Damage::truncatedToHalf);
    write(copy, noise);
    const std::optional<IndexRepair::Repair> repair = IndexRepair::repairIfDamaged(path);
    ASSERT_TRUE(repair);
    EXPECT_EQ(repair->roots, std::vector<std::string>{});
    IndexStore fresh(path);
    EXPECT_EQ(recordedRoots(fresh), std::vector<std::string>{});
}

// A full disk once stopped the repair halfway: the damaged set renamed, an
// empty database in its place that later passed for sound, the folders lost.
// Now nothing changes until the fresh database is whole, and once there is
// room the same repair goes through. A second connection stays on the index
// all the while, as the search service's does.
TEST(IndexRepair, OnAFullDiskNothingIsRenamedAndWithRoomTheRepairCompletes) {
    const struct {
        const char* name;
        Damage damage;
        bool cutUnderTheConnection;  // then cut to half, with the connection open
    } rows[] = {
        {"garbage in the middle", Damage::garbageInTheMiddle, false},
        {"cut to half", Damage::garbageOutOfSight, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::SmallDisk disk(24 << 20);
        if (!disk.mounted()) GTEST_SKIP() << disk.refusal();
        const std::string path = (disk.path() / "m0.sqlite").string();
        test::makeDamagedIndex(path, kRepairRoots, row.damage);
        SQLiteDB held(path);
        if (row.cutUnderTheConnection) fs::resize_file(path, fs::file_size(path) / 2);
        const auto damagedSize = fs::file_size(path);
        disk.fill();
        ASSERT_EQ(disk.available(), 0);
        const std::map<std::string, std::string> before = filesIn(disk.path());

        try {
            static_cast<void>(IndexRepair::repairIfDamaged(path));
            ADD_FAILURE() << "a repair on a full disk went through";
        } catch (const IndexRepair::RepairError& error) {
            EXPECT_EQ(error.cause(), SQLiteError::Cause::DiskFull) << error.what();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "not a RepairError: " << error.what();
        }
        EXPECT_EQ(filesIn(disk.path()), before);

        disk.makeRoom();
        const std::optional<IndexRepair::Repair> repair = IndexRepair::repairIfDamaged(path);
        ASSERT_TRUE(repair);
        EXPECT_EQ(repair->roots, kRepairRoots);
        EXPECT_EQ(fs::file_size(path + ".damaged"), damagedSize);
        IndexStore fresh(path);
        EXPECT_EQ(recordedRoots(fresh), kRepairRoots);
        EXPECT_EQ(IndexRepair::keptRoots(path), kRepairRoots);
        for (const auto& entry : fs::directory_iterator(disk.path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with("m0.sqlite.fresh")) << entry.path();
    }
}

// A run started while the index is being replaced waits at the gate, and
// then opens the fresh database, not the copy being set aside; the repair in
// turn waits for an opening under way.
TEST(IndexRepair, AnOpeningWaitsForARepairThatWaitsForTheOpeningUnderWay) {
    test::TempDir dir;
    const std::string path = (dir.path() / "m0.sqlite").string();
    test::makeDamagedIndex(path, kRepairRoots, Damage::garbageInTheMiddle);
    std::optional<IndexGate::Opening> underWay(std::in_place, path);
    std::optional<IndexRepair::Repair> repair;
    std::thread repairing([&] { repair = IndexRepair::repairIfDamaged(path); });
    ASSERT_TRUE(test::eventually([&] { return IndexGate::waitingAt(path) == 1; }));
    std::int64_t filesSeen = -1;
    std::vector<std::string> rootsSeen;
    std::thread run([&] {
        IndexStore store(path);
        filesSeen = test::count(store.db(), "SELECT COUNT(*) FROM files;");
        rootsSeen = recordedRoots(store);
    });
    ASSERT_TRUE(test::eventually([&] { return IndexGate::waitingAt(path) == 2; }));
    EXPECT_FALSE(fs::exists(path + ".damaged"));

    underWay.reset();
    repairing.join();
    run.join();
    ASSERT_TRUE(repair);
    EXPECT_EQ(filesSeen, 0);
    EXPECT_EQ(rootsSeen, kRepairRoots);
}

// A child process that runs `work` (its exit status is the child's) and, at
// a point of its choosing, hands over to this process until told to go on.
class HandingOver {
public:
    explicit HandingOver(const std::function<int(HandingOver&)>& work) {
        if (::pipe(ready_) != 0 || ::pipe(go_) != 0) return;
        child_ = ::fork();
        if (child_ != 0) return;
        int status = 2;
        try {
            status = work(*this);
        } catch (...) {
        }
        _exit(status);
    }
    ~HandingOver() {
        for (int end : {ready_[0], ready_[1], go_[0], go_[1]})
            if (end >= 0) ::close(end);
    }
    HandingOver(const HandingOver&) = delete;
    HandingOver& operator=(const HandingOver&) = delete;

    // In the child: tells this process it may act, and waits until it has.
    bool handOver() {
        char byte = 1;
        return ::write(ready_[1], &byte, 1) == 1 && ::read(go_[0], &byte, 1) == 1;
    }
    // In this process: waits for the child's hand-over.
    bool awaitHandOver() {
        char byte = 0;
        return child_ > 0 && ::read(ready_[0], &byte, 1) == 1;
    }
    // In this process: lets the child go on, and waits for its exit status
    // (-1 when a signal ended it).
    int letGoAndWait() {
        char byte = 1;
        int status = -1;
        if (::write(go_[1], &byte, 1) != 1 || ::waitpid(child_, &status, 0) != child_) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    int ready_[2] = {-1, -1};
    int go_[2] = {-1, -1};
    pid_t child_ = -1;
};

// How a writer's transaction in another process ended.
enum class Written { committed = 0, refusedAsMoved = 4, failedOtherwise = 5 };

// A writer in another process that opened the index before its file was set
// aside (or replaced, as a repair does) wrote into the old file and said it
// had: a run printed "indexed 10279" into a copy nobody would read. Its next
// transaction now fails, whether the file moved before the transaction began
// or during it, and nothing of it is kept.
TEST(IndexRepair, AWriterInAnotherProcessWhoseDatabaseWasMovedAsideDoesNotReportSuccess) {
    const struct {
        const char* name;
        bool insideTheTransaction;  // the file moves while the transaction is open
        bool replaced;              // a fresh database takes its name
    } rows[] = {
        {"set aside before the transaction", false, false},
        {"replaced before the transaction", false, true},
        {"set aside during the transaction", true, false},
        {"replaced during the transaction", true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        const std::string path = (dir.path() / "m0.sqlite").string();
        { IndexStore made(path); }
        HandingOver writer([&](HandingOver& child) {
            try {
                IndexStore store(path);
                if (!row.insideTheTransaction && !child.handOver()) return int(Written::failedOtherwise);
                store.db().transaction([&] {
                    static_cast<void>(store.upsertFile(test::sampleFile("/home/user/a.txt")));
                    if (row.insideTheTransaction && !child.handOver()) _exit(int(Written::failedOtherwise));
                });
                return int(Written::committed);
            } catch (const SQLiteError& error) {
                return int(error.cause() == SQLiteError::Cause::Moved ? Written::refusedAsMoved
                                                                      : Written::failedOtherwise);
            }
        });
        ASSERT_TRUE(writer.awaitHandOver());
        for (const char* suffix : {"-wal", "-shm", ""}) fs::rename(path + suffix, path + ".damaged" + suffix);
        if (row.replaced) {
            { IndexStore fresh(path + ".new"); }
            fs::rename(path + ".new", path);
        }
        EXPECT_EQ(writer.letGoAndWait(), int(Written::refusedAsMoved));

        IndexStore aside(path + ".damaged");
        EXPECT_EQ(test::count(aside.db(), "SELECT COUNT(*) FROM files;"), 0);
    }
}

TEST(IndexRepair, ASoundOrMissingIndexIsLeftAsItIs) {
    test::TempDir dir;
    const std::string path = (dir.path() / "m0.sqlite").string();
    EXPECT_FALSE(IndexRepair::repairIfDamaged(path));
    EXPECT_FALSE(fs::exists(path));
    {
        IndexStore store(path);
        store.addRoot("/home/user/Documents");
        store.upsertFile(test::sampleFile("/home/user/Documents/a.txt"));
    }
    EXPECT_FALSE(IndexRepair::repairIfDamaged(path));
    EXPECT_FALSE(fs::exists(path + ".damaged"));
    IndexStore store(path);
    EXPECT_EQ(test::count(store.db(), "SELECT COUNT(*) FROM files;"), 1);
}

TEST(IndexRepair, TheCopyOfTheRootsFollowsTheirChanges) {
    test::TempDir dir;
    const std::string path = (dir.path() / "m0.sqlite").string();
    IndexStore store(path);
    EXPECT_EQ(IndexRepair::keptRoots(path), std::vector<std::string>{});
    store.addRoot("/b");
    store.addRoot("/a");
    EXPECT_EQ(IndexRepair::keptRoots(path), (std::vector<std::string>{"/a", "/b"}));
    store.removeRoot("/b");
    EXPECT_EQ(IndexRepair::keptRoots(path), std::vector<std::string>{"/a"});
}

// The copy of the roots and a damaged index set aside lie beside the database,
// often inside a watched folder: they are the index's own files, never the
// user's (a watched index once counted its roots copy as one more file).
TEST(IndexRepair, KnowsItsOwnFiles) {
    const struct {
        const char* path;
        bool own;
    } rows[] = {
        {"/d/m0.sqlite.roots", true},
        {"/d/m0.sqlite.roots.Ab12Cd", true},
        {"/d/m0.sqlite.damaged", true},
        {"/d/m0.sqlite.damaged-wal", true},
        {"/d/m0.sqlite.fresh-Ab12Cd", true},
        {"/d/m0.sqlite.fresh-Ab12Cd-wal", true},
        {"/d/m0.sqlite", false},
        {"/d/m0.sqlite-wal", false},
        {"/d/other.sqlite.roots", false},
        {"/d/notes.roots", false},
    };
    for (const auto& row : rows) EXPECT_EQ(IndexRepair::isFileOf("/d/m0.sqlite", row.path), row.own) << row.path;
}

// Another process that holds a connection on the damaged file while it is set
// aside goes on with the damaged copy, and closing it later takes nothing of
// the fresh database's (its log is deleted by name only when the file it
// belongs to is still at that name).
TEST(IndexRepair, AProcessHoldingTheDamagedFileKeepsItsCopyAndSparesTheFreshOne) {
    test::TempDir dir;
    const std::string path = (dir.path() / "m0.sqlite").string();
    test::makeDamagedIndex(path, kRepairRoots, Damage::garbageInTheMiddle);
    HandingOver holder([&](HandingOver& child) {
        SQLiteDB held(path);
        if (!child.handOver()) return 1;
        // Still the damaged copy's roots, and a write lands there.
        held.run("INSERT INTO roots (path, added_at) VALUES ('/written/by/the/holder', 0);");
        return test::count(held, "SELECT COUNT(*) FROM roots;") == 3 ? 0 : 3;
    });
    ASSERT_TRUE(holder.awaitHandOver());

    ASSERT_TRUE(IndexRepair::repairIfDamaged(path));
    IndexStore fresh(path);
    fresh.addRoot("/added/after/the/repair");  // in the fresh log, not yet in the file
    EXPECT_EQ(holder.letGoAndWait(), 0);

    IndexStore reader(path);
    std::vector<std::string> expected = kRepairRoots;
    expected.insert(expected.begin(), "/added/after/the/repair");
    EXPECT_EQ(recordedRoots(reader), expected);
    EXPECT_EQ(reader.db().query("PRAGMA quick_check;", {}, [](const Statement& r) { return r.text(0); }),
              std::vector<std::string>{"ok"});
}

// Damage inside the full-text index. Symptom before: with noise inside the
// leaves of fts_chunks, or their headers overwritten, keyword search lost
// rows or failed with "database disk image is malformed", and the repair
// found the index sound, since PRAGMA quick_check does not look inside
// FTS5's own encoding.

// An index whose trigram table (the one of spaceless scripts) holds rows.
void makeTrigramIndex(const std::string& path) {
    IndexStore store(path);
    for (const std::string& root : kRepairRoots) store.addRoot(root);
    store.db().transaction([&] {
        for (int i = 0; i < 300; ++i) {
            const auto id = store.upsertFile(test::sampleFile("/nowhere/memo-" + std::to_string(i) + ".txt"));
            store.insertChunk(id, 0, "body", "港の灯台守についてのメモ第" + std::to_string(i) + "号", "Jpan");
        }
    });
}

std::vector<std::string> quickCheck(const std::string& path) {
    SQLiteDB db(path);
    return db.query("PRAGMA quick_check;", {}, [](const Statement& row) { return row.text(0); });
}

TEST(IndexRepairFullText, DamageThatOnlyFTS5SeesIsConfirmedAndSetAside) {
    struct Row {
        const char* name;
        const char* table;
        std::function<void(const std::string&)> make;
    };
    const Row rows[] = {
        {"noise inside the leaves", "fts_chunks",
         [](const std::string& path) { test::makeDamagedIndex(path, kRepairRoots, Damage::noiseInFullTextLeaves); }},
        {"leaf headers", "fts_chunks",
         [](const std::string& path) { test::makeDamagedIndex(path, kRepairRoots, Damage::fullTextLeafHeaders); }},
        {"noise inside the trigram leaves", "fts_chunks_tri",
         [](const std::string& path) {
             makeTrigramIndex(path);
             ASSERT_GT(test::damageFullTextLeaves(path, "fts_chunks_tri", test::LeafDamage::noise), 0);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        const std::string path = (dir.path() / "m0.sqlite").string();
        row.make(path);
        ASSERT_EQ(quickCheck(path), std::vector<std::string>{"ok"});

        const std::optional<IndexRepair::Repair> repair = IndexRepair::repairIfDamaged(path);

        ASSERT_TRUE(repair);
        EXPECT_NE(repair->damage.find(row.table), std::string::npos) << repair->damage;
        EXPECT_EQ(repair->roots, kRepairRoots);
        EXPECT_TRUE(fs::exists(path + ".damaged"));
        IndexStore fresh(path);
        EXPECT_EQ(recordedRoots(fresh), kRepairRoots);
        EXPECT_FALSE(IndexRepair::repairIfDamaged(path));
    }
}

// FTS5's check reads every row again through the tokenizers the index
// uses: a sound index of words in many scripts passes it, and is left as it
// is.
TEST(IndexRepairFullText, ASoundIndexOfManyScriptsPassesTheCheck) {
    test::TempDir dir;
    const std::string path = (dir.path() / "m0.sqlite").string();
    makeTrigramIndex(path);
    {
        IndexStore store(path);
        const std::pair<const char*, const char*> texts[] = {
            {"Café déjà vu, naïve Ærøskøbing", "Latn"}, {"Привет, мир: отчёт за квартал", "Cyrl"},
            {"東京タワーの夜景 2024", "Jpan"},           {"한국어 문서와 메모", "Kore"},
            {"emoji 🚀 and digits 12345", "Latn"},      {"", "Latn"},
        };
        for (const auto& [text, script] : texts)
            store.insertChunk(store.upsertFile(test::sampleFile(std::string("/nowhere/") + script + text)), 0, "body",
                              text, script);
    }
    EXPECT_FALSE(IndexRepair::repairIfDamaged(path));
    EXPECT_FALSE(fs::exists(path + ".damaged"));
}

// FTS5's check takes the write lock: while another connection holds it past
// the busy timeout the check cannot run, which says neither "sound" nor
// "damaged", and nothing is set aside.
TEST(IndexRepairFullText, ACheckThatCannotRunTellsNothing) {
    test::TempDir dir;
    const std::string path = (dir.path() / "m0.sqlite").string();
    test::makeDamagedIndex(path, kRepairRoots, Damage::noiseInFullTextLeaves);
    SQLiteDB holder(path);
    holder.exec("BEGIN IMMEDIATE;");
    try {
        static_cast<void>(IndexRepair::repairIfDamaged(path));
        ADD_FAILURE() << "the check told something";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.cause(), SQLiteError::Cause::Busy) << error.what();
    }
    EXPECT_FALSE(fs::exists(path + ".damaged"));
    holder.exec("ROLLBACK;");
}
}  // namespace
}  // namespace quarn
