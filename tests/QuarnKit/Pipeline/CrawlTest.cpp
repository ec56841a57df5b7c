#include <gtest/gtest.h>

#include "IndexerFakes.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/Enricher.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

class Crawl : public ::testing::Test {
protected:
    std::vector<fs::path> crawl(const fs::path& root, IndexOptions options = {}) {
        Indexer indexer(store, std::make_shared<test::RecordingEmbedder>(), std::make_shared<Enricher>(),
                        options);
        return indexer.crawl(root);
    }

    test::TempDir tree;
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
    options.maxFileSize = 5;
    EXPECT_EQ(crawl(tree.path(), options),
              (std::vector<fs::path>{tree.path() / "Small.key", tree.path() / "five.txt"}));
}

TEST_F(Crawl, PassesOverPackagesTheExtractorRefusesWithoutEnteringThem) {
    tree.write("NoIndex.pages/inner.txt", "a package folder without an Index folder");
    tree.write("Folder.key.d/inner.txt", "an ordinary folder");
    EXPECT_EQ(crawl(tree.path()), (std::vector<fs::path>{tree.path() / "Folder.key.d/inner.txt"}));
}

TEST_F(Crawl, AMissingRootGivesNothing) {
    EXPECT_TRUE(crawl(tree.path() / "missing").empty());
    EXPECT_TRUE(crawl(tree.write("file.txt", "not a folder")).empty());
}

}  // namespace
}  // namespace quarn
