/*
 * Checks MLXEmbedderBridge, which puts an MLXTextEmbedder behind the TextEmbedding interface. Text
 * goes in through embed(), embedQuery() or embedBatch(), is run by the inner embedder in the
 * passage or query role, and comes back as plain rows or as a vector tagged with the bridge's
 * space. The fixture keeps its own pointer to the inner embedder, so a test can act through the
 * bridge and look at the model's state directly. The last test swaps in a FakeTextEmbedder to hold
 * a pass open while an unload is asked for.
 */
#include "QuarnML/MLXEmbedderBridge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "FakeTextEmbedder.hpp"
#include "support/FloatCompare.hpp"
#include "support/ModelHome.hpp"

namespace quarn {
namespace {

using Role = MLXTextEmbedder::Role;

class MLXEmbedderBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_.installEmbedder();
        inner_ = std::make_shared<MLXTextEmbedder>(test::ModelHome::kEmbedderID, false);
        // Local-only, so a model missing from the cache fails at once instead of turning to the
        // hub.
        inner_->setLocalOnly(true);
        bridge_ = std::make_shared<MLXEmbedderBridge>(inner_, "e5");
    }

    test::ModelHome home_;
    // Shared with bridge_: a load or unload through the bridge shows here.
    std::shared_ptr<MLXTextEmbedder> inner_;
    std::shared_ptr<MLXEmbedderBridge> bridge_;
};

TEST_F(MLXEmbedderBridgeTest, BlankTextGivesNothingAndLeavesTheModelAlone) {
    int uses = 0;
    bridge_->setUseObserver([&] { ++uses; });
    for (const char* text : {"", "   ", " \n\t\r\n "}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(bridge_->embed(text, std::nullopt));
        EXPECT_FALSE(bridge_->embedQuery(text, "Latn"));
    }
    // Text that trims to nothing is turned away before the load and before the use observer.
    EXPECT_FALSE(inner_->isLoaded());
    EXPECT_EQ(uses, 0);
}

TEST_F(MLXEmbedderBridgeTest, EmbedsTrimmedTextAsAPassageInItsOwnSpace) {
    const auto vector = bridge_->embed("  meeting notes\n", "Cyrl");
    ASSERT_TRUE(vector);
    EXPECT_EQ(vector->space, "e5");
    // Exact equality holds because both sides run the same trimmed text as a batch of one; the
    // script argument does not change the vector.
    EXPECT_EQ(vector->values, inner_->embedOne("meeting notes", Role::passage));
}

TEST_F(MLXEmbedderBridgeTest, QueriesThroughTheInterfaceUseTheQueryRole) {
    // Called through the base reference, so the test fails if embedQuery() falls back to passage
    // behaviour there.
    TextEmbedding& embedding = *bridge_;
    const auto query = embedding.embedQuery("meeting notes", std::nullopt);
    const auto passage = embedding.embed("meeting notes", std::nullopt);
    ASSERT_TRUE(query && passage);
    EXPECT_EQ(query->values, inner_->embedOne("meeting notes", Role::query));
    EXPECT_NE(query->values, passage->values);
    EXPECT_EQ(query->space, "e5");
}

TEST_F(MLXEmbedderBridgeTest, LearnsItsDimensionFromTheFirstVectorOrALoad) {
    // Zero means not known yet, so callers must not size anything by it before a load or a first
    // vector.
    EXPECT_EQ(bridge_->dimension(), 0);
    ASSERT_TRUE(bridge_->embed("invoices", std::nullopt));
    EXPECT_EQ(bridge_->dimension(), int(home_.encoder().hiddenSize));

    // A second pair is needed, since bridge_ already knows its dimension.
    auto inner = std::make_shared<MLXTextEmbedder>(test::ModelHome::kEmbedderID, false);
    inner->setLocalOnly(true);
    MLXEmbedderBridge loaded(inner, "e5");
    loaded.load();
    EXPECT_TRUE(loaded.inner().isLoaded());
    EXPECT_EQ(loaded.dimension(), int(home_.encoder().hiddenSize));
}

