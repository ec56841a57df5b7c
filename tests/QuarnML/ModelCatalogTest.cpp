/*
 * Pins the two catalog entries, the text form of their sizes and the lookup that tells whether a
 * model is on disk. The lookup tests point HOME and the hub variables at a temporary folder,
 * create at most one candidate folder there, and then ask the catalog. The environment has to be
 * set before the call, since that is what steers the lookup.
 */
#include "QuarnML/ModelCatalog.hpp"

#include <gtest/gtest.h>

#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

TEST(ModelCatalogTest, DescribesBothModelsEmbedderFirst) {
    // An ASSERT, because the next two lines index entries 0 and 1 and must not run on a shorter
    // list.
    ASSERT_EQ(ModelCatalog::all().size(), 2u);
    EXPECT_EQ(ModelCatalog::all()[0], ModelCatalog::embedder());
    EXPECT_EQ(ModelCatalog::all()[1], ModelCatalog::captioner());
    EXPECT_EQ(ModelCatalog::embedder().id, "intfloat/multilingual-e5-small");
    EXPECT_EQ(ModelCatalog::embedder().name, "Language understanding");
    EXPECT_EQ(ModelCatalog::embedder().approximateBytes, 465000000);
    EXPECT_EQ(ModelCatalog::captioner().id, "HuggingFaceTB/SmolVLM2-500M-Video-Instruct-mlx");
    EXPECT_EQ(ModelCatalog::captioner().name, "Image understanding");
    EXPECT_EQ(ModelCatalog::captioner().approximateBytes, 972000000);
    EXPECT_EQ(ModelCatalog::captioner().purpose,
              "Writes a sentence describing every picture and screenshot \u2014 and any page of a document that is a "
              "picture rather than text \u2014 so they become searchable by what is in them.");
}

TEST(ModelCatalogTest, SizesAreDecimalMegabytesOrGigabytes) {
    struct Row {
        std::int64_t bytes;
        const char* text;
    };
    // Units are powers of 1000. Megabytes keep at most one decimal and gigabytes at most two, with
    // trailing zeros dropped: 123456789 bytes are 123.456789 MB, shown as "123.5 MB", while
    // 2000000000 gives "2 GB" and not "2.00 GB".
    for (const Row row : {Row{465000000, "465 MB"}, Row{972000000, "972 MB"}, Row{1500000, "1.5 MB"},
                          Row{123456789, "123.5 MB"}, Row{1440000000, "1.44 GB"}, Row{2000000000, "2 GB"}}) {
        SCOPED_TRACE(row.text);
        const BundledModel model{"x/y", "n", "p", row.bytes};
        EXPECT_EQ(model.sizeDescription(), row.text);
    }
    EXPECT_EQ(ModelCatalog::embedder().sizeDescription(), "465 MB");
    EXPECT_EQ(ModelCatalog::captioner().sizeDescription(), "972 MB");
}

TEST(ModelCatalogTest, IsCachedWhenAnythingExistsAtEitherLocation) {
    struct Row {
        const char* name;
        const char* folder;  // relative to the temp folder; null: nothing
        bool cached;
    };
    const std::vector<Row> rows{
        {"neither location", nullptr, false},
        {"plain folder under Documents", "home/Documents/huggingface/models/intfloat/multilingual-e5-small", true},
        {"hub cache folder", "hub/models--intfloat--multilingual-e5-small", true},
        {"default hub cache is not where downloads go", "home/.cache/huggingface/hub/models--intfloat--multilingual-e5-small", false},
        {"another model's folder", "hub/models--intfloat--multilingual-e5-base", false},
        {"a download still staged beside the cache", "hub/.downloading.models--intfloat--multilingual-e5-small", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Built anew in each round, so a folder created for one row cannot make the next row look
        // cached.
        test::TempDir dir;
        test::ScopedEnvironment environment;
        environment.set("HOME", (dir.path() / "home").string());
        environment.set("HF_HUB_CACHE", (dir.path() / "hub").string());
        // The null check matters: a null pointer cannot be turned into a path. That row leaves
        // both locations absent.
        if (row.folder) fs::create_directories(dir.path() / row.folder);  // empty: a partial download counts
        EXPECT_EQ(ModelCatalog::isCached("intfloat/multilingual-e5-small"), row.cached);
        EXPECT_EQ(ModelCatalog::embedder().isDownloaded(), row.cached);
        // An unrelated id stays uncached in every row, so the lookup must depend on the id and not
        // just on some model being there.
        EXPECT_FALSE(ModelCatalog::isCached("someone/else"));
    }
}

TEST(ModelCatalogTest, WithoutHubVariablesTheCacheIsUnderTheHomeFolder) {
    test::TempDir dir;
    test::ScopedEnvironment environment;
    environment.set("HOME", dir.path().string());
    // A value inherited from the shell that runs the tests would move the cache elsewhere, and the
    // folder created below would not be found.
    for (const char* name : {"HF_HUB_CACHE", "HF_HOME", "XDG_CACHE_HOME"}) environment.unset(name);
    EXPECT_FALSE(ModelCatalog::isCached("intfloat/multilingual-e5-small"));
    fs::create_directories(dir.path() / ".cache/huggingface/hub/models--intfloat--multilingual-e5-small");
    EXPECT_TRUE(ModelCatalog::isCached("intfloat/multilingual-e5-small"));
}

}  // namespace
}  // namespace quarn
