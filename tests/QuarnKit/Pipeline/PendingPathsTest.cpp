/*
 * Checks a queue of paths by adding, taking and restoring entries, then comparing whole entries,
 * order included.
 */
#include "QuarnKit/Pipeline/PendingPaths.hpp"

#include <gtest/gtest.h>

namespace quarn {
namespace {

using Entry = PendingPaths::Entry;

TEST(PendingPaths, KeepsEachPathOnceInArrivalOrder) {
    PendingPaths pending;
    pending.add("/r/a", 10);
    pending.add("/r/b", 20);
    pending.add("/r/a", 30);  // keeps its place and its older cursor
    pending.add("/r/c", 30);
    EXPECT_EQ(pending.size(), 3u);
    // Taking two leaves /r/c queued, so it later comes out ahead of the re-added /r/a.
    EXPECT_EQ(pending.take(2), (std::vector<Entry>{{"/r/a", 0, 10}, {"/r/b", 0, 20}}));
    pending.add("/r/a", 40);  // taken, so new again
    EXPECT_EQ(pending.take(10), (std::vector<Entry>{{"/r/c", 0, 30}, {"/r/a", 0, 40}}));
    EXPECT_TRUE(pending.empty());
    EXPECT_TRUE(pending.take(5).empty());
}

TEST(PendingPaths, RestoredEntriesMergeWithPathsThatArrivedMeanwhile) {
    PendingPaths pending;
    pending.add("/r/a", 50);
    // /r/a is already pending at cursor 50; the merged entry carries the restored 2 and the older
    // cursor, 10.
    pending.restore({"/r/a", 2, 10});
    pending.restore({"/r/b", 1, 20});
    EXPECT_EQ(pending.take(10), (std::vector<Entry>{{"/r/a", 2, 10}, {"/r/b", 1, 20}}));
}

}  // namespace
}  // namespace quarn