TEST_F(MLXEmbedderBridgeTest, BatchesKeepTheirOrderAndAnEmptyBatchDoesNoWork) {
    EXPECT_TRUE(bridge_->embedBatch({}, Role::passage).empty());
    EXPECT_FALSE(inner_->isLoaded());
    const std::vector<std::string> texts{"fox", "holiday photos"};
    const auto rows = bridge_->embedBatch(texts, Role::passage);
    ASSERT_EQ(rows.size(), texts.size());
    // Alone, a text is a batch of its own shape, whose products the BLAS
    // kernel may sum in another order: the same vector within rounding.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        const auto alone = inner_->embedOne(texts[i], Role::passage);
        ASSERT_TRUE(alone);
        EXPECT_TRUE(test::componentsWithin(rows[i], *alone, test::kUnitVectorTolerance));
    }
}

TEST_F(MLXEmbedderBridgeTest, EveryWorkerSharesTheBridge) { EXPECT_EQ(bridge_->forWorker().get(), bridge_.get()); }

TEST_F(MLXEmbedderBridgeTest, AModelThatCannotLoadGivesNothingAndWarmUpSaysSo) {
    home_.removeHubCache();
    EXPECT_FALSE(bridge_->embed("fox", std::nullopt));
    // A failed batch gives no rows at all, not one empty row per text, so check the size before
    // indexing.
    EXPECT_TRUE(bridge_->embedBatch({"fox"}, Role::passage).empty());
    EXPECT_FALSE(bridge_->warmUp());
    EXPECT_ANY_THROW(bridge_->load());
    EXPECT_EQ(bridge_->dimension(), 0);
    EXPECT_EQ(home_.hubRequests(), 0);
}

TEST_F(MLXEmbedderBridgeTest, WarmUpLoadsAndUnloadDropsTheModel) {
    EXPECT_TRUE(bridge_->warmUp());
    EXPECT_TRUE(inner_->isLoaded());
    bridge_->unload();
    EXPECT_FALSE(inner_->isLoaded());
    EXPECT_TRUE(bridge_->embed("fox", std::nullopt));  // loads again
}

TEST_F(MLXEmbedderBridgeTest, ObservesUseBeforeAndAfterEachPass) {
    int uses = 0;
    bridge_->setUseObserver([&] { ++uses; });
    ASSERT_TRUE(bridge_->embed("fox", std::nullopt));
    EXPECT_EQ(uses, 2);
    (void)bridge_->embedBatch({"a", "b"}, Role::passage);
    // Two texts in one batch add two calls, not four: the observer counts passes.
    EXPECT_EQ(uses, 4);
}

TEST_F(MLXEmbedderBridgeTest, UnloadsOnlyWhenTheConditionHolds) {
    bridge_->load();
    EXPECT_FALSE(bridge_->unloadIf([] { return false; }));
    EXPECT_TRUE(inner_->isLoaded());
    EXPECT_TRUE(bridge_->unloadIf([] { return true; }));
    EXPECT_FALSE(inner_->isLoaded());
}

TEST(MLXEmbedderBridgeWaitTest, UnloadWaitsForARunningPass) {
    std::promise<void> entered;
    std::promise<void> release;
    // The fake's lambda waits on a shared future, which can be waited on more than once; entered,
    // however, can be set a single time, so this fake serves just one pass.
    auto released = release.get_future().share();
    std::vector<std::string> events;
    std::mutex eventsMutex;
    const auto note = [&](const char* event) {
        std::lock_guard lock(eventsMutex);
        events.push_back(event);
    };
    auto inner = std::make_shared<test::FakeTextEmbedder>([&](std::size_t, const std::vector<std::string>& texts) {
        note("pass begins");
        entered.set_value();
        released.wait();
        note("pass ends");
        return test::FakeTextEmbedder::lengthRows(texts);
    });
    auto bridge = std::make_shared<MLXEmbedderBridge>(inner, "e5");
    std::thread pass([&] { (void)bridge->embedBatch({"fox"}, MLXEmbedderBridge::Role::passage); });
    // Without this wait the unload could run before the pass had started, and the order would
    // prove nothing.
    entered.get_future().wait();
    std::thread release_([&] {
        bridge->unloadIf([&] {
            // Noted inside the condition, which shows that the condition itself is not evaluated
            // until the running pass has ended.
            note("unload");
            return true;
        });
    });
    // Give the release every chance to overtake the pass before the pass ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.set_value();
    pass.join();
    release_.join();
    EXPECT_EQ(events, (std::vector<std::string>{"pass begins", "pass ends", "unload"}));
}

}  // namespace
}  // namespace quarn
