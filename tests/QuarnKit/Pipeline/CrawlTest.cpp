/*
 * Runs an Indexer's folder walk over temporary trees and checks which files and package folders it
 * returns, in what order, and how it counts what it could not reach. The fixture's crawl() makes a
 * new Indexer over the shared store and keeps just the file list. The test of unreachable trees
 * keeps its Indexer instead, so that the walk's count and the report of a full index() run can be
 * held to the same number.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <string>

#include "IndexerFakes.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/Enricher.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"
#include "support/FolderChain.hpp"
#include "support/PeakHeap.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

class Crawl : public ::testing::Test {
protected:
    std::vector<fs::path> crawl(const fs::path& root, IndexOptions options = {}) { return indexer(options)->crawl(root).files; }

    std::unique_ptr<Indexer> indexer(IndexOptions options = {}) {
        return std::make_unique<Indexer>(store, std::make_shared<test::RecordingEmbedder>(), std::make_shared<Enricher>(),
                                         options);
    }

    test::TempDir tree;
    // A folder apart from `tree`, so the store's own files never turn up in a walk. It is declared
    // before the store, which needs its path and is destroyed before the folder is.
    test::TempDir data;
    IndexStore store{(data.path() / "index.sqlite").string()};
};

TEST_F(Crawl, ReturnsReadableFilesAndPackagesInWalkOrder) {
    test::writeTree(tree);
    EXPECT_EQ(crawl(tree.path()), test::crawledTree(tree));
}

TEST_F(Crawl, HoldsFilesAndPackagesToTheSizeLimit) {
    tree.write("five.txt", "12345");
    tree.write("six.txt", "123456");
    tree.write("Small.key/Index/a.iwa", "12");
    tree.write("Large.numbers/Index/a.iwa", "123");
    tree.write("Large.numbers/Index/b.iwa", "4567");
    IndexOptions options;
    // The limit is inclusive: five.txt with 5 bytes stays and six.txt goes. A package is measured
    // by the sum of its files, so Large.numbers is dropped at 3 + 4 = 7 bytes though each part
    // would fit.
    options.maxFileSize = 5;
    EXPECT_EQ(crawl(tree.path(), options),
              (std::vector<fs::path>{tree.path() / "Small.key", tree.path() / "five.txt"}));
}

TEST_F(Crawl, PassesOverPackagesTheExtractorRefusesWithoutEnteringThem) {
    tree.write("NoIndex.pages/inner.txt", "a package folder without an Index folder");
    // Its last extension is .d, so it is no package and the walk enters it.
    tree.write("Folder.key.d/inner.txt", "an ordinary folder");
    EXPECT_EQ(crawl(tree.path()), (std::vector<fs::path>{tree.path() / "Folder.key.d/inner.txt"}));
}

// Trees the walk cannot wholly reach. What it leaves out is counted, by the
// walk and in the run's report; the walk holds little memory whatever the
// depth (a chain of 6,000 folders once cost it 1.7 GB, one of 1,000 some
// 50 MB).
struct UnreachableRow {
    const char* name;
    std::function<bool(const fs::path&)> build;
    std::size_t files;  // crawled
    // A subtree that is not entered counts once, however much lies below it.
    int unreached;
};

// The keys are folders below the root. The files at 0 and 255 are found; the folder at 256 is not
// entered, so the files at 256 and 1000 are missed.
const std::map<int, test::ChainFile> kChainFiles{
    {0, {"a.txt", "top"}}, {255, {"a.txt", "256 levels down"}}, {256, {"a.txt", "257 levels down"}}, {1000, {"a.txt", "at the bottom"}}};

TEST_F(Crawl, CountsWhatTheWalkCannotReach) {
    const UnreachableRow rows[] = {
        {"a chain 1,000 deep, a folder 256 down not entered",
         [](const fs::path& root) { return test::makeFolderChain(root, 1000, "d", kChainFiles); }, 2, 1},
        {"a Pages package holding a chain 1,000 deep",
         [](const fs::path& root) {
             // The package is returned as one entry, and the depth inside it adds nothing to the
             // count.
             fs::create_directories(root / "Deep.pages/Index");
             return test::makeFolderChain(root / "Deep.pages/Index", 1000, "d",
                                          {{0, {"a.iwa", "x"}}, {255, {"b.iwa", "x"}}, {1000, {"c.iwa", "x"}}});
         },
         1, 0},
        {"a file past PATH_MAX",
         [](const fs::path& root) {
             // Each folder adds 200 bytes to the path with its separator. Where PATH_MAX is 4096
             // this makes 21 folders and 4,200 bytes, just past the limit.
             return test::makeFolderChain(root, PATH_MAX / 200 + 1, std::string(199, 'd'),
                                          {{1, {"a.txt", "near"}}, {PATH_MAX / 200 + 1, {"a.txt", "past PATH_MAX"}}});
         },
         1, 1},
    };
    for (const UnreachableRow& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir root;
        ASSERT_TRUE(row.build(root.path()));
        const auto walker = indexer();
        Indexer::Crawled crawled;
        // The result is assigned to a variable outside the lambda so that it can be checked after
        // the measurement.
        const long long peak = test::peakHeapDuring([&] { crawled = walker->crawl(root.path()); });
        EXPECT_EQ(crawled.files.size(), row.files);
        EXPECT_EQ(crawled.unreached.total(), row.unreached);
        if (test::kCanWatchHeap) {
            // One mebibyte, whatever the depth of the tree.
            EXPECT_LT(peak, 1 << 20);
        }
        // index() walks the tree again, outside the heap measurement, and has to report the same
        // number.
        EXPECT_EQ(walker->index(root.path()).unreached, row.unreached);
    }
}

TEST_F(Crawl, AMissingRootGivesNothing) {
    EXPECT_TRUE(crawl(tree.path() / "missing").empty());
    // A root that is a file is not returned as a result of its own.
    EXPECT_TRUE(crawl(tree.write("file.txt", "not a folder")).empty());
}

}  // namespace
}  // namespace quarn
