/*
 * Exercises the one embedder that the whole process shares: how it is stored, upgraded, released
 * when idle and loaded again. Until something is stored, callers get a fresh system embedder; a
 * preload or upgrade stores either that kind or the bridge to the transformer model. A release
 * unloads the model but keeps the bridge, which loads it again on the next use. Because this state
 * is static, the fixture resets it around every test and drives idle time with a manual clock, so
 * no test waits for real seconds.
 */
#include "QuarnML/SharedEmbedder.hpp"

#include <gtest/gtest.h>

#include "QuarnKit/Pipeline/Embedder.hpp"
#include "QuarnML/MLXEmbedderBridge.hpp"
#include "support/Eventually.hpp"
#include "support/ManualClock.hpp"
#include "support/ModelHome.hpp"

namespace quarn {
namespace {

// The two kinds share the TextEmbedding interface, so the concrete type is the way to tell them
// apart. A null pointer gives false.
bool isSystemEmbedder(const std::shared_ptr<TextEmbedding>& embedder) {
    return dynamic_cast<Embedder*>(embedder.get()) != nullptr;
}

// Null when the current embedder is a system one, so a caller must be sure that a bridge is stored
// before using the result.
std::shared_ptr<MLXEmbedderBridge> storedBridge() {
    return std::dynamic_pointer_cast<MLXEmbedderBridge>(SharedEmbedder::current());
}

// Waits until the stored bridge's model is loaded; true iff it was in time.
bool waitUntilLoaded() {
    return test::eventually([] { return storedBridge()->inner().isLoaded(); });
}

// Each test starts from nothing stored, with its own home folder and clock.
class SharedEmbedderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the reset: the timeout is read from the environment once after a reset, and
        // a value from the developer's shell would otherwise replace the default of 900.
        home_.environment().unset("QUARN_EMBEDDER_IDLE");
        SharedEmbedder::resetForTesting(clock_.function());
    }
    // Runs before the fixture's members are destroyed, so the shared state is reset while the
    // clock it was given still exists.
    void TearDown() override { SharedEmbedder::resetForTesting(); }

    // The transformer embedder stored, its model loaded, the clock's now as
    // its last use.
    void storeTransformer() {
        // The model must be on disk before the preload. Otherwise the system embedder would be
        // stored, and a later preload would not replace it.
        home_.installEmbedder();
        SharedEmbedder::preload(false);
        ASSERT_TRUE(SharedEmbedder::isReady());
        SharedEmbedder::markUsed();
    }

    test::ModelHome home_;
    test::ManualClock clock_;
};

TEST(SharedEmbedderTimeoutTest, ParsesWholeNumbersOnly) {
    struct Row {
        std::optional<std::string_view> raw;
        double expected;
    };
    // The entire string has to be a number; fractions and exponents are accepted, so "1e3" is
    // 1000. Trailing text, as in "12s", a leading space, an empty string or no value at all fall
    // back to 900.
    const std::vector<Row> rows{
        {"120", 120}, {"120.5", 120.5}, {"0", 0}, {"1e3", 1000}, {std::nullopt, 900},
        {"", 900},    {"soon", 900},    {"12s", 900}, {" 120", 900},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.raw ? std::string(*row.raw) : "absent");
        EXPECT_DOUBLE_EQ(SharedEmbedder::parseIdleTimeout(row.raw), row.expected);
    }
}

TEST_F(SharedEmbedderTest, ReadsTheIdleTimeoutFromTheEnvironmentOnce) {
    EXPECT_DOUBLE_EQ(SharedEmbedder::idleTimeout(), 900);
    home_.environment().set("QUARN_EMBEDDER_IDLE", "120");
    EXPECT_DOUBLE_EQ(SharedEmbedder::idleTimeout(), 900);  // computed already
    SharedEmbedder::resetForTesting(clock_.function());
    EXPECT_DOUBLE_EQ(SharedEmbedder::idleTimeout(), 120);
    home_.environment().set("QUARN_EMBEDDER_IDLE", "two minutes");
    SharedEmbedder::resetForTesting(clock_.function());
    EXPECT_DOUBLE_EQ(SharedEmbedder::idleTimeout(), 900);
    SharedEmbedder::setIdleTimeout(5);
    EXPECT_DOUBLE_EQ(SharedEmbedder::idleTimeout(), 5);
}

