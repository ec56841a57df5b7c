#include "Platform/FileEvents/InotifyEventStream.hpp"
#include "Platform/FileEvents/RootReturns.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "support/Eventually.hpp"
#include "support/FolderChain.hpp"
#include "support/StalledMount.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

using namespace std::chrono_literals;

// The batches a stream delivered, with a bounded wait for a condition on them.
class Received {
public:
    void add(std::vector<std::string> paths) {
        std::lock_guard lock(mutex_);
        batches_.push_back(std::move(paths));
        changed_.notify_all();
    }

    // True iff every path of `expected` has been delivered within
    // test::kPatience.
    bool waitForAll(const std::set<std::string>& expected) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, test::kPatience, [&] {
            std::set<std::string> all = pathsLocked();
            return std::includes(all.begin(), all.end(), expected.begin(), expected.end());
        });
    }

    std::set<std::string> paths() {
        std::lock_guard lock(mutex_);
        return pathsLocked();
    }

    std::vector<std::vector<std::string>> batches() {
        std::lock_guard lock(mutex_);
        return batches_;
    }

private:
    std::set<std::string> pathsLocked() const {
        std::set<std::string> all;
        for (const auto& batch : batches_) all.insert(batch.begin(), batch.end());
        return all;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<std::string>> batches_;
};

class InotifyEventStreamTest : public ::testing::Test {
protected:
    std::unique_ptr<InotifyEventStream> makeStream(FileEventID since = kEventsSinceNow,
                                                   InotifyEventStream::Tuning tuning = {}) {
        FileEventStreamOptions options;
        options.roots = {root()};
        options.since = since;
        options.latency = 0.05;
        options.queue = queue_;
        options.callback = [this](std::vector<std::string> paths) { received_.add(std::move(paths)); };
        options.skipsFolder = [](std::string_view name) { return name == "dist" || name.starts_with("."); };
        options.isKnown = [this](const std::string& path) {
            std::lock_guard lock(knownMutex_);
            return known_.contains(path);
        };
        options.notice = [this](const std::string& line) {
            std::lock_guard lock(knownMutex_);
            notices_.push_back(line);
        };
        options.rootPresence = [this](const std::string& root, bool present) {
            std::lock_guard lock(knownMutex_);
            presence_.emplace_back(root, present);
        };
        return std::make_unique<InotifyEventStream>(std::move(options), tuning);
    }

    std::string root() const { return root_; }
    std::string at(const std::string& relative) const { return root() + "/" + relative; }

    void know(const std::string& path) {
        std::lock_guard lock(knownMutex_);
        known_.insert(path);
    }

    std::vector<std::string> notices() {
        std::lock_guard lock(knownMutex_);
        return notices_;
    }

    // What the stream told of its roots' presence, oldest first.
    std::vector<std::pair<std::string, bool>> presence() {
        std::lock_guard lock(knownMutex_);
        return presence_;
    }

    test::TempDir dir_;
    std::string root_ = dir_.path().string();  // the stream's one root
    std::shared_ptr<SerialQueue> queue_ = std::make_shared<SerialQueue>("test.events");
    Received received_;
    std::mutex knownMutex_;
    std::set<std::string> known_;
    std::vector<std::string> notices_;
    std::vector<std::pair<std::string, bool>> presence_;
};

TEST_F(InotifyEventStreamTest, DeliversCreatedEditedMovedAndDeletedPaths) {
    dir_.write("old.txt", "x");
    dir_.write("gone.txt", "x");
    std::filesystem::create_directories(dir_.path() / "sub");
    auto stream = makeStream();
    ASSERT_TRUE(stream->start());
    EXPECT_EQ(stream->latestEventID(), 0u);

    dir_.write("sub/new.txt", "hello");
    dir_.write("old.txt", "edited");
    std::filesystem::rename(dir_.path() / "old.txt", dir_.path() / "renamed.txt");
    std::filesystem::remove(dir_.path() / "gone.txt");
    ASSERT_TRUE(received_.waitForAll(
        {at("sub/new.txt"), at("old.txt"), at("renamed.txt"), at("gone.txt")}));
    EXPECT_GT(stream->latestEventID(), 0u);
    EXPECT_NE(stream->latestEventID(), kEventsSinceNow);
}

