#include "support/TestIndex.hpp"

namespace quarn::test {

TestIndex::TestIndex() : store_((dir_.path() / "Quarn" / "m0.sqlite").string()) {}

std::vector<std::int64_t> TestIndex::addFile(const std::string& path, const std::vector<std::string>& texts,
                                             const std::optional<std::string>& space) {
    IndexStore::FileUpsert file;
    file.path = path;
    file.name = path.substr(path.find_last_of('/') + 1);
    file.uttype = "public.plain-text";
    file.size = 100;
    file.modifiedAt = 1'700'000'000;
    file.quickHash = "hash-" + path;
    file.tier = 1;
    return store_.db().transaction([&] {
        const std::int64_t fileID = store_.upsertFile(file);
        std::vector<std::int64_t> ids;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            ids.push_back(store_.insertChunk(fileID, static_cast<int>(i), "body", texts[i], "Latn"));
            if (space) {
                const std::vector<float> vector{0.6f, 0.8f, 0.0f};
                store_.insertVector(ids.back(), *space, vector);
            }
        }
        return ids;
    });
}

std::int64_t TestIndex::vectorCount(const std::optional<std::string>& space) {
    const auto rows = space ? store_.db().query("SELECT COUNT(*) FROM vectors WHERE space = ?;", {*space},
                                                [](const Statement& s) { return s.integer(0); })
                            : store_.db().query("SELECT COUNT(*) FROM vectors;", {},
                                                [](const Statement& s) { return s.integer(0); });
    return rows.front();
}

std::optional<std::string> TestIndex::spaceOf(std::int64_t chunkID) {
    const auto rows = store_.db().query("SELECT space FROM vectors WHERE chunk_id = ?;", {chunkID},
                                        [](const Statement& s) { return s.text(0); });
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

}  // namespace quarn::test
