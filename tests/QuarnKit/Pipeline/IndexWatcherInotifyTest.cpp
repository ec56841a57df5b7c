// The watcher end to end on real inotify events, with the self-check's
// timings: quiet period 0.6 s, latency 0.2 s.
#include "QuarnKit/Pipeline/IndexWatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

#include <sys/stat.h>

#include "Platform/FileEvents/InotifyEventSource.hpp"
#include "WatcherFixture.hpp"
#include "support/Eventually.hpp"

namespace quarn {
namespace {

using test::eventually;

class IndexWatcherInotifyTest : public test::WatcherFixture {
protected:
    std::shared_ptr<IndexWatcher> startWatcher() {
        auto watcher = track(IndexWatcher::create(dbPath(), 0.6, 0.2, indexerFactory(), updates_.callback()));
        EXPECT_EQ(watcher->start().size(), 1u);
        return watcher;
    }

    int indexedIn(std::size_t from) {
        int total = 0;
        auto entries = updates_.entries();
        for (std::size_t i = from; i < entries.size(); ++i) total += entries[i].first.indexed;
        return total;
    }

    FileEventID storedCursor() {
        auto roots = storedRoots();
        return roots.empty() ? 0 : roots[0].lastEventID;
    }

    // Whether the batches reported so far name every one of `names` among
    // their first three paths.
    bool reported(const std::set<std::string>& names) {
        std::set<std::string> seen;
        for (const auto& [update, trigger] : updates_.entries()) seen.insert(update.sample.begin(), update.sample.end());
        return std::includes(seen.begin(), seen.end(), names.begin(), names.end());
    }

    // The last change time of `relative`, as an event id. The stream takes a
    // change in after it happened, so a stored cursor at or past this time
    // was written after the change had been delivered and its batch had run.
    FileEventID changedAt(const std::string& relative) const {
        struct stat info {};
        EXPECT_EQ(::stat(at(relative).c_str(), &info), 0) << relative;
        return static_cast<FileEventID>(info.st_mtim.tv_sec) * 1'000'000 +
               static_cast<FileEventID>(info.st_mtim.tv_nsec) / 1000;
    }

    // Services that keep what the watcher last told of its roots.
    IndexWatcher::Services tellingRoots() {
        IndexWatcher::Services services;
        services.onRoots = [this](std::vector<IndexWatcher::WatchedRoot> roots) {
            std::lock_guard guard(toldMutex_);
            told_ = std::move(roots);
        };
        return services;
    }

    std::vector<IndexWatcher::WatchedRoot> lastTold() {
        std::lock_guard guard(toldMutex_);
        return told_;
    }

