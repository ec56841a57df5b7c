#include "support/DamagedIndex.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>

#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Index/SQLiteDB/SQLiteDB.hpp"

namespace quarn::test {
namespace {

constexpr int kDamagedIndexRows = 2000;
constexpr std::size_t kDamagedIndexDimension = 384;
constexpr std::size_t kDamagedIndexGarbage = 64 * 1024;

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

void fillOutOfSight(IndexStore& store) {
    store.db().transaction([&] {
        for (int i = 0; i < kDamagedIndexRows; ++i)
            store.db().run("INSERT INTO meta (key, value) VALUES (?, ?);",
                           {"filler-" + std::to_string(i), std::string(2000, 'm')});
    });
}

void overwriteMiddle(const std::string& path) {
    const auto size = std::filesystem::file_size(path);
    std::mt19937 random(64);
    std::string garbage(kDamagedIndexGarbage, '\0');
    for (char& byte : garbage) byte = static_cast<char>(random());
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(size / 2));
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

}  // namespace

void DamagedIndex::garbageInTheMiddle(const std::string& db) { overwriteMiddle(db); }

int DamagedIndex::flipLeafPageTypes(const std::string& db, const std::string& table) {
    std::vector<std::int64_t> pages;
    std::int64_t pageSize = 0;
    {
        SQLiteDB reader(db);
        pageSize = reader.query("PRAGMA page_size;", {}, [](const Statement& row) { return row.integer(0); }).at(0);
        pages = reader.query("SELECT pageno FROM dbstat WHERE name = ? AND pagetype = 'leaf';", {table},
                             [](const Statement& row) { return row.integer(0); });
    }
    std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
    for (const std::int64_t page : pages) {
        // Page 1 begins with the file's 100-byte header.
        const std::streamoff at = static_cast<std::streamoff>((page - 1) * pageSize + (page == 1 ? 100 : 0));
        char type = 0;
        file.seekg(at);
        file.read(&type, 1);
        type = static_cast<char>(~type);
        file.seekp(at);
        file.write(&type, 1);
    }
    return static_cast<int>(pages.size());
}

namespace {

// Rewrites each leaf of fts_chunks' encoding (ids above FTS5's averages and
// structure records, 1 and 10) through `change`, in SQL: the pages stay sound.
void rewriteFullTextLeaves(const std::string& db, const std::function<void(Blob&)>& change) {
    SQLiteDB writer(db);
    const auto leaves = writer.query("SELECT id, block FROM fts_chunks_data WHERE id > 10;", {},
                                     [](const Statement& row) { return std::pair(row.integer(0), row.blob(1)); });
    writer.transaction([&] {
        for (auto [id, block] : leaves) {
            change(block);
            writer.run("UPDATE fts_chunks_data SET block = ? WHERE id = ?;", {block, id});
        }
    });
}

}  // namespace

void DamagedIndex::noiseInFullTextLeaves(const std::string& db) {
    std::mt19937 random(73);
    rewriteFullTextLeaves(db, [&](Blob& block) {
        constexpr std::size_t kNoise = 64;
        if (block.size() < 2 * kNoise) return;
        for (std::size_t i = block.size() / 2; i < block.size() / 2 + kNoise; ++i) block[i] = static_cast<std::uint8_t>(random());
    });
}

void DamagedIndex::damageFullTextLeafHeaders(const std::string& db) {
    rewriteFullTextLeaves(db, [](Blob& block) {
        for (std::size_t i = 0; i < std::min<std::size_t>(4, block.size()); ++i) block[i] = 0xff;
    });
}

void makeDamagedIndex(const std::string& path, const std::vector<std::string>& roots, Damage damage) {
    {
        IndexStore store(path);
        for (const std::string& root : roots) store.addRoot(root);
        if (damage == Damage::garbageOutOfSight) fillOutOfSight(store);
        else fillWithNotes(store);
    }
    if (damage == Damage::truncatedToHalf) std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    else overwriteMiddle(path);
}

}  // namespace quarn::test
