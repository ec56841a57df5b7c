#include "QuarnKit/Search/VectorIndex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>

#include "QuarnKit/Index/VectorSnapshot.hpp"
#include "support/FileAge.hpp"
#include "support/ProcessMaps.hpp"
#include "support/TestIndex.hpp"
#include "support/VectorRows.hpp"

namespace quarn {
namespace {

template <class T>
std::vector<T> copied(std::span<const T> values) {
    return {values.begin(), values.end()};
}

TEST(VectorIndex, EmptyAndMismatchedAnswerNothing) {
    EXPECT_TRUE(VectorIndex().search({1, 0}, 5).empty());
    VectorIndex index({1, 2}, 2, {1, 0, 0, 1});
    EXPECT_TRUE(index.search({1, 0, 0}, 5).empty());  // wrong length
    EXPECT_TRUE(index.search({1, 0}, 0).empty());
    VectorIndex broken({1, 2}, 2, {1, 0, 0});  // matrix too short
    EXPECT_EQ(broken.mean, (std::vector<float>{0, 0}));
    EXPECT_TRUE(broken.search({1, 0}, 5).empty());
    EXPECT_TRUE(VectorIndex({1}, 0, {}).mean.empty());
}

TEST(VectorIndex, CentresAndNormalises) {
    VectorIndex index({10, 20, 30}, 2, {1, 0, 0, 1, 1, 1});
    EXPECT_NEAR(index.mean[0], 2.0 / 3, 1e-6);
    EXPECT_NEAR(index.mean[1], 2.0 / 3, 1e-6);
    // The rows stay as given; each row's centred length is kept inverted.
    EXPECT_EQ(test::rowsOf(index), (std::vector<float>{1, 0, 0, 1, 1, 1}));
    EXPECT_NEAR(index.inverseNorms()[0], std::sqrt(9.0 / 5), 1e-6);
    EXPECT_NEAR(index.inverseNorms()[2], std::sqrt(9.0 / 2), 1e-6);
    auto hits = index.search({1, 0}, 3);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].id, 10);
    EXPECT_NEAR(hits[0].score, 1.0, 1e-6);
    // A query equal to the mean centres to zero and scores 0 everywhere.
    for (const auto& hit : index.search(index.mean, 3)) EXPECT_FLOAT_EQ(hit.score, 0);
    // A single row centres to zeros and scores 0 against any query.
    VectorIndex one({7}, 2, {3, 4});
    auto single = one.search({1, 2}, 5);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_FLOAT_EQ(single[0].score, 0);
}

TEST(VectorIndex, TopKOrderAndTies) {
    std::vector<int64_t> ids{1, 2, 3, 4};
    std::vector<float> scores{0.5f, 0.9f, 0.5f, 0.1f};
    auto all = VectorIndex::topK(10, ids, scores);
    EXPECT_EQ(all, (std::vector<VectorHit>{{2, 0.9f}, {1, 0.5f}, {3, 0.5f}, {4, 0.1f}}));
    // The second 0.5 does not displace the first.
    auto two = VectorIndex::topK(2, ids, scores);
    EXPECT_EQ(two, (std::vector<VectorHit>{{2, 0.9f}, {1, 0.5f}}));
    EXPECT_TRUE(VectorIndex::topK(0, ids, scores).empty());
    EXPECT_TRUE(VectorIndex::topK(3, {}, {}).empty());
}