// A folder made with files already in it (an unzip, a copy) gets a watch and
// its files are delivered even when they were written before the watch.
TEST_F(InotifyEventStreamTest, NewFoldersAreWatchedAndTheirFilesDelivered) {
    auto stream = makeStream();
    ASSERT_TRUE(stream->start());
    test::TempDir outside;
    outside.write("tree/a.txt", "a");
    outside.write("tree/deeper/b.txt", "b");
    std::filesystem::rename(outside.path() / "tree", dir_.path() / "tree");
    ASSERT_TRUE(received_.waitForAll({at("tree"), at("tree/a.txt"), at("tree/deeper/b.txt")}));

    dir_.write("tree/deeper/c.txt", "c");  // through the new watch
    ASSERT_TRUE(received_.waitForAll({at("tree/deeper/c.txt")}));
}

// A watched folder renamed inside the tree reports later changes under its
// new path, and one moved out of the tree reports nothing more.
TEST_F(InotifyEventStreamTest, RenamedFoldersAreFollowedUnderTheirNewPath) {
    dir_.write("before/deep/a.txt", "a");
    auto stream = makeStream();
    ASSERT_TRUE(stream->start());
    std::filesystem::rename(dir_.path() / "before", dir_.path() / "after");
    ASSERT_TRUE(received_.waitForAll({at("before"), at("after"), at("after/deep/a.txt")}));
    dir_.write("after/deep/b.txt", "b");
    ASSERT_TRUE(received_.waitForAll({at("after/deep/b.txt")}));
    EXPECT_FALSE(received_.paths().contains(at("before/deep/b.txt")));

    test::TempDir outside;
    std::filesystem::rename(dir_.path() / "after", outside.path() / "gone");
    ASSERT_TRUE(received_.waitForAll({at("after")}));
    outside.write("gone/deep/c.txt", "c");
    dir_.write("marker.txt", "m");
    ASSERT_TRUE(received_.waitForAll({at("marker.txt")}));
    for (const std::string& path : received_.paths()) EXPECT_EQ(path.find("c.txt"), std::string::npos) << path;
}

TEST_F(InotifyEventStreamTest, SkippedFoldersAreNotWatched) {
    dir_.write("dist/bundle.js", "x");
    auto stream = makeStream();
    ASSERT_TRUE(stream->start());
    dir_.write("dist/bundle.js", "changed");
    dir_.write("marker.txt", "x");
    ASSERT_TRUE(received_.waitForAll({at("marker.txt")}));
    queue_->sync([] {});
    EXPECT_FALSE(received_.paths().contains(at("dist/bundle.js")));
}

TEST_F(InotifyEventStreamTest, CoalescesRepeatedChangesIntoOnePath) {
    auto stream = makeStream();
    ASSERT_TRUE(stream->start());
    for (int i = 0; i < 20; ++i) dir_.write("busy.txt", std::to_string(i));
    ASSERT_TRUE(received_.waitForAll({at("busy.txt")}));
    std::this_thread::sleep_for(100ms);  // two latencies: nothing further may arrive
    queue_->sync([] {});
    // Once per batch. How many batches the writes straddle depends on how
    // fast they come: one or two on an idle machine, more on a loaded one,
    // but 20 writes in a row never each come alone.
    long batches = 0;
    for (const auto& batch : received_.batches()) {
        const long seen = std::count(batch.begin(), batch.end(), at("busy.txt"));
        EXPECT_LE(seen, 1);
        batches += seen;
    }
    EXPECT_LT(batches, 20);
}

// A restart from a stored cursor finds what changed meanwhile and holds the
// cursor where it was until the replay has delivered everything.
TEST_F(InotifyEventStreamTest, ReplaysFromAStoredCursorByAScan) {
    dir_.write("kept.txt", "x");
    dir_.write("changed.txt", "x");
    know(at("kept.txt"));
    know(at("changed.txt"));
    timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at("kept.txt").c_str(), old, 0), 0);
    // The cursor lies ahead of every change time but that of changed.txt.
    FileEventID cursor = nextFileEventID() + 60'000'000;
    timespec later[2] = {{static_cast<time_t>(cursor / 1'000'000 + 1), 0},
                         {static_cast<time_t>(cursor / 1'000'000 + 1), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at("changed.txt").c_str(), later, 0), 0);
    dir_.write("added.txt", "x");  // no row yet

    auto stream = makeStream(cursor);
    EXPECT_EQ(stream->latestEventID(), cursor);
    ASSERT_TRUE(stream->start());
    ASSERT_TRUE(received_.waitForAll({at("changed.txt"), at("added.txt")}));
    queue_->sync([] {});
    EXPECT_FALSE(received_.paths().contains(at("kept.txt")));
    // Replay ids are taken now, before the cursor in the future: the stream
    // reports the larger of the two once the replay is through.
    EXPECT_TRUE(test::eventually([&] { return stream->latestEventID() == cursor; })) << stream->latestEventID();
}

