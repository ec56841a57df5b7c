// The first run killed with SIGKILL at a random moment, then a new start of
// the watcher over the same index, with real processes and real inotify.
//
// Symptom before the fix: a root whose cursor was never stored (the run was
// killed before the first watcher batch stored one) was watched from "now"
// at the next start, so the files the run had not reached, and the files
// added while nothing ran, stayed unindexed for good.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <random>
#include <set>
#include <thread>

#include "QuarnKit/Pipeline/IndexWatcher.hpp"
#include "WatcherFixture.hpp"
#include "support/Eventually.hpp"
#include "support/ToolProcess.hpp"

namespace quarn {
namespace {

using test::eventually;

constexpr int kFiles = 240;

class IndexWatcherCrashTest : public test::WatcherFixture, public testing::WithParamInterface<unsigned> {
protected:
    // The files below the root.
    std::vector<std::string> files() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root())) {
            if (entry.is_regular_file()) found.push_back(entry.path().string());
        }
        return found;
    }

    // Those of them that have no row.
    std::set<std::string> unindexed() {
        IndexStore store(dbPath());
        std::set<std::string> missing;
        for (std::string& file : files()) {
            if (!store.existingHash(file)) missing.insert(std::move(file));
        }
        return missing;
    }

    std::int64_t rowsPerPathAtMost() {
        IndexStore store(dbPath());
        const auto counts = store.db().query("SELECT count(*) FROM files GROUP BY path ORDER BY 1 DESC LIMIT 1;", {},
                                             [](const Statement& row) { return row.integer(0); });
        return counts.empty() ? 0 : counts[0];
    }

    int indexedByUpdates() {
        int total = 0;
        for (const auto& [update, trigger] : updates_.entries()) total += update.indexed;
        return total;
    }

    // The largest count of a "PROGRESS <indexed>" line in `output`.
    static int indexedSoFar(const std::string& output) {
        int most = 0;
        for (std::size_t at = output.find("PROGRESS "); at != std::string::npos; at = output.find("PROGRESS ", at + 1))
            most = std::max(most, std::atoi(output.c_str() + at + 9));
        return most;
    }

    // Runs the first run in a child and kills it at a moment `random` picks:
    // during its indexing run, or once the run has ended and its watcher has
    // new files to take in.
    void killFirstRunSomewhere(std::mt19937& random) {
        test::ToolProcess child(QUARN_INDEX_THEN_WATCH, {dbPath(), root()}, dir_.path() / "child-errors.txt");
        ASSERT_TRUE(child.started());
        ASSERT_NE(child.readUntil([](const std::string& seen) { return seen.find("ROOT") != std::string::npos; })
                      .find("ROOT"),
                  std::string::npos);
        // A moment within the first seconds: in the run's hashing, its
        // writes, or after it, while its watcher starts or takes files in.
        const auto moment = std::chrono::steady_clock::now() + std::chrono::milliseconds(random() % 1500);
        const std::string& output = child.readUntil([&](const std::string& seen) {
            return std::chrono::steady_clock::now() >= moment || seen.find("WATCHING") != std::string::npos;
        });
        const bool watching = output.find("WATCHING") != std::string::npos;
        if (watching) {
            for (int i = 0; i < 40; ++i) write("late/" + std::to_string(i) + ".txt", "late arrival " + std::to_string(i));
        }
        if (watching) std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1000));
        child.signal(SIGKILL);
        EXPECT_EQ(child.finish(), -1);
        std::printf("seed %u: killed %s\n", GetParam(),
                    watching ? "after the run, while watching"
                             : ("during the run, after " + std::to_string(indexedSoFar(output)) + " files").c_str());
    }
};

TEST_P(IndexWatcherCrashTest, AStartAfterAKilledFirstRunIndexesEveryFileOnce) {
    for (int i = 0; i < kFiles; ++i) {
        write("notes/" + std::to_string(i % 12) + "/" + std::to_string(i) + ".txt",
              "note number " + std::to_string(i) + " about subject" + std::to_string(i));
    }
    std::mt19937 random(GetParam());
    killFirstRunSomewhere(random);
    write("while-down/a.txt", "added while nothing ran");
    write("while-down/b.txt", "added as well");

    const std::size_t missing = unindexed().size();
    const auto start = std::chrono::steady_clock::now();
    auto watcher = track(IndexWatcher::create(dbPath(), 0.6, 0.2, indexerFactory(), updates_.callback()));
    ASSERT_EQ(watcher->start().size(), 1u);
    ASSERT_TRUE(eventually([&] { return indexedByUpdates() >= int(missing); }))
        << unindexed().size() << " files left unindexed";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seed %u: %zu of %zu files indexed after the restart in %.1f s\n", GetParam(), missing,
                files().size(), seconds);

    // Every file once: the catch-up indexed exactly the files without a row
    // (the others were found unchanged), and no path has two rows.
    watcher->stop();
    EXPECT_EQ(unindexed().size(), 0u);
    EXPECT_EQ(indexedByUpdates(), int(missing));
    EXPECT_EQ(rowsPerPathAtMost(), 1);
}

INSTANTIATE_TEST_SUITE_P(Seeds, IndexWatcherCrashTest, testing::Values(1u, 2u, 3u, 4u, 5u));

}  // namespace
}  // namespace quarn
