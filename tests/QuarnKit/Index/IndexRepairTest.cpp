// The repair of a damaged index. Symptom before: an index cut to half its
// length, or with 64 KiB of garbage over its middle, opened (or failed to) and
// then failed every search and every write with "database disk image is
// malformed", also after a restart, and nothing ever rebuilt it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "IndexFixtures.hpp"
#include "QuarnKit/Index/IndexRepair.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "support/DamagedIndex.hpp"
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
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 1;
        try {
            SQLiteDB held(path);
            char byte = 1;
            if (::write(ready[1], &byte, 1) == 1 && ::read(go[0], &byte, 1) == 1) {
                // Still the damaged copy's roots, and a write lands there.
                held.run("INSERT INTO roots (path, added_at) VALUES ('/written/by/the/holder', 0);");
                status = test::count(held, "SELECT COUNT(*) FROM roots;") == 3 ? 0 : 3;
            }
        } catch (...) {
            status = 2;
        }
        _exit(status);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    ASSERT_TRUE(IndexRepair::repairIfDamaged(path));
    IndexStore fresh(path);
    fresh.addRoot("/added/after/the/repair");  // in the fresh log, not yet in the file
    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    for (int end : {ready[0], ready[1], go[0], go[1]}) ::close(end);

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