    // The fixture's one root, present or missing.
    std::vector<IndexWatcher::WatchedRoot> rootThat(bool present) const { return {{root(), true, present}}; }

private:
    std::mutex toldMutex_;
    std::vector<IndexWatcher::WatchedRoot> told_;
};

TEST_F(IndexWatcherInotifyTest, FollowsTheFolderAndCatchesUpAfterARestart) {
    auto watcher = startWatcher();

    write("a.txt", "alpha");
    ASSERT_TRUE(eventually([&] { return isSearchable(at("a.txt"), "alpha"); })) << "create";
    write("a.txt", "bravo");
    ASSERT_TRUE(eventually([&] { return isSearchable(at("a.txt"), "bravo"); })) << "edit";

    write("doc.txt.tmp", "charlie");  // an editor's save: a temporary file renamed over the document
    std::filesystem::rename(at("doc.txt.tmp"), at("doc.txt"));
    ASSERT_TRUE(eventually([&] { return isSearchable(at("doc.txt"), "charlie"); })) << "save by rename";
    EXPECT_FALSE(hasRow(at("doc.txt.tmp")));

    std::filesystem::rename(at("a.txt"), at("c.txt"));
    ASSERT_TRUE(eventually([&] { return hasRow(at("c.txt")) && !hasRow(at("a.txt")); })) << "rename";
    std::filesystem::remove(at("c.txt"));
    ASSERT_TRUE(eventually([&] { return !hasRow(at("c.txt")); })) << "delete";

    test::TempDir outside;
    outside.write("tree/x.txt", "xray");
    outside.write("tree/sub/y.txt", "yankee");
    std::filesystem::rename(outside.path() / "tree", at("tree"));
    ASSERT_TRUE(eventually([&] { return hasRow(at("tree/x.txt")) && hasRow(at("tree/sub/y.txt")); }))
        << "new folder";

    write("dist/bundle.js", "var x;");
    ASSERT_EQ(::mkfifo(at("pipe.txt").c_str(), 0600), 0);
    write("song.mp3", "not really audio");  // a kind the extractor does not read
    write("after.txt", "after");
    ASSERT_TRUE(eventually([&] { return hasRow(at("after.txt")) && hasRow(at("song.mp3")); }))
        << "FIFO and unknown kind";
    EXPECT_FALSE(hasRow(at("dist/bundle.js")));
    EXPECT_FALSE(hasRow(at("pipe.txt")));

    // Let every batch so far report, then change 1,000 files at once.
    ASSERT_TRUE(eventually([&] { return reported({"song.mp3", "after.txt"}); }));
    std::size_t before = updates_.size();
    for (int i = 0; i < 1000; ++i) write("burst/f" + std::to_string(i) + ".txt", "burst");
    // 1,000 files indexed at utility priority: beside a CPU load of twice the
    // core count and the rest of the suite this test has taken 2.3 minutes,
    // the burst being its one large step.
    constexpr auto kBurstPatience = std::chrono::minutes(5);
    ASSERT_TRUE(eventually([&] { return indexedIn(before) >= 1000; }, kBurstPatience)) << "burst";
    // The burst folder itself and its 1,000 files: at least 3 batches of at
    // most 400. How many more depends on how the events spread over time; the
    // exact split is IndexWatcherTest's, on a clock the test moves.
    auto entries = updates_.entries();
    ASSERT_GE(entries.size() - before, 3u) << "burst batches";
    for (std::size_t i = before; i < entries.size(); ++i) EXPECT_LE(entries[i].first.indexed, 400);

    // Changes made while nothing watches are caught up at the next start,
    // from the cursor stored once the burst was through.
    const FileEventID burstEnd = changedAt("burst/f999.txt");
    ASSERT_TRUE(eventually([&] { return storedCursor() >= burstEnd; })) << "cursor after the burst";
    watcher->stop();
    watcher.reset();
    write("while-stopped.txt", "delta");
    write("doc.txt", "echo");
    std::filesystem::remove(at("tree/x.txt"));
    before = updates_.size();
    watcher = startWatcher();
    ASSERT_TRUE(eventually([&] {
        return isSearchable(at("while-stopped.txt"), "delta") && isSearchable(at("doc.txt"), "echo") &&
               !hasRow(at("tree/x.txt"));
    })) << "catch-up";
    EXPECT_TRUE(hasRow(at("tree/sub/y.txt")));
    bool swept = false;
    for (const auto& [update, trigger] : updates_.entries()) {
        if (trigger == IndexWatcher::Trigger::launchCatchUp) swept = update.removed == 1;
    }
    EXPECT_TRUE(swept);
}

// Folders beyond the watch limit are still followed, by periodic scans, and
// the status file beside the database says so. The scans come 1 s apart, more
// than the quiet period: a scan re-reports what changed within its margin.
TEST_F(IndexWatcherInotifyTest, TheWatchLimitIsReportedAndScannedAround) {
    write("watched.txt", "w");
    std::filesystem::create_directories(at("beyond"));
    IndexWatcher::Services services;
    services.events = std::make_shared<InotifyEventSource>(InotifyEventStream::Tuning{.maxWatches = 1, .pollInterval = 1.0});
    auto watcher = track(IndexWatcher::create(dbPath(), 0.6, 0.2, indexerFactory(), updates_.callback(), services));
    ASSERT_EQ(watcher->start().size(), 1u);
    write("beyond/late.txt", "limit");
    ASSERT_TRUE(eventually([&] { return isSearchable(at("beyond/late.txt"), "limit"); }));
    std::ifstream status(std::filesystem::path(dbPath()).parent_path() / "watch-status.txt");
    std::string line;
    ASSERT_TRUE(std::getline(status, line));
    EXPECT_NE(line.find("watch limit reached"), std::string::npos) << line;
    EXPECT_NE(line.find("fs.inotify.max_user_watches"), std::string::npos) << line;
    // The watcher keeps the notice for whoever rewrites the file.
    EXPECT_EQ(watcher->notices(), std::vector<std::string>{line});
}

// "A watched top folder that is deleted, or moved away and back, is no longer
// watched, and the tray still says it is": its files left the index and never
// came back. Now the owner is told the root is missing, and once it is back
// its files are indexed again and it is followed again.
TEST_F(IndexWatcherInotifyTest, ARootThatGoesIsToldMissingAndIsCaughtUpWhenItIsBack) {
    namespace fs = std::filesystem;
    struct Row {
        const char* name;
        std::function<void(const fs::path& root, const fs::path& aside)> takeAway;
        std::function<void(const fs::path& root, const fs::path& aside)> bringBack;
    };
    const Row rows[] = {
        {"deleted and made again", [](const fs::path& root, const fs::path&) { fs::remove_all(root); },
         [](const fs::path& root, const fs::path&) {
             fs::create_directories(root);
             std::ofstream(root / "kept.txt") << "kilo";
         }},
        {"moved away and back", [](const fs::path& root, const fs::path& aside) { fs::rename(root, aside); },
         [](const fs::path& root, const fs::path& aside) { fs::rename(aside, root); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::mutex mutex;
        write("kept.txt", "kilo");
        auto watcher =
            track(IndexWatcher::create(dbPath(), 0.6, 0.2, indexerFactory(), updates_.callback(), tellingRoots()));
        ASSERT_EQ(watcher->start().size(), 1u);
        ASSERT_TRUE(eventually([&] { return isSearchable(at("kept.txt"), "kilo"); }));

        const fs::path aside = fs::path(root()).parent_path() / "aside";
        row.takeAway(root(), aside);
        const std::vector<IndexWatcher::WatchedRoot> missing = rootThat(false);
        ASSERT_TRUE(eventually([&] { return lastTold() == missing; }));
        ASSERT_TRUE(eventually([&] { return !hasRow(at("kept.txt")); }));
        std::optional<std::vector<IndexWatcher::WatchedRoot>> probed;
        watcher->probeAccess([&](std::vector<IndexWatcher::WatchedRoot> roots) {
            std::lock_guard guard(mutex);
            probed = std::move(roots);
        });
        ASSERT_TRUE(eventually([&] {
            std::lock_guard guard(mutex);
            return probed.has_value();
        }));
        EXPECT_EQ(*probed, missing) << "a missing folder is not one without access";

        row.bringBack(root(), aside);
        ASSERT_TRUE(eventually([&] { return lastTold() == rootThat(true); }));
        EXPECT_TRUE(eventually([&] { return isSearchable(at("kept.txt"), "kilo"); })) << "caught up";
        write("later.txt", "lima");
        EXPECT_TRUE(eventually([&] { return isSearchable(at("later.txt"), "lima"); })) << "followed again";
        watcher->stop();
        fs::remove(at("later.txt"));
    }
}

// A root missing when the watcher starts (a disk or share not mounted at the
// launch, a folder restored later) was left out: once it was there, its files
// stayed unindexed until the next start. Now it is told missing from the
// start, and once it is there its files are indexed and it is followed.
TEST_F(IndexWatcherInotifyTest, ARootMissingAtTheStartIsToldMissingAndIndexedOnceItIsThere) {
    namespace fs = std::filesystem;
    struct Row {
        const char* name;
        std::function<void(const fs::path& root, const std::string& word)> bring;
        const char* found;  // the word of the file it holds when it is there
        const char* later;  // the word of a file written in it afterwards
    };
    const auto holding = [](const fs::path& folder, const std::string& word) {
        fs::create_directories(folder / "sub");
        std::ofstream(folder / "sub" / "found.txt") << word;
    };
    const Row rows[] = {
        {"made", [&](const fs::path& root, const std::string& word) { holding(root, word); }, "mike", "november"},
        {"moved in",
         [&](const fs::path& root, const std::string& word) {
             holding(root.parent_path() / "made-aside", word);
             fs::rename(root.parent_path() / "made-aside", root);
         },
         "oscar", "papa"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(root());
        auto watcher =
            track(IndexWatcher::create(dbPath(), 0.6, 0.2, indexerFactory(), updates_.callback(), tellingRoots()));
        EXPECT_EQ(watcher->start(), rootThat(false));
        ASSERT_TRUE(eventually([&] { return lastTold() == rootThat(false); }));

        row.bring(root(), row.found);
        ASSERT_TRUE(eventually([&] { return lastTold() == rootThat(true); })) << "its making was not seen";
        EXPECT_TRUE(eventually([&] { return isSearchable(at("sub/found.txt"), row.found); })) << "caught up";
        write("later.txt", row.later);
        EXPECT_TRUE(eventually([&] { return isSearchable(at("later.txt"), row.later); })) << "followed";
        watcher->stop();
    }
}

}  // namespace
}  // namespace quarn
