/*
 * Makes index databases and then damages them in a chosen, repeatable way. makeDamagedIndex()
 * fills a store, closes it and passes the path to damageIndex(), which picks the kind of damage.
 * Some kinds write over the raw file, so no connection may be open then; the full-text kinds go
 * through SQL instead and leave the database's own pages well formed. The random generators have
 * fixed seeds, so a given build damages the same places with the same bytes.
 */
#include "support/DamagedIndex.hpp"

#include <filesystem>
#include <fstream>
#include <random>

#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Index/SQLiteDB/SQLiteDB.hpp"

namespace quarn::test {
namespace {

constexpr int kDamagedIndexRows = 2000;
constexpr std::size_t kDamagedIndexDimension = 384;
constexpr std::size_t kDamagedIndexGarbage = 64 * 1024;
constexpr std::size_t kLeafNoise = 64;
constexpr std::size_t kLeafHeader = 4;
// FTS5 numbers a segment's leaves (segment << 37) + page; a row with a height
// or the doclist-index bit set (bits 31 to 36) is no leaf, nor are the rows
// below the first segment (the averages and the structure record).
constexpr std::int64_t kFirstSegmentRow = std::int64_t{1} << 37;
constexpr int kLeafKindShift = 31;
constexpr std::int64_t kLeafKindMask = 0x3f;

// Adds one file, one chunk and one vector per round, in that order because each row needs the id
// of the one before. The single transaction spares a commit for each of the 2000 rounds.
void fillWithNotes(IndexStore& store) {
    std::mt19937 random(67);
    std::uniform_real_distribution<float> component(-1.0f, 1.0f);
    std::vector<float> vector(kDamagedIndexDimension);
    store.db().transaction([&] {
        for (int i = 0; i < kDamagedIndexRows; ++i) {
            IndexStore::FileUpsert row;
            row.path = "/nowhere/note-" + std::to_string(i) + ".txt";
            row.name = "note-" + std::to_string(i) + ".txt";
            row.uttype = "public.plain-text";
            row.quickHash = std::to_string(i);
            row.tier = 1;
            const std::int64_t id = store.upsertFile(row);
            const std::int64_t chunk = store.insertChunk(
                id, 0, "body", "Note " + std::to_string(i) + " about the harbour, the tides and the lighthouse keeper.",
                "Latn");
            for (float& value : vector) value = component(random);
            store.insertVector(chunk, "Latn", vector);
        }
    });
}

// Adds about 4 MB of filler (2000 values of 2000 bytes) to the meta table and no files or chunks,
// so that the middle of the database is likely to be filler.
void fillOutOfSight(IndexStore& store) {
    store.db().transaction([&] {
        for (int i = 0; i < kDamagedIndexRows; ++i)
            store.db().run("INSERT INTO meta (key, value) VALUES (?, ?);",
                           {"filler-" + std::to_string(i), std::string(2000, 'm')});
    });
}

void overwrite(const std::string& path, std::uint64_t at, std::string_view bytes) {
    // Opening for both reading and writing keeps the rest of the file; opening for writing alone
    // would empty it. The file must already exist.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(at));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string noise(std::size_t size, std::mt19937& random) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

// Overwrites 64 KiB from the midpoint onwards: in a file of 4,000,000 bytes, offsets 2,000,000 to
// 2,065,535. A file under 128 KiB would grow, as the noise would run past its end.
void overwriteMiddle(const std::string& path) {
    std::mt19937 random(64);
    overwrite(path, std::filesystem::file_size(path) / 2, noise(kDamagedIndexGarbage, random));
}

void damagedLeaf(Blob& leaf, LeafDamage damage, std::mt19937& random) {
    if (damage == LeafDamage::header) {
        std::fill_n(leaf.begin(), std::min(kLeafHeader, leaf.size()), std::uint8_t{0xff});
        return;
    }
    // Centres the noise on the leaf but keeps it off the header. A leaf of 4000 bytes is changed
    // from 1968 to 2031, and one of 40 bytes from 4 to 39. The inner min stops the unsigned
    // subtraction from wrapping on short leaves; one of 4 bytes or fewer is left as it is.
    const std::size_t at = std::max(kLeafHeader, leaf.size() / 2 - std::min(leaf.size() / 2, kLeafNoise / 2));
    for (std::size_t i = at; i < std::min(leaf.size(), at + kLeafNoise); ++i) leaf[i] = static_cast<std::uint8_t>(random());
}

}  // namespace

// Returns the number of pages changed, 0 when the name has no leaf pages. The connection lives in
// its own block so that it is closed before the file is written directly.
int flipLeafPageTypes(const std::string& path, const std::string& name) {
    std::vector<std::int64_t> pages;
    std::int64_t pageSize = 0;
    {
        SQLiteDB db(path);
        // The pages as the file holds them, with nothing left in the log.
        db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
        pages = db.query("SELECT pageno FROM dbstat WHERE name = ? AND pagetype = 'leaf';", {name},
                         [](const Statement& row) { return row.integer(0); });
        pageSize = db.query("PRAGMA page_size;", {}, [](const Statement& row) { return row.integer(0); }).front();
    }
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    for (const std::int64_t page : pages) {
        // Page 1 begins with the file's own 100-byte header.
        const auto at = static_cast<std::streamoff>((page - 1) * pageSize + (page == 1 ? 100 : 0));
        char type = 0;
        file.seekg(at);
        file.read(&type, 1);
        // A b-tree page starts with its type. The complement of a table leaf's 0D is F2, and of an
        // index leaf's 0A is F5, neither of which SQLite knows. A second call would turn them
        // back.
        type = static_cast<char>(~type);
        // Going from reading to writing on one file stream needs a seek between, and the read has
        // also moved the position on by one.
        file.seekp(at);
        file.write(&type, 1);
    }
    return static_cast<int>(pages.size());
}

int damageFullTextLeaves(const std::string& path, const std::string& table, LeafDamage damage) {
    SQLiteDB db(path);
    const std::string data = "\"" + table + "_data\"";
    using Leaf = std::pair<std::int64_t, Blob>;
    // For segment 1, page 5, the shifted id is 64, and 64 & 63 is 0, so the row is taken; with bit
    // 31 set it would be 65, giving 1, and the row is passed over. All leaves are read before the
    // first update, so no query runs over rows being changed.
    std::vector<Leaf> leaves = db.query("SELECT id, block FROM " + data + " WHERE id >= ?1 AND (id >> ?2) & ?3 = 0;",
                                        {kFirstSegmentRow, kLeafKindShift, kLeafKindMask},
                                        [](const Statement& row) { return Leaf{row.integer(0), row.blob(1)}; });
    std::mt19937 random(65);
    db.transaction([&] {
        for (auto& [id, block] : leaves) {
            damagedLeaf(block, damage, random);
            db.run("UPDATE " + data + " SET block = ?2 WHERE id = ?1;", {id, std::move(block)});
        }
    });
    return static_cast<int>(leaves.size());
}

void damageIndex(const std::string& path, Damage damage) {
    switch (damage) {
    case Damage::truncatedToHalf:
        std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
        return;
    case Damage::garbageInTheMiddle:
    // Both kinds damage the file alike; they differ in what makeDamagedIndex() put there
    // beforehand.
    case Damage::garbageOutOfSight: overwriteMiddle(path); return;
    case Damage::chunkLeafPageTypes: flipLeafPageTypes(path, "chunks"); return;
    case Damage::noiseInFullTextLeaves: damageFullTextLeaves(path, "fts_chunks", LeafDamage::noise); return;
    case Damage::fullTextLeafHeaders: damageFullTextLeaves(path, "fts_chunks", LeafDamage::header); return;
    }
}

// The roots are recorded for all kinds of damage, before the filling.
void makeDamagedIndex(const std::string& path, const std::vector<std::string>& roots, Damage damage) {
    {
        IndexStore store(path);
        for (const std::string& root : roots) store.addRoot(root);
        if (damage == Damage::garbageOutOfSight) fillOutOfSight(store);
        else fillWithNotes(store);
    }
    // This must come after the block above has closed the store, or the open connection could
    // still write its own pages over the damage.
    damageIndex(path, damage);
}

}  // namespace quarn::test
