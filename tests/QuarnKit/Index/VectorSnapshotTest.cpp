/*
 * Checks that a snapshot of vectors, saved beside its database, gives back what was written and is
 * refused once it no longer matches. The fixture keeps small source data in a Contents, whose
 * parts() hands it to write(); read() then has to be asked for the version that was written.
 * Damage can show at two points: read() yields nothing, or it succeeds and blockIsIntact() rejects
 * the block, so the tests look at both. Damaged files are made by loading the good bytes, changing
 * them in memory and writing them back to the same path.
 */
#include "QuarnKit/Index/VectorSnapshot.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <vector>

#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using Version = IndexStore::VectorsVersion;

std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The default-constructed second iterator marks the end of the stream. A file that cannot be
    // opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

void putBytes(const fs::path& path, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed when this statement ends and a read()
    // right after sees the bytes. Truncating keeps the tail of a longer earlier file from
    // surviving a shorter replacement.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// `bytes` with the byte at `at` replaced by `value`.
std::string changed(const std::string& bytes, std::size_t at, int value) {
    // `at` must lie inside `bytes`: for the last byte the second substr is empty, beyond it substr
    // throws. `value` is an int because XOR on a char promotes to int.
    return bytes.substr(0, at) + static_cast<char>(value) + bytes.substr(at + 1);
}

// Spans have no operator==, so they are copied to vectors before a comparison.
template <class T>
std::vector<T> copied(std::span<const T> values) {
    return {values.begin(), values.end()};
}

// What a snapshot holds, kept by the test.
struct Contents {
    std::vector<std::int64_t> ids;
    int dim = 0;
    std::vector<float> mean;
    std::vector<float> inverseNorms;
    std::vector<float> matrix;

    // The rows a block at a time, as an index keeps them.
    VectorSnapshot::Parts parts() const {
        // The row blocks are views into `matrix`, so this object must outlive the result and keep
        // the matrix unresized meanwhile. `dim` must be positive when there are rows, since it
        // sets the step of the loop.
        VectorSnapshot::Parts parts{ids, dim, mean, inverseNorms, {}};
        const std::size_t rowsPerBlock = VectorSnapshot::kRowsPerBlock * static_cast<std::size_t>(dim);
        // The last block may be short: the fixture's 3 rows of 2 floats make one block of 6
        // floats, and kRowsPerBlock + 3 rows make a full block and one of 6 floats.
        for (std::size_t at = 0; at < matrix.size(); at += rowsPerBlock)
            parts.rowBlocks.push_back(std::span(matrix).subspan(at, std::min(rowsPerBlock, matrix.size() - at)));
        return parts;
    }
};

class VectorSnapshotTest : public ::testing::Test {
protected:
    VectorSnapshotTest() : database((dir.path() / "m0.sqlite").string()), snapshot(database, "Latn") {
        // Three rows of two floats, each row of length 1. The ids ascend, the mean has one value
        // per dimension and the inverse norms one per row; write() refuses data that breaks these
        // rules.
        contents.ids = {3, 7, 9};
        contents.dim = 2;
        contents.mean = {0.25f, -0.5f};
        contents.inverseNorms = {0.5f, 2, 1};
        contents.matrix = {1, 0, 0, 1, -0.6f, 0.8f};
    }

    VectorSnapshot::Parts parts() const { return contents.parts(); }

    // Declared first because members are initialised in this order: `database` needs the folder's
    // path and `snapshot` needs `database`.
    test::TempDir dir;
    // Only a name. No test creates this file, so a count of the folder's entries sees nothing but
    // what the snapshot left there.
    std::string database;
    VectorSnapshot snapshot;
    Version version{"0123abcd", 41};
    Contents contents;
};

TEST_F(VectorSnapshotTest, ReadsBackWhatWasWritten) {
    EXPECT_EQ(snapshot.path(), database + ".vectors-4c61746e");
    ASSERT_TRUE(snapshot.write(version, parts()));
    auto read = snapshot.read(version);
    ASSERT_TRUE(read);
    EXPECT_EQ(copied(read->contents.ids), contents.ids);
    EXPECT_EQ(read->contents.dim, 2);
    EXPECT_EQ(copied(read->contents.mean), contents.mean);
    EXPECT_EQ(copied(read->contents.inverseNorms), contents.inverseNorms);
    EXPECT_EQ(copied(read->contents.matrix), contents.matrix);
    ASSERT_EQ(read->blocks(), 1u);
    EXPECT_TRUE(read->blockIsIntact(0));
    // Asking for a block past the last one is answered with false.
    EXPECT_FALSE(read->blockIsIntact(1));
    // Only the snapshot itself is left: the temporary file was renamed.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Every damaged, stale or foreign file is refused as a whole: at open, or,
// for damage in the rows, by the check of their block.
TEST_F(VectorSnapshotTest, RefusesAnySnapshotThatDoesNotMatch) {
    ASSERT_TRUE(snapshot.write(version, parts()));
    // Each case damages a fresh copy of these bytes, so no damage carries over to the next case.
    const std::string good = bytesOf(snapshot.path());
    struct Case {
        const char* name;
        // The first three cases leave the bytes alone and change only the version asked for; the
        // others ask for the written version and change the bytes. The fixed offsets suit this
        // fixture's three rows and two dimensions and must be revisited if its size changes.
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
        {"a flipped bit in the rows", [](std::string b) { return changed(b, b.size() - 3, b[b.size() - 3] ^ 0x10); }, version},
        {"a flipped bit in the ids", [](std::string b) { return changed(b, 64 + 16 + 8, b[64 + 16 + 8] ^ 1); }, version},
        {"a flipped bit in the inverse lengths", [](std::string b) { return changed(b, 114, b[114] ^ 4); }, version},
        {"another dim", [](std::string b) { return changed(b, 32, 3); }, version},
        {"another row count", [](std::string b) { return changed(b, 24, 2); }, version},
        {"garbage", [](std::string b) { return std::string(b.size(), 'x'); }, version},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putBytes(snapshot.path(), c.damage(good));
        const auto read = snapshot.read(c.asked);
        // A changed row may still let read() succeed, so a case passes when either the read or the
        // check of block 0 fails.
        EXPECT_FALSE(read && read->blockIsIntact(0));
    }
    // The good bytes must be accepted again at the end, which shows that the refusals came from
    // the damage or the version and not from the rewriting.
    putBytes(snapshot.path(), good);
    const auto read = snapshot.read(version);
    EXPECT_TRUE(read && read->blockIsIntact(0));
    // The same file under another space's name is not that space's snapshot.
    VectorSnapshot other(database, "Hani");
    // The bytes are an exact copy of a file just accepted under its own name, so only the space
    // can be the reason for the refusal.
    fs::copy_file(snapshot.path(), other.path());
    EXPECT_FALSE(other.read(version));
}

// The blocks of rows, wherever each lies, are written one after another,
// each with a checksum of its own: damage in one is found by that block's
// check, and the other blocks are still read as they are.
TEST_F(VectorSnapshotTest, ChecksTheRowsBlockByBlock) {
    // Three rows more than a block holds, so the second block is short.
    const std::size_t rows = VectorSnapshot::kRowsPerBlock + 3;
    contents.ids.resize(rows);
    contents.inverseNorms.assign(rows, 1);
    contents.matrix.resize(rows * 2);
    for (std::size_t i = 0; i < rows; ++i) {
        contents.ids[i] = static_cast<std::int64_t>(i) + 1;
        // The first float of a row is its index, so rows written in the wrong order or place would
        // compare unequal.
        contents.matrix[2 * i] = static_cast<float>(i);
    }
    VectorSnapshot::Parts apart = parts();
    ASSERT_EQ(apart.rowBlocks.size(), 2u);
    // Moves the second block to memory of its own, away from the first. The vector has to live
    // until write() is done, as the block is only a view of it.
    const std::vector<float> secondBlock(apart.rowBlocks[1].begin(), apart.rowBlocks[1].end());
    apart.rowBlocks[1] = secondBlock;
    ASSERT_TRUE(snapshot.write(version, apart));
    const auto written = snapshot.read(version);
    ASSERT_TRUE(written);
    ASSERT_EQ(copied(written->contents.matrix), contents.matrix);
    const std::string bytes = bytesOf(snapshot.path());
    putBytes(snapshot.path(), changed(bytes, bytes.size() - 1, bytes.back() ^ 1));  // the last row, in the second block
    const auto read = snapshot.read(version);
    // The read still succeeds with a damaged row: only the check of the block reports it.
    ASSERT_TRUE(read);
    ASSERT_EQ(read->blocks(), 2u);
    EXPECT_TRUE(read->blockIsIntact(0));
    EXPECT_FALSE(read->blockIsIntact(1));
}

// Each rule is broken by itself here: order of ids, length of the mean, number of inverse norms,
// and rows that match the ids.
TEST_F(VectorSnapshotTest, WritesNothingItCannotReadBack) {
    Contents unordered = contents;
    unordered.ids = {3, 9, 7};
    Contents shortMean = contents;
    shortMean.mean = {0.25f};
    Contents shortLengths = contents;
    shortLengths.inverseNorms = {1, 1};
    for (const Contents* c : {&unordered, &shortMean, &shortLengths}) EXPECT_FALSE(snapshot.write(version, c->parts()));
    VectorSnapshot::Parts shortBlock = parts(), noBlocks = parts();
    // Four floats are two rows, while the ids still name three.
    shortBlock.rowBlocks[0] = shortBlock.rowBlocks[0].first(4);
    noBlocks.rowBlocks.clear();
    for (const VectorSnapshot::Parts* p : {&shortBlock, &noBlocks}) EXPECT_FALSE(snapshot.write(version, *p));
    EXPECT_FALSE(snapshot.write(Version{"", 41}, parts()));
    // The parent folder does not exist: write() reports false and does not create it.
    EXPECT_FALSE(VectorSnapshot((dir.path() / "missing" / "m0.sqlite").string(), "Latn").write(version, parts()));
    // SQLite's name for a database in memory, which has no file to put a snapshot beside.
    EXPECT_FALSE(VectorSnapshot(":memory:", "Latn").isAvailable());
    // None of the refused writes may leave a file behind, not even a partial one.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(VectorSnapshot, KnowsItsOwnFiles) {
    EXPECT_TRUE(VectorSnapshot::isSnapshotOf("/d/index.sqlite", "/d/index.sqlite.vectors-4c61746e"));
    // A name with a further suffix after the usual one still belongs to the database, whereas the
    // bare prefix with nothing after it does not.
    EXPECT_TRUE(VectorSnapshot::isSnapshotOf("/d/index.sqlite", "/d/index.sqlite.vectors-4c61746e.Ab12cD"));
    EXPECT_FALSE(VectorSnapshot::isSnapshotOf("/d/index.sqlite", "/d/index.sqlite.vectors-"));
    EXPECT_FALSE(VectorSnapshot::isSnapshotOf("/d/index.sqlite", "/d/index.sqlite"));
    EXPECT_FALSE(VectorSnapshot::isSnapshotOf("/d/index.sqlite", "/d/other.sqlite.vectors-4c61746e"));
    EXPECT_FALSE(VectorSnapshot::isSnapshotOf("/d/index.sqlite", "/d/notes.vectors-4c61746e"));
}

}  // namespace
}  // namespace quarn