// The heap and the product against a plain reference on random data.
TEST(VectorIndex, MatchesBruteForce) {
    // Cosines of unit vectors of 24 floats, summed in two orders.
    constexpr double kRounding = 1e-5;
    std::mt19937 rng(3);
    std::normal_distribution<float> normal;
    for (int rows : {1, 2, 50, 333}) {
        SCOPED_TRACE(rows);
        const int dim = 24;
        std::vector<int64_t> ids(rows);
        std::vector<float> matrix(static_cast<std::size_t>(rows) * dim);
        for (int i = 0; i < rows; ++i) ids[i] = 1000 + i;
        for (float& v : matrix) v = normal(rng);
        VectorIndex index(ids, dim, matrix);
        std::vector<float> query(dim);
        for (float& v : query) v = normal(rng);
        std::vector<float> q(query);
        for (int c = 0; c < dim; ++c) q[c] -= index.mean[c];
        float norm = 0;
        for (float v : q) norm += v * v;
        for (float& v : q) v /= std::sqrt(norm);
        std::vector<std::pair<float, int64_t>> reference;
        for (int i = 0; i < rows; ++i) {
            std::vector<float> centred(dim);
            float length = 0;
            for (int c = 0; c < dim; ++c) {
                centred[c] = matrix[static_cast<std::size_t>(i) * dim + c] - index.mean[c];
                length += centred[c] * centred[c];
            }
            float dot = 0;
            for (int c = 0; c < dim; ++c) dot += centred[c] / std::sqrt(length) * q[c];
            reference.emplace_back(length > 1e-18f ? dot : 0.0f, ids[i]);
        }
        std::stable_sort(reference.begin(), reference.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        std::map<int64_t, float> referenceOf;
        for (const auto& [score, id] : reference) referenceOf[id] = score;
        auto hits = index.search(query, 10);
        ASSERT_EQ(hits.size(), std::min<std::size_t>(10, rows));
        // The product sums in the BLAS kernel's order, this loop in its own:
        // the scores agree within rounding, so rows whose scores lie that
        // close may come in either order. Each hit is the reference's i-th
        // best score, on a row that has that score.
        for (std::size_t i = 0; i < hits.size(); ++i) {
            EXPECT_NEAR(hits[i].score, reference[i].first, kRounding);
            EXPECT_NEAR(referenceOf.at(hits[i].id), reference[i].first, 2 * kRounding) << "hit " << i;
        }
    }
}

// Loading through the snapshot beside the database gives exactly the index
// built from the vector rows, whatever changed or broke since the snapshot.
class VectorIndexLoadTest : public ::testing::Test {
protected:
    VectorIndexLoadTest() {
        file = index.addFile(test::TestIndex::File{"/docs/a.txt"});
        for (int i = 0; i < 40; ++i) addVector();
    }

    std::int64_t addVector() { return addVector(file); }

    std::int64_t addVector(std::int64_t into) {
        std::normal_distribution<float> normal;
        std::vector<float> v(5);
        for (float& x : v) x = normal(rng);
        return index.addChunk(into, "text", "body", v, "s");
    }

    // The index built from the vector rows, without any snapshot.
    VectorIndex fromRows() {
        IndexStore::VectorMatrix rows = index.store().loadVectorMatrix("s");
        return VectorIndex(std::move(rows.ids), rows.dim, std::move(rows.matrix));
    }

    void expectFromRows(const VectorIndex& loaded) {
        VectorIndex expected = fromRows();
        EXPECT_EQ(copied(loaded.ids()), copied(expected.ids()));
        EXPECT_EQ(loaded.dim, expected.dim);
        EXPECT_EQ(loaded.mean, expected.mean);  // bit for bit: the same floats
        EXPECT_EQ(test::rowsOf(loaded), test::rowsOf(expected));
        EXPECT_EQ(copied(loaded.inverseNorms()), copied(expected.inverseNorms()));
    }

    std::string snapshotPath() { return VectorSnapshot(index.path(), "s").path(); }

    // Brings `kept` up to date as the retriever does, its rows checked
    // first and then kept as the snapshot when that is due; false when it
    // cannot be.
    bool bringUpToDate(VectorIndex& kept) {
        if (!kept.rowsAreIntact()) return false;
        std::optional<VectorIndex> next = kept.updated(index.store(), "s");
        if (!next) return false;
        std::optional<VectorIndex> mapped = next->keptAsSnapshot(index.path(), "s");
        kept = std::move(mapped ? *mapped : *next);
        return true;
    }

    // True iff the snapshot beside the database holds the store's vectors as they are now.
    bool snapshotIsCurrent() {
        return VectorSnapshot(index.path(), "s").read(index.store().vectorsVersion()).has_value();
    }

    std::mt19937 rng{11};
    test::TestIndex index;
    std::int64_t file = 0;
};

TEST_F(VectorIndexLoadTest, TheSnapshotGivesTheSameIndexAndFollowsEveryChange) {
    expectFromRows(VectorIndex::load(index.store(), "s"));
    ASSERT_TRUE(std::filesystem::exists(snapshotPath()));
    expectFromRows(VectorIndex::load(index.store(), "s"));  // from the snapshot

    struct Change {
        const char* name;
        std::function<void()> apply;
    } changes[] = {
        {"a vector added", [&] { addVector(); }},
        {"a vector replaced in place",
         [&] { index.store().insertVector(fromRows().ids().front(), "s", std::vector<float>{9, 8, 7, 6, 5}); }},
        {"a vector moved to another space",
         [&] { index.store().db().run("UPDATE vectors SET space = 't' WHERE chunk_id = ?;", {fromRows().ids()[1]}); }},
        {"a file deleted", [&] { index.store().deleteFile(index.store().file(file)->path); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const IndexStore::VectorsVersion before = index.store().vectorsVersion();
        change.apply();
        EXPECT_NE(index.store().vectorsVersion(), before);
        expectFromRows(VectorIndex::load(index.store(), "s"));
    }
}

// An index kept across changes and brought up to date from the log of
// changes equals, bit for bit, the index loaded anew after each.
TEST_F(VectorIndexLoadTest, AnIndexBroughtUpToDateEqualsALoadAfterEveryChange) {
    VectorIndex kept = VectorIndex::load(index.store(), "s");
    auto lastChunk = [&] { return fromRows().ids().back(); };
    struct Change {
        const char* name;
        std::function<void()> apply;
    } changes[] = {
        {"nothing", [] {}},
        {"a vector added", [&] { addVector(); }},
        {"a vector replaced in place",
         [&] { index.store().insertVector(fromRows().ids()[3], "s", std::vector<float>{9, 8, 7, 6, 5}); }},
        {"a vector moved to another space",
         [&] { index.store().db().run("UPDATE vectors SET space = 't' WHERE chunk_id = ?;", {fromRows().ids()[1]}); }},
        {"a vector moved back", [&] { index.store().db().run("UPDATE vectors SET space = 's' WHERE space = 't';"); }},
        {"a vector deleted", [&] { index.store().db().run("DELETE FROM vectors WHERE chunk_id = ?;", {fromRows().ids()[5]}); }},
        {"the last chunk's id used again",
         [&] {
             const std::int64_t last = lastChunk();
             index.store().db().run("DELETE FROM fts_chunks WHERE rowid = ?;", {last});
             index.store().db().run("DELETE FROM chunks WHERE id = ?;", {last});
             EXPECT_EQ(addVector(), last);
         }},
        {"another file added and a vector replaced",
         [&] {
             const auto other = index.addFile(test::TestIndex::File{"/docs/b.txt"});
             for (int i = 0; i < 3; ++i) index.addChunk(other, "more", "body", std::vector<float>{1, 2, 3, 4, 5}, "s");
             index.store().insertVector(fromRows().ids()[0], "s", std::vector<float>{0, 0, 0, 0, 1});
         }},
        {"a file deleted", [&] { index.store().deleteFile(index.store().file(file)->path); }},
        {"the last file deleted", [&] { index.store().deleteFile("/docs/b.txt"); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        change.apply();
        ASSERT_TRUE(bringUpToDate(kept));
        expectFromRows(kept);
        EXPECT_EQ(kept.version, index.store().vectorsVersion());
    }
    // Every row gone: nothing to search, and the next load starts afresh.
    EXPECT_TRUE(kept.ids().empty());
    EXPECT_FALSE(bringUpToDate(kept));
}

// An index brought up to date reads its rows from a snapshot it writes, as a
// load does, rather than keeping a copy of them for the rest of the process:
// not while the snapshot there is younger than 30 s, but at the first update
// after that, whether or not anything changed since.
TEST_F(VectorIndexLoadTest, AnIndexBroughtUpToDateReadsItsRowsFromTheSnapshotItWrites) {
    VectorIndex kept = VectorIndex::load(index.store(), "s");  // writes the snapshot, now
    ASSERT_EQ(test::fileMappedAt(kept.rowBlock(0).data()), snapshotPath());
    const std::vector<float> query{1, -1, 0.5f, 2, 0};
    struct Step {
        const char* name;
        bool addsAVector;
        void (*dateTheSnapshot)(const std::filesystem::path&);
        bool readsTheSnapshot;  // mapped from the snapshot, which holds the vectors as they are
    } steps[] = {
        {"a change, the snapshot young", true, test::makeYoung, false},
        {"nothing changed, the snapshot young", false, test::makeYoung, false},
        {"nothing changed, the snapshot old", false, test::makeOld, true},
        {"nothing changed, mapped", false, test::makeYoung, true},
        {"a change, mapped and the snapshot old", true, test::makeOld, true},
        {"a change, mapped and the snapshot young", true, test::makeYoung, false},
        // A clock set back once kept such a snapshot young for as long, and
        // every process start loaded every row onto the heap.
        {"a change, the snapshot dated ahead of the clock", true, test::makeAheadOfTheClock, true},
        {"a change, the snapshot young again", true, test::makeYoung, false},
        {"a change, the snapshot old", true, test::makeOld, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.addsAVector) addVector();
        step.dateTheSnapshot(snapshotPath());
        ASSERT_TRUE(bringUpToDate(kept));
        EXPECT_EQ(test::fileMappedAt(kept.rowBlock(0).data()),
                  step.readsTheSnapshot ? std::optional(snapshotPath()) : std::nullopt);
        EXPECT_EQ(snapshotIsCurrent(), step.readsTheSnapshot);
        EXPECT_TRUE(kept.rowsChecked());
        expectFromRows(kept);
        EXPECT_EQ(kept.search(query, 10), VectorIndex::load(index.store(), "s").search(query, 10));
    }
}

// The retriever that an index is taken over from goes on searching it while
// the next one brings it up to date and writes the snapshot anew: whether
// its rows were mapped or its own, it keeps them and answers as before.
TEST_F(VectorIndexLoadTest, BringingAnIndexUpToDateLeavesTheOneItCameFromAsItWas) {
    const std::vector<float> query{1, -1, 0.5f, 2, 0};
    VectorIndex::load(index.store(), "s");  // writes the snapshot
    for (auto dateTheSnapshot : {test::makeOld, test::makeYoung}) {
        addVector();
        dateTheSnapshot(snapshotPath());
        VectorIndex original = VectorIndex::load(index.store(), "s");  // mapped when old, its own rows when young
        ASSERT_TRUE(original.rowsAreIntact());
        const std::vector<std::int64_t> ids = copied(original.ids());
        const std::vector<float> matrix = test::rowsOf(original), norms = copied(original.inverseNorms());
        const std::vector<float> mean = original.mean;
        const std::vector<VectorHit> answer = original.search(query, 10);

        index.store().insertVector(ids[2], "s", std::vector<float>{9, 8, 7, 6, 5});
        addVector();
        test::makeOld(snapshotPath());
        std::optional<VectorIndex> next = original.updated(index.store(), "s");
        ASSERT_TRUE(next);
        expectFromRows(*next);
        std::optional<VectorIndex> mapped = next->keptAsSnapshot(index.path(), "s");
        ASSERT_TRUE(mapped);  // the snapshot there is old
        expectFromRows(*mapped);
        EXPECT_TRUE(snapshotIsCurrent());

        EXPECT_EQ(copied(original.ids()), ids);
        EXPECT_EQ(test::rowsOf(original), matrix);
        EXPECT_EQ(copied(original.inverseNorms()), norms);
        EXPECT_EQ(original.mean, mean);
        EXPECT_EQ(original.search(query, 10), answer);
    }
}

// A reopen costs what changed: an update reads the blocks of rows it keeps
// in place from the memory of the index it came from, which goes on
// answering, and copies only the blocks around the rows that went or came,
// whether the rows it came from are mapped (true) or its own (false); and
// still it equals a load, bit for bit, and answers as one.
class VectorIndexUpdateTest : public VectorIndexLoadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(VectorIndexUpdateTest, SharesEveryBlockOfRowsItKeepsInPlace) {
    constexpr std::size_t kBlock = VectorIndex::kRowsPerBlock, kRowsPerFile = 16;
    std::vector<std::string> files;  // after the 40 rows of the fixture
    std::normal_distribution<float> normal;
    auto addFile = [&](const std::string& path) {
        std::vector<std::vector<float>> vectors(kRowsPerFile, std::vector<float>(5));
        for (std::vector<float>& v : vectors) {
            for (float& x : v) x = normal(rng);
        }
        index.addFileOfVectors(path, vectors, "s");
    };
    auto indexAgain = [&](const std::string& path) {
        index.store().deleteFile(path);
        addFile(path);
    };
    index.store().db().transaction([&] {
        for (std::size_t rows = 40; rows < 2 * kBlock + 200; rows += kRowsPerFile) {
            files.push_back("/docs/" + std::to_string(rows) + ".txt");
            addFile(files.back());
        }
    });
    const bool mapped = GetParam();
    VectorIndex::load(index.store(), "s");  // a current snapshot
    if (!mapped) test::makeYoung(snapshotPath());
    VectorIndex before = mapped ? VectorIndex::load(index.store(), "s") : VectorIndex::loadRows(index.store(), "s");
    ASSERT_EQ(test::fileMappedAt(before.rowBlock(0).data()).has_value(), mapped);
    ASSERT_TRUE(before.rowsAreIntact());

    const std::vector<float> query{1, -1, 0.5f, 2, 0};
    struct Change {
        const char* name;
        std::function<void()> apply;
        std::optional<std::size_t> copies;  // when the blocks it copies are plain to tell
    } changes[] = {
        // Block 0 loses a file's rows and the last block gains them: the block between is shared.
        {"a file in the first block indexed again", [&] { indexAgain(files[50]); }, 2},
        {"nothing", [] {}, 0},
        {"a file added", [&] { addFile("/docs/added.txt"); }, 1},
        {"a file in the second block deleted", [&] { index.store().deleteFile(files[kBlock / kRowsPerFile + 9]); },
         std::nullopt},
        {"a file in the first block deleted", [&] { index.store().deleteFile(files[3]); }, std::nullopt},
        {"a file in the last block indexed again", [&] { indexAgain(files.back()); }, std::nullopt},
        // One row of 20 bytes: the blocks after it lie at another alignment than a load's.
        {"a vector of the first block deleted",
         [&] { index.store().db().run("DELETE FROM vectors WHERE chunk_id = ?;", {before.ids()[7]}); }, std::nullopt},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        index.store().db().transaction(change.apply);
        const std::vector<VectorHit> answer = before.search(query, 20);
        std::optional<VectorIndex> next = before.updated(index.store(), "s");
        ASSERT_TRUE(next);
        const std::size_t copies = test::expectSharedWhereKeptInPlace(before, *next);
        if (change.copies) {
            EXPECT_EQ(copies, *change.copies);
        }
        expectFromRows(*next);
        EXPECT_EQ(next->search(query, 20), fromRows().search(query, 20));
        EXPECT_EQ(before.search(query, 20), answer);
        before = std::move(*next);
    }
}

INSTANTIATE_TEST_SUITE_P(FromASnapshotOrTheRows, VectorIndexUpdateTest, ::testing::Bool());

// An idle search lets the pages of the snapshot it reads in place go; its
// next search maps them back from the page cache and answers the same.
TEST_F(VectorIndexLoadTest, AMappedIndexLetsItsPagesGoAndReadsThemAgain) {
    for (int i = 0; i < 2000; ++i) addVector();  // some pages of rows
    VectorIndex mapped = VectorIndex::load(index.store(), "s");  // written, then mapped
    ASSERT_TRUE(mapped.rowsAreIntact());
    ASSERT_EQ(test::fileMappedAt(mapped.rowBlock(0).data()), snapshotPath());
    const std::vector<float> query{1, -1, 0.5f, 2, 0};
    const std::vector<VectorHit> answer = mapped.search(query, 10);
    const std::size_t resident = test::residentBytesOf(snapshotPath());
    ASSERT_GT(resident, 0u);

    mapped.releaseMappedPages();
    EXPECT_EQ(test::residentBytesOf(snapshotPath()), 0u);
    EXPECT_EQ(mapped.search(query, 10), answer);
    EXPECT_GT(test::residentBytesOf(snapshotPath()), 0u);
}

TEST_F(VectorIndexLoadTest, AnIndexTheLogCannotBringUpToDateIsLeftAsItWas) {
    VectorIndex kept = VectorIndex::load(index.store(), "s");
    addVector();
    struct Row {
        const char* name;
        std::function<void(VectorIndex&)> spoil;
    } rows[] = {
        {"built from rows alone", [](VectorIndex& i) { i.version = {}; }},
        {"of another database", [](VectorIndex& i) { i.version.identity = "elsewhere"; }},
        {"of a later generation", [](VectorIndex& i) { i.version.generation += 1000; }},
        {"of a generation before the log",
         [&](VectorIndex&) { index.store().db().run("UPDATE vectors_version SET logged_from = generation;"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VectorIndex copy = kept;
        row.spoil(copy);
        const VectorIndex before = copy;
        EXPECT_FALSE(bringUpToDate(copy));
        EXPECT_EQ(copied(copy.ids()), copied(before.ids()));
        EXPECT_EQ(test::rowsOf(copy), test::rowsOf(before));
    }
    // A row of another dim could change what a load keeps: a load decides.
    VectorIndex fresh = VectorIndex::load(index.store(), "s");
    index.store().insertVector(fromRows().ids()[2], "s", std::vector<float>{1, 2, 3});
    EXPECT_FALSE(bringUpToDate(fresh));
}

TEST_F(VectorIndexLoadTest, ADamagedSnapshotIsRebuiltFromTheRows) {
    const VectorIndex first = VectorIndex::load(index.store(), "s");
    const auto size = std::filesystem::file_size(snapshotPath());
    for (const char* damage : {"truncated", "garbage"}) {
        SCOPED_TRACE(damage);
        if (std::string(damage) == "truncated") {
            std::filesystem::resize_file(snapshotPath(), size / 2);
        } else {
            std::ofstream(snapshotPath(), std::ios::binary | std::ios::trunc) << std::string(size, '\x5a');
        }
        // Just written: the rows answer, and the file is left for later.
        test::makeYoung(snapshotPath());
        expectFromRows(VectorIndex::load(index.store(), "s"));
        EXPECT_FALSE(VectorSnapshot(index.path(), "s").read(index.store().vectorsVersion()));
        // A minute old: written again, whole.
        test::makeOld(snapshotPath());
        expectFromRows(VectorIndex::load(index.store(), "s"));
        EXPECT_TRUE(VectorSnapshot(index.path(), "s").read(index.store().vectorsVersion()));
    }
}

// A snapshot is mapped and its rows are not read at load; damage in them is
// found when they are first checked, and the rows are then loaded from the
// database, as the retriever does before its first search.
TEST_F(VectorIndexLoadTest, DamagedRowsAreFoundAtTheirFirstCheck) {
    VectorIndex::load(index.store(), "s");  // writes the snapshot
    std::string bytes;
    {
        std::ifstream in(snapshotPath(), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    bytes[bytes.size() - 2] ^= 0x40;  // in the last row
    // Written anew and renamed over it, as every writer of the file does.
    std::ofstream(snapshotPath() + ".new", std::ios::binary) << bytes;
    std::filesystem::rename(snapshotPath() + ".new", snapshotPath());

    VectorIndex mapped = VectorIndex::load(index.store(), "s");
    EXPECT_FALSE(mapped.rowsChecked());
    EXPECT_FALSE(mapped.rowsAreIntact());
    EXPECT_FALSE(mapped.updated(index.store(), "s"));  // nor brought up to date
    expectFromRows(VectorIndex::loadRows(index.store(), "s"));
}

TEST_F(VectorIndexLoadTest, AChangeThatRollsBackKeepsTheSnapshotCurrent) {
    VectorIndex::load(index.store(), "s");
    const IndexStore::VectorsVersion before = index.store().vectorsVersion();
    const std::int64_t chunk = fromRows().ids().front();
    EXPECT_THROW(index.store().db().transaction([&] {
        index.store().insertVector(chunk, "s", std::vector<float>{1, 2, 3, 4, 5});
        throw std::runtime_error("abandoned");
    }),
                 std::runtime_error);
    EXPECT_EQ(index.store().vectorsVersion(), before);
    expectFromRows(VectorIndex::load(index.store(), "s"));
}

}  // namespace
}  // namespace quarn
