// An indexing run whose index fills its disk: it stops at the first group
// that does not fit and says why, what it committed before stays searchable
// while the disk is full, and once there is room the next run writes only
// what was missing.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "IndexerFakes.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/Enricher.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"
#include "QuarnKit/Search/Retriever.hpp"
#include "support/SmallDisk.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNotesDiskBytes = 48 << 20;
// A file of about six chunks. The run writes files in groups of at most
// 1,000 chunks (about 170 files; fewer when the files come slower than the
// run's write delay), and the disk is filled once the group holding the 25th
// file is committed: the next group does not fit, and the files after it,
// which two full groups leave, are never tried.
constexpr int kNotes = 400;
constexpr int kWordsPerNote = 1700;

std::string noteText(int file) {
    std::string text = "quokka";
    for (int word = 1; word < kWordsPerNote; ++word)
        text += " w" + std::to_string(file) + "x" + std::to_string(word % 97);
    return text;
}

class IndexerOnAFullDisk : public ::testing::Test {
protected:
    IndexReport run(IndexStore& store, const Indexer::Progress& progress = {}) {
        IndexOptions options;
        options.concurrency = 2;
        return Indexer(store, embedder, std::make_shared<Enricher>(), options).index(tree.path(), progress);
    }

    // The files whose chunks the embedder was asked for.
    std::set<std::string> embeddedFiles() const {
        std::set<std::string> files;
        for (const auto& call : embedder->calls()) {
            if (call.text.starts_with("quokka")) files.insert(call.text.substr(0, call.text.find('x')));
        }
        return files;
    }

    test::TempDir tree;
    std::shared_ptr<test::RecordingEmbedder> embedder = std::make_shared<test::RecordingEmbedder>();
};

TEST_F(IndexerOnAFullDisk, StopsSaysWhyStaysSearchableAndGoesOnWhereItStopped) {
    test::SmallDisk disk(kNotesDiskBytes);
    if (!disk.mounted()) GTEST_SKIP() << disk.refusal();
    for (int i = 0; i < kNotes; ++i) tree.write("notes/" + std::to_string(i) + ".txt", noteText(i));
    const std::string path = (disk.path() / "m0.sqlite").string();

    IndexReport stopped;
    {
        IndexStore store(path);
        stopped = run(store, [&](const IndexReport& report) {
            if (report.indexed > 0 && disk.available() > 0) disk.fill();
        });
    }
    EXPECT_TRUE(stopped.diskFull);
    EXPECT_GE(stopped.indexed, 25);
    EXPECT_GT(stopped.failed, 0);
    EXPECT_LT(stopped.indexed + stopped.failed, kNotes) << "no file is tried on its own once the disk is full";
    ASSERT_EQ(disk.available(), 0);

    {
        IndexStore store(path);
        Retriever retriever(store, embedder, std::make_shared<Enricher>());
        EXPECT_FALSE(retriever.searchSync("quokka", 25).results.empty());
        const IndexReport full = run(store);
        EXPECT_TRUE(full.diskFull);
        EXPECT_EQ(full.skippedUnchanged, stopped.indexed);
        EXPECT_EQ(full.indexed, 0);
    }

    disk.makeRoom();
    embedder->clear();
    IndexStore store(path);
    const IndexReport resumed = run(store);
    EXPECT_FALSE(resumed.diskFull);
    EXPECT_EQ(resumed.failed, 0);
    EXPECT_EQ(resumed.skippedUnchanged, stopped.indexed);
    EXPECT_EQ(resumed.indexed, kNotes - stopped.indexed);
    // Only the files the full disk refused were read and embedded again.
    EXPECT_EQ(embeddedFiles().size(), static_cast<std::size_t>(kNotes - stopped.indexed));
}

}  // namespace
}  // namespace quarn
