/*
 * Checks which embedder EmbedderFactory::best() hands out for a given state of the disk, the hub
 * and the environment: a loaded MLXEmbedderBridge when the model can be had, the system Embedder
 * otherwise. The cases first arrange a ModelHome, then call the factory with downloads allowed or
 * not, and tell the kind of embedder by a dynamic cast. The count of hub requests shows whether an
 * answer was reached offline.
 */
#include "QuarnML/EmbedderFactory.hpp"

#include <gtest/gtest.h>

#include "QuarnKit/Pipeline/Embedder.hpp"
#include "QuarnML/MLXEmbedderBridge.hpp"
#include "support/ModelHome.hpp"

namespace quarn {
namespace {

bool isSystem(const std::shared_ptr<TextEmbedding>& embedder) {
    return dynamic_cast<Embedder*>(embedder.get()) != nullptr;
}

std::shared_ptr<MLXEmbedderBridge> asBridge(const std::shared_ptr<TextEmbedding>& embedder) {
    return std::dynamic_pointer_cast<MLXEmbedderBridge>(embedder);
}

class EmbedderFactoryTest : public ::testing::Test {
protected:
    test::ModelHome home_;
};

TEST_F(EmbedderFactoryTest, NamesTheTransformerSpace) { EXPECT_EQ(EmbedderFactory::space, "e5"); }

TEST_F(EmbedderFactoryTest, QuarnNoMLXAlwaysGivesTheSystemEmbedder) {
    // The model is both installed and served, so nothing but the variable can account for the
    // system embedder.
    home_.installEmbedder();
    home_.serveEmbedder();
    for (const char* value : {"1", ""}) {
        SCOPED_TRACE(value);
        home_.environment().set("QUARN_NO_MLX", value);
        EXPECT_TRUE(isSystem(EmbedderFactory::best(true)));
        EXPECT_TRUE(isSystem(EmbedderFactory::best(false)));
    }
    // Zero even after best(true): the variable is obeyed before a download is tried.
    EXPECT_EQ(home_.hubRequests(), 0);
}

TEST_F(EmbedderFactoryTest, WithoutTheModelAndWithoutDownloadsGivesTheSystemEmbedderOffline) {
    // The hub could deliver the model, so zero requests below means best(false) did not ask.
    home_.serveEmbedder();
    EXPECT_FALSE(EmbedderFactory::isCached());
    EXPECT_TRUE(isSystem(EmbedderFactory::best(false)));
    EXPECT_EQ(home_.hubRequests(), 0);
}

// Regression: a partial cache folder counts as cached, and its load went to
// the network to complete it although downloads were not allowed.
TEST(EmbedderFactoryPartialTest, APartialDownloadIsNotCompletedWhenDownloadsAreNotAllowed) {
    const std::vector<std::pair<const char*, std::filesystem::path>> rows{
        {"hub cache", ".cache/huggingface/hub/models--intfloat--multilingual-e5-small"},
        {"documents folder", "Documents/huggingface/models/intfloat/multilingual-e5-small"},
    };
    for (const auto& [name, folder] : rows) {
        SCOPED_TRACE(name);
        // A fresh home for each row, or the first row's folder would make the second look cached
        // too.
        test::ModelHome home;
        home.serveEmbedder();
        std::filesystem::create_directories(home.home() / folder);
        // An empty folder is enough here, so a true isCached() does not promise that a load
        // succeeds.
        EXPECT_TRUE(EmbedderFactory::isCached());
        EXPECT_TRUE(isSystem(EmbedderFactory::best(false)));
        EXPECT_EQ(home.hubRequests(), 0);
    }
}

TEST_F(EmbedderFactoryTest, TheModelOnDiskGivesALoadedBridgeThatStaysOffline) {
    home_.installEmbedder();
    const auto bridge = asBridge(EmbedderFactory::best(false));
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->space(), "e5");
    EXPECT_EQ(bridge->dimension(), int(home_.encoder().hiddenSize));
    EXPECT_TRUE(bridge->inner().isLoaded());
    EXPECT_TRUE(bridge->inner().localOnly());
    EXPECT_EQ(bridge->inner().modelID(), "intfloat/multilingual-e5-small");
    EXPECT_FALSE(bridge->inner().applyLayerNorm());
    EXPECT_EQ(home_.hubRequests(), 0);
}

TEST_F(EmbedderFactoryTest, DownloadsTheModelWhenAllowed) {
    home_.serveEmbedder();
    std::vector<double> fractions;
    const auto bridge = asBridge(EmbedderFactory::best(true, [&](double f) { fractions.push_back(f); }));
    ASSERT_TRUE(bridge);
    // Unlike the bridge from best(false), this one keeps its access to the hub.
    EXPECT_FALSE(bridge->inner().localOnly());
    EXPECT_EQ(bridge->dimension(), int(home_.encoder().hiddenSize));
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(EmbedderFactory::isCached());
}

TEST_F(EmbedderFactoryTest, AFailedDownloadFallsBackToTheSystemEmbedder) {
    EXPECT_TRUE(isSystem(EmbedderFactory::best(true)));  // the hub has no such model
    // Requests were made, so the fallback came after a real attempt.
    EXPECT_GT(home_.hubRequests(), 0);
}

}  // namespace
}  // namespace quarn
