/*
 * Drives EventDelivery on a SerialQueue and watches the ID it reports as latest. That ID moves
 * when a delivery runs on the queue, not when deliver is called, and holds keep it back. An empty
 * sync serves as a barrier: it returns once the work queued before it has run, so the checks after
 * it see a settled state.
 */
#include "Platform/FileEvents/EventDelivery.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace quarn {
namespace {

TEST(EventDelivery, TheLatestIdFollowsDeliveriesOnTheQueue) {
    auto queue = std::make_shared<SerialQueue>("test.delivery");
    std::vector<std::string> seen;
    auto delivery = std::make_shared<EventDelivery>(
        queue, [&](std::vector<std::string> paths) { seen.insert(seen.end(), paths.begin(), paths.end()); },
        kEventsSinceNow);
    EXPECT_EQ(delivery->latestEventID(), 0u);
    // Starts at 1 so that the 0 expected below can only come from the posted block.
    FileEventID latestBefore = 1;
    // Queued ahead of both deliveries, so it must read 0 even if it runs after the deliver calls
    // have returned.
    queue->post([&] { latestBefore = delivery->latestEventID(); });
    delivery->deliver({"/r/a"}, 10);
    delivery->deliver({"/r/b"}, 20);
    queue->sync([] {});
    EXPECT_EQ(latestBefore, 0u);
    EXPECT_EQ(delivery->latestEventID(), 20u);
    EXPECT_EQ(seen, (std::vector<std::string>{"/r/a", "/r/b"}));
}

// A catch-up scan in progress keeps the cursor where the scan began, so a
// cursor stored meanwhile replays what the scan has not delivered yet.
TEST(EventDelivery, HoldsKeepTheCursorBackUntilReleasedAfterTheirDeliveries) {
    auto queue = std::make_shared<SerialQueue>("test.delivery");
    auto delivery = std::make_shared<EventDelivery>(queue, [](std::vector<std::string>) {}, 5);
    EXPECT_EQ(delivery->latestEventID(), 5u);
    delivery->hold(1, 5);
    delivery->hold(2, 30);
    delivery->deliver({"/r/a"}, 40);
    queue->sync([] {});
    // The smallest hold wins: 5 out of 5 and 30, although 40 has been delivered.
    EXPECT_EQ(delivery->latestEventID(), 5u);
    delivery->hold(1, 8);  // the smaller hold stands
    delivery->releaseAfterDeliveries(1);
    queue->sync([] {});
    EXPECT_EQ(delivery->latestEventID(), 30u);
    // Given an ID, the call moves hold 2 from 30 to 35 instead of ending it. The later call
    // without one ends it, and the delivered 40 shows.
    delivery->releaseAfterDeliveries(2, 35);
    queue->sync([] {});
    EXPECT_EQ(delivery->latestEventID(), 35u);
    delivery->releaseAfterDeliveries(2);
    queue->sync([] {});
    EXPECT_EQ(delivery->latestEventID(), 40u);
}

TEST(EventDelivery, NothingIsDeliveredAfterStop) {
    auto queue = std::make_shared<SerialQueue>("test.delivery");
    int calls = 0;
    auto delivery = std::make_shared<EventDelivery>(queue, [&](std::vector<std::string>) { ++calls; }, kEventsSinceNow);
    delivery->deliver({"/r/a"}, 1);
    delivery->stop();
    // The first delivery may or may not have run before stop, so the count is recorded rather than
    // assumed to be 1.
    int afterStop = calls;
    delivery->deliver({"/r/b"}, 2);
    queue->sync([] {});
    EXPECT_EQ(calls, afterStop);
    EXPECT_TRUE(delivery->stopped());
}

}  // namespace
}  // namespace quarn
