#include "QuarnKit/Index/VectorSnapshot.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using Version = IndexStore::VectorsVersion;

std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void putBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class VectorSnapshotTest : public ::testing::Test {
protected:
    VectorSnapshotTest() : database((dir.path() / "m0.sqlite").string()), snapshot(database, "Latn") {
        contents.ids = {3, 7, 9};
        contents.dim = 2;
        contents.mean = {0.25f, -0.5f};
        contents.matrix = {1, 0, 0, 1, -0.6f, 0.8f};
    }

    VectorSnapshot::View view() const { return {contents.ids, contents.dim, contents.mean, contents.matrix}; }

    test::TempDir dir;
    std::string database;
    VectorSnapshot snapshot;
    Version version{"0123abcd", 41};
    VectorSnapshot::Contents contents;
};

TEST_F(VectorSnapshotTest, ReadsBackWhatWasWritten) {
    EXPECT_EQ(snapshot.path(), database + ".vectors-4c61746e");
    ASSERT_TRUE(snapshot.write(version, view()));
    auto read = snapshot.read(version);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->ids, contents.ids);
    EXPECT_EQ(read->dim, 2);
    EXPECT_EQ(read->mean, contents.mean);
    EXPECT_EQ(read->matrix, contents.matrix);
    // Only the snapshot itself is left: the temporary file was renamed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Every damaged, stale or foreign file is refused as a whole.
TEST_F(VectorSnapshotTest, RefusesAnySnapshotThatDoesNotMatch) {
    ASSERT_TRUE(snapshot.write(version, view()));
    const std::string good = bytesOf(snapshot.path());
    struct Case {
        const char* name;
        std::function<std::string(std::string)> damage;
        Version asked;
    } cases[] = {
        {"newer generation", [](std::string b) { return b; }, Version{"0123abcd", 42}},
        {"other database", [](std::string b) { return b; }, Version{"0123abce", 41}},
        {"no identity", [](std::string b) { return b; }, Version{"", 41}},
        {"truncated", [](std::string b) { return b.substr(0, b.size() - 4); }, version},
        {"header only", [](std::string b) { return b.substr(0, 64); }, version},
        {"empty file", [](std::string) { return std::string(); }, version},
        {"one byte more", [](std::string b) { return b + '\0'; }, version},
        {"a flipped bit in the rows", [](std::string b) { b[b.size() - 3] ^= 0x10; return b; }, version},
        {"a flipped bit in the ids", [](std::string b) { b[64 + 16 + 8] ^= 1; return b; }, version},
        {"another dim", [](std::string b) { b[32] = 3; return b; }, version},
        {"another row count", [](std::string b) { b[24] = 2; return b; }, version},
        {"garbage", [](std::string b) { return std::string(b.size(), 'x'); }, version},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putBytes(snapshot.path(), c.damage(good));
        EXPECT_FALSE(snapshot.read(c.asked));
    }
    putBytes(snapshot.path(), good);
    EXPECT_TRUE(snapshot.read(version));
    // The same file under another space's name is not that space's snapshot.
    VectorSnapshot other(database, "Hani");
    fs::copy_file(snapshot.path(), other.path());
    EXPECT_FALSE(other.read(version));
}

TEST_F(VectorSnapshotTest, WritesNothingItCannotReadBack) {
    VectorSnapshot::Contents unordered = contents;
    unordered.ids = {3, 9, 7};
    VectorSnapshot::Contents shortMean = contents;
    shortMean.mean = {0.25f};
    for (const VectorSnapshot::Contents* c : {&unordered, &shortMean}) {
        EXPECT_FALSE(snapshot.write(version, {c->ids, c->dim, c->mean, c->matrix}));
    }
    EXPECT_FALSE(snapshot.write(Version{"", 41}, view()));
    EXPECT_FALSE(VectorSnapshot((dir.path() / "missing" / "m0.sqlite").string(), "Latn").write(version, view()));
    EXPECT_FALSE(VectorSnapshot(":memory:", "Latn").isAvailable());
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(VectorSnapshot, KnowsItsOwnFiles) {
    EXPECT_TRUE(VectorSnapshot::isSnapshotOf("/d/index.sqlite", "/d/index.sqlite.vectors-4c61746e"));
    EXPECT_TRUE(VectorSnapshot::isSnapshotOf("/d/index.sqlite", "/d/index.sqlite.vectors-4c61746e.Ab12cD"));
    EXPECT_FALSE(VectorSnapshot::isSnapshotOf("/d/index.sqlite", "/d/index.sqlite.vectors-"));
    EXPECT_FALSE(VectorSnapshot::isSnapshotOf("/d/index.sqlite", "/d/index.sqlite"));
    EXPECT_FALSE(VectorSnapshot::isSnapshotOf("/d/index.sqlite", "/d/other.sqlite.vectors-4c61746e"));
    EXPECT_FALSE(VectorSnapshot::isSnapshotOf("/d/index.sqlite", "/d/notes.vectors-4c61746e"));
}

}  // namespace
}  // namespace quarn
