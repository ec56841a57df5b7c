#include "support/DamagedIndex.hpp"

#include <filesystem>
#include <fstream>
#include <random>

#include "QuarnKit/Index/IndexStore.hpp"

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
