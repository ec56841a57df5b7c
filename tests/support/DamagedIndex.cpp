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

void flipByte(const std::string& path, std::int64_t at) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    char byte = 0;
    file.seekg(static_cast<std::streamoff>(at));
    file.read(&byte, 1);
    byte = static_cast<char>(~byte);
    file.seekp(static_cast<std::streamoff>(at));
    file.write(&byte, 1);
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
    // Page 1 begins with the file's 100-byte header.
    auto typeByte = [](std::int64_t page) { return page == 1 ? 100 : 0; };
    for (const std::int64_t page : pages) flipByte(db, (page - 1) * pageSize + typeByte(page));
    // Copies of them still in the log, which readers would take instead:
    // frames of a 24-byte header (the page number first, big-endian) and the
    // page, after the log's 32-byte header.
    const std::string log = db + "-wal";
    std::error_code error;
    const auto logSize = static_cast<std::int64_t>(std::filesystem::file_size(log, error));
    std::ifstream frames(log, std::ios::binary);
    for (std::int64_t frame = 32; !error && frame + 24 + pageSize <= logSize; frame += 24 + pageSize) {
        unsigned char number[4] = {};
        frames.seekg(static_cast<std::streamoff>(frame));
        frames.read(reinterpret_cast<char*>(number), 4);
        const std::int64_t page = std::int64_t(number[0]) << 24 | number[1] << 16 | number[2] << 8 | number[3];
        if (std::find(pages.begin(), pages.end(), page) != pages.end()) flipByte(log, frame + 24 + typeByte(page));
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