TEST_F(SharedEmbedderTest, BeforeAPreloadEachCallGetsAFreshSystemEmbedder) {
    // Both results are kept alive while their addresses are compared; an object freed early could
    // hand its address to the next one.
    const auto first = SharedEmbedder::current();
    const auto second = SharedEmbedder::current();
    EXPECT_TRUE(isSystemEmbedder(first) && isSystemEmbedder(second));
    EXPECT_NE(first.get(), second.get());
    EXPECT_FALSE(SharedEmbedder::isReady());
}

TEST_F(SharedEmbedderTest, APreloadWithoutTheModelStoresTheSystemEmbedderForGood) {
    SharedEmbedder::preload(false);
    const auto stored = SharedEmbedder::current();
    EXPECT_TRUE(isSystemEmbedder(stored));
    EXPECT_EQ(SharedEmbedder::current().get(), stored.get());
    home_.installEmbedder();
    SharedEmbedder::preload(false);  // one is stored: nothing changes
    EXPECT_EQ(SharedEmbedder::current().get(), stored.get());
    // Far beyond the 900 second default, yet nothing is released: the stored system embedder has
    // no model to unload.
    clock_.advance(1e7);
    EXPECT_FALSE(SharedEmbedder::releaseIfIdle());
    EXPECT_EQ(home_.hubRequests(), 0);
}

TEST_F(SharedEmbedderTest, APreloadWithTheModelStoresTheBridge) {
    storeTransformer();
    const auto stored = storedBridge();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->inner().isLoaded());
    SharedEmbedder::preload(false);
    EXPECT_EQ(storedBridge(), stored);
}

TEST_F(SharedEmbedderTest, AnUpgradeReplacesTheSystemEmbedderOnceTheModelIsOnDisk) {
    SharedEmbedder::preload(false);
    SharedEmbedder::upgradeIfPossible();  // no model yet
    EXPECT_FALSE(SharedEmbedder::isReady());
    home_.installEmbedder();
    SharedEmbedder::upgradeIfPossible();
    EXPECT_TRUE(SharedEmbedder::isReady());
    const auto bridge = storedBridge();
    // Unloading first makes a needless load visible. Had the upgrade loaded the model again,
    // isLoaded() would be true below.
    bridge->unload();
    SharedEmbedder::upgradeIfPossible();  // the bridge is stored: nothing is loaded
    EXPECT_EQ(storedBridge(), bridge);
    EXPECT_FALSE(bridge->inner().isLoaded());
}

TEST_F(SharedEmbedderTest, AnUpgradeWithoutAnythingStoredStoresTheBridge) {
    home_.installEmbedder();
    SharedEmbedder::upgradeIfPossible();
    EXPECT_TRUE(SharedEmbedder::isReady());
}

TEST_F(SharedEmbedderTest, ReleasesTheModelOnceIdleForTheTimeout) {
    storeTransformer();
    SharedEmbedder::setIdleTimeout(120);
    clock_.advance(119);
    EXPECT_FALSE(SharedEmbedder::releaseIfIdle());
    EXPECT_TRUE(storedBridge()->inner().isLoaded());
    // 119 seconds are below the limit, 119 + 1 = 120 reach it. The limit itself already counts as
    // idle.
    clock_.advance(1);
    EXPECT_TRUE(SharedEmbedder::releaseIfIdle());
    EXPECT_FALSE(storedBridge()->inner().isLoaded());
    EXPECT_TRUE(SharedEmbedder::releaseIfIdle());  // still idle: released again
    EXPECT_TRUE(SharedEmbedder::isReady());        // the bridge stays stored
}