TEST_F(InotifyEventStreamTest, FoldersBeyondTheWatchLimitAreScannedInstead) {
    std::filesystem::create_directories(dir_.path() / "a");
    std::filesystem::create_directories(dir_.path() / "b");
    auto stream = makeStream(kEventsSinceNow, {.maxWatches = 1, .pollInterval = 0.05});
    ASSERT_TRUE(stream->start());
    dir_.write("b/late.txt", "x");
    dir_.write("a/late.txt", "x");
    ASSERT_TRUE(received_.waitForAll({at("a/late.txt"), at("b/late.txt")}));
    auto lines = notices();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("watch limit reached"), std::string::npos) << lines[0];
}

// A folder whose path is too long to name gets no watch, and was taken for a
// watched one: it is noted, as a folder past the watch limit is, with the
// reason that holds.
TEST_F(InotifyEventStreamTest, FoldersTooDeepToWatchAreNoted) {
    const std::string name(200, 'd');
    const int depth = static_cast<int>(PATH_MAX / (name.size() + 1)) + 2;
    ASSERT_TRUE(test::makeFolderChain(dir_.path(), depth, name, {{depth, {"deep.txt", "x"}}}));
    auto stream = makeStream();
    ASSERT_TRUE(stream->start());
    const std::vector<std::string> lines = notices();
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = "path too long to watch at " + root() + "/" + name + "/";
    EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix);
    const std::size_t folder = lines[0].find(':') - std::string("path too long to watch at ").size();
    EXPECT_GE(folder, std::size_t(PATH_MAX)) << "the first folder too deep is noted";
    EXPECT_LT(folder, std::size_t(PATH_MAX) + name.size() + 1);
}

TEST_F(InotifyEventStreamTest, NoCallbackRunsAfterStop) {
    auto stream = makeStream();
    ASSERT_TRUE(stream->start());
    dir_.write("before.txt", "x");
    ASSERT_TRUE(received_.waitForAll({at("before.txt")}));
    stream->stop();
    auto count = received_.batches().size();
    dir_.write("after.txt", "x");
    std::this_thread::sleep_for(100ms);
    queue_->sync([] {});
    EXPECT_EQ(received_.batches().size(), count);
    stream->stop();  // idempotent
}

// "A watched top folder that is deleted, or moved away and back, is no longer
// watched": the root's watch went with it and nothing waited for its return.
// Each way a root goes and comes back under its path: the stream tells both,
// delivers what the returned root holds, and follows it again.
struct RootReturnRow {
    const char* name;
    const char* root;  // below the test's folder
    std::function<void(const std::filesystem::path& base, const std::filesystem::path& root)> takeAway;
    std::function<void(const std::filesystem::path& base, const std::filesystem::path& root)> bringBack;
};

void PrintTo(const RootReturnRow& row, std::ostream* out) { *out << row.name; }

class InotifyRootReturnTest : public InotifyEventStreamTest, public ::testing::WithParamInterface<RootReturnRow> {};

TEST_P(InotifyRootReturnTest, ARootThatGoesAndComesBackIsWatchedAgain) {
    const RootReturnRow& row = GetParam();
    const std::filesystem::path base = dir_.path();
    const std::filesystem::path watched = base / row.root;
    root_ = watched.string();
    dir_.write(std::filesystem::path(row.root) / "sub" / "kept.txt", "k");
    auto stream = makeStream();
    ASSERT_TRUE(stream->start());

    row.takeAway(base, watched);
    ASSERT_TRUE(test::eventually([&] { return presence() == decltype(presence()){{root(), false}}; }));
    row.bringBack(base, watched);
    ASSERT_TRUE(test::eventually([&] { return presence().size() == 2; })) << "its return was not seen";
    EXPECT_EQ(presence().back(), std::make_pair(root(), true));
    // Whatever it holds is delivered, files from before it went included.
    ASSERT_TRUE(received_.waitForAll({at("sub/kept.txt"), at("returned.txt")}));

    // Watched again, below too.
    dir_.write(std::filesystem::path(row.root) / "later.txt", "l");
    dir_.write(std::filesystem::path(row.root) / "sub" / "deeper.txt", "d");
    EXPECT_TRUE(received_.waitForAll({at("later.txt"), at("sub/deeper.txt")}));
}

