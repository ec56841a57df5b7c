// Files that crash, hang or swell their reader, indexed through the
// fault-injecting helper: the run goes on, the other files are indexed, the
// bad file is kept as an unreadable file and not read again until it changes;
// a watched folder holding one keeps being watched.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "IndexerFixture.hpp"
#include "WatcherFixture.hpp"
#include "support/Eventually.hpp"

namespace quarn {
namespace {

ExtractorPool::Options faultyHelper() {
    ExtractorPool::Options options;
    options.helper = QUARN_BINARY_DIR "/tests/helpers/quarn_fake_extract";
    options.deadline = std::chrono::seconds(4);
    options.memoryBytes = std::uint64_t{768} << 20;
    return options;
}

using IndexerHostileFiles = test::IndexerFixture;

TEST_F(IndexerHostileFiles, ARunGoesOnPastFilesThatEndTheirHelper) {
    const char* bad[] = {"crash.svg", "abort.pdf", "hang.docx", "swell.png"};  // one per reader family
    for (const char* name : bad) tree.write(name, "<bytes never read>");
    for (int i = 0; i < 4; ++i) tree.write("good" + std::to_string(i) + ".txt", "lighthouse keeper " + std::to_string(i));
    IndexOptions options;
    options.concurrency = 2;
    options.extraction = faultyHelper();

    const IndexReport first = indexTree(options);
    EXPECT_EQ(first.scanned, 8);
    EXPECT_EQ(first.indexed, 8);
    EXPECT_EQ(first.readerFailures, 4);
    for (int i = 0; i < 4; ++i) {
        const auto good = tree.path() / ("good" + std::to_string(i) + ".txt");
        EXPECT_EQ(chunkTexts(good), std::vector<std::string>{"lighthouse keeper " + std::to_string(i)});
    }
    for (const char* name : bad) {
        SCOPED_TRACE(name);
        EXPECT_NE(fileID(tree.path() / name), 0);  // its name is findable
        EXPECT_TRUE(chunkTexts(tree.path() / name).empty());
    }

    // Not read again while unchanged; read again once changed.
    const IndexReport second = indexTree(options);
    EXPECT_EQ(second.skippedUnchanged, 8);
    EXPECT_EQ(second.readerFailures, 0);
    tree.write("crash.svg", "<other bytes, still never read>");
    const IndexReport third = indexTree(options);
    EXPECT_EQ(third.indexed, 1);
    EXPECT_EQ(third.readerFailures, 1);
}

class WatchedHostileFiles : public test::WatcherFixture {};

// Symptom: a 5 KB SVG dropped into a watched folder killed the application,
// and the next launch caught up on the same file.
TEST_F(WatchedHostileFiles, AWatchedFolderHoldingACrashingFileIsStillWatched) {
    auto watcher = track(IndexWatcher::create(dbPath(), 0.6, 0.2, indexerFactory({}, faultyHelper()),
                                              updates_.callback()));
    ASSERT_EQ(watcher->start().size(), 1u);
    write("crash.svg", "<svg/>");
    write("notes.txt", "harbour master");
    EXPECT_TRUE(test::eventually([&] { return hasRow(at("crash.svg")) && isSearchable(at("notes.txt"), "harbour"); }));
    write("later.txt", "tide tables");
    EXPECT_TRUE(test::eventually([&] { return isSearchable(at("later.txt"), "tide"); }));
}

}  // namespace
}  // namespace quarn