TEST_F(SharedEmbedderTest, TheFirstReleaseSeesNoIdleTime) {
    home_.installEmbedder();
    SharedEmbedder::preload(false);
    SharedEmbedder::setIdleTimeout(0.5);
    // There was no markUsed() after the preload. The first call finds 0 idle seconds, below 0.5;
    // one second later the limit is passed.
    EXPECT_FALSE(SharedEmbedder::releaseIfIdle());
    clock_.advance(1);
    EXPECT_TRUE(SharedEmbedder::releaseIfIdle());
}

TEST_F(SharedEmbedderTest, ASearchMarksUse) {
    storeTransformer();
    SharedEmbedder::setIdleTimeout(120);
    clock_.advance(100);
    SharedEmbedder::markUsed();
    clock_.advance(100);
    // 200 seconds have passed since the load but 100 since the last use, and the latter is what is
    // held against 120.
    EXPECT_FALSE(SharedEmbedder::releaseIfIdle());
}

// Regression: only searches and warm() counted as use, so during a long
// indexing run without searches the model was dropped and loaded again.
TEST_F(SharedEmbedderTest, EveryEmbeddingThroughTheSharedEmbedderMarksUse) {
    storeTransformer();
    SharedEmbedder::setIdleTimeout(120);
    // Indexing works through an embedder obtained from the shared one, so uses of this derived
    // object must count as uses of the shared model too.
    const auto worker = SharedEmbedder::current()->forWorker();
    for (int minute = 0; minute < 10; ++minute) {
        // Ten steps of 60 seconds add up to 600, five times the timeout. If embedding did not mark
        // use, the release in the second round would find 120 idle seconds and succeed.
        clock_.advance(60);
        ASSERT_TRUE(worker->embed("chunk of a long indexing run", std::nullopt));
        EXPECT_FALSE(SharedEmbedder::releaseIfIdle());
    }
    EXPECT_TRUE(storedBridge()->inner().isLoaded());
}

// The reload after a release reads the local cache only, even for a model
// that was downloaded by a preload that allowed downloads.
TEST_F(SharedEmbedderTest, TheReloadAfterAReleaseNeverDownloads) {
    home_.serveEmbedder();
    SharedEmbedder::preload(true);
    ASSERT_TRUE(SharedEmbedder::isReady());
    // Taken after the download, as the baseline: the number may not grow from here on.
    const int requests = home_.hubRequests();
    SharedEmbedder::markUsed();
    clock_.advance(SharedEmbedder::idleTimeout());
    ASSERT_TRUE(SharedEmbedder::releaseIfIdle());

    // With the cache gone, a local load has to fail. The embedding then comes back empty and the
    // request count stays the same, which shows that no download was tried.
    home_.removeHubCache();
    EXPECT_FALSE(SharedEmbedder::current()->embed("fox", std::nullopt));
    EXPECT_EQ(home_.hubRequests(), requests);
    home_.installEmbedder();
    // The earlier failure is not remembered: once the files are back, the same shared embedder
    // loads them and answers.
    EXPECT_TRUE(SharedEmbedder::current()->embed("fox", std::nullopt));
}

TEST_F(SharedEmbedderTest, WarmMarksUseAndLoadsInTheBackground) {
    storeTransformer();
    SharedEmbedder::setIdleTimeout(120);
    clock_.advance(120);
    ASSERT_TRUE(SharedEmbedder::releaseIfIdle());
    SharedEmbedder::warm();
    // The release is refused because warm() has just marked use, so idle time is 0 again. The load
    // runs in the background and may still be going on, hence the wait below.
    EXPECT_FALSE(SharedEmbedder::releaseIfIdle());
    EXPECT_TRUE(waitUntilLoaded());
}

TEST_F(SharedEmbedderTest, WarmWithTheSystemEmbedderOnlyMarksUse) {
    SharedEmbedder::preload(false);
    SharedEmbedder::warm();
    EXPECT_TRUE(isSystemEmbedder(SharedEmbedder::current()));
}

}  // namespace
}  // namespace quarn