namespace fs = std::filesystem;

// Writes the file a returned root holds on its return.
void holdReturned(const fs::path& root) { std::ofstream(root / "returned.txt") << "r"; }

// Makes a deleted root again with the files it had, as a restore does.
void makeAgain(const fs::path& root) {
    fs::create_directories(root / "sub");
    std::ofstream(root / "sub" / "kept.txt") << "k";
    holdReturned(root);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, InotifyRootReturnTest,
    ::testing::Values(
        RootReturnRow{"DeletedAndMadeAgain", "Music",
                      [](const fs::path&, const fs::path& root) {
                          std::error_code ignored;
                          fs::remove_all(root, ignored);
                      },
                      [](const fs::path&, const fs::path& root) { makeAgain(root); }},
        RootReturnRow{"MovedAwayAndBack", "Downloads",
                      [](const fs::path& base, const fs::path& root) { fs::rename(root, base / "Downloads-old"); },
                      [](const fs::path& base, const fs::path& root) {
                          holdReturned(base / "Downloads-old");
                          fs::rename(base / "Downloads-old", root);
                      }},
        RootReturnRow{"AnAncestorDeletedAndMadeAgain", "home/user/Documents",
                      [](const fs::path& base, const fs::path&) { fs::remove_all(base / "home"); },
                      [](const fs::path&, const fs::path& root) { makeAgain(root); }}),
    [](const ::testing::TestParamInfo<RootReturnRow>& info) { return std::string(info.param.name); });

// A root missing when the stream starts (a disk not mounted yet, a folder
// restored later) got no watch and nothing waited for it. It is told missing
// at the start, and once it is made, its ancestors too, it is back: what it
// holds is delivered and it is followed.
TEST_F(InotifyEventStreamTest, ARootMissingAtTheStartIsWatchedOnceItIsThere) {
    for (const char* relative : {"Music", "home/user/Documents"}) {
        SCOPED_TRACE(relative);
        root_ = (dir_.path() / relative).string();
        auto stream = makeStream();
        ASSERT_TRUE(stream->start());
        EXPECT_EQ(presence().back(), std::make_pair(root(), false));

        makeAgain(root_);
        ASSERT_TRUE(test::eventually([&] { return presence().back() == std::make_pair(root(), true); }))
            << "its making was not seen";
        ASSERT_TRUE(received_.waitForAll({at("sub/kept.txt"), at("returned.txt")}));
        dir_.write(std::filesystem::path(relative) / "sub" / "later.txt", "l");
        EXPECT_TRUE(received_.waitForAll({at("sub/later.txt")}));
    }
}

// The same for a root that is a disk or a share: unmounted, it is missing,
// the empty mount point left behind is not taken for it, and mounted again it
// is back, though a mount makes no event.
TEST_F(InotifyEventStreamTest, ARootThatIsUnmountedIsMissingUntilItIsMountedAgain) {
    root_ = (dir_.path() / "usb").string();
    const std::vector<test::StalledMount::File> files{{"photo-notes.txt", "p"}};
    auto disk = std::make_unique<test::StalledMount>(root_, files);
    if (!disk->mounted()) GTEST_SKIP() << disk->refusal();
    auto stream = makeStream();
    ASSERT_TRUE(stream->start());

    disk.reset();
    ASSERT_TRUE(test::eventually([&] { return presence() == decltype(presence()){{root(), false}}; }));
    // Long enough for looks at the mount point: none of them counts it.
    std::this_thread::sleep_for(3 * RootReturns::kFirstLook);
    EXPECT_EQ(presence().size(), 1u) << "the empty mount point was taken for the disk";

    disk = std::make_unique<test::StalledMount>(root_, files);
    ASSERT_TRUE(disk->mounted()) << disk->refusal();
    ASSERT_TRUE(test::eventually([&] { return presence().size() == 2; })) << "its return was not seen";
    EXPECT_EQ(presence().back(), std::make_pair(root(), true));
    EXPECT_TRUE(received_.waitForAll({at("photo-notes.txt")}));
}

TEST(FileEventSource, SystemStreamsNeedAQueueAndACallback) {
    FileEventStreamOptions options;
    EXPECT_EQ(FileEventSource::system()->createStream(options), nullptr);
}

}  // namespace
}  // namespace quarn
