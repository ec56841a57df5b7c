// A file on a stalled mount (a FUSE file whose read is never answered, the
// stand-in for a hung NFS, SMB or sshfs server) once held the run in its
// quick hash for good: the run never ended and committed nothing, not even
// the file beside it, and the watcher's batches stopped behind it. Now every
// read of a file waits at most the read deadline: the file is kept as
// unreadable and the run, and the batches after it, go on.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "Platform/Files/StallGuard.hpp"
#include "QuarnKit/Pipeline/IndexWatcher.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"
#include "WatcherFixture.hpp"
#include "support/Eventually.hpp"
#include "support/StalledMount.hpp"

namespace quarn {
namespace {

using test::eventually;
using test::kPatience;

// Short, so that the test does not wait the default 45 s; long enough that no
// healthy read of a small file on a loaded machine comes near it.
constexpr std::chrono::milliseconds kStalledReadDeadline{10'000};

class StalledReadTest : public test::WatcherFixture {
protected:
    void SetUp() override {
        mount_.emplace(std::filesystem::path(at("remote")),
                       std::vector<test::StalledMount::File>{{"slow.txt", "never answered", test::StalledMount::Stall::Read}});
        if (!mount_->mounted()) GTEST_SKIP() << mount_->refusal();
    }

    // The held reads are let go first, so that a batch or run still waiting on
    // one (before the fix: for ever) ends, and the watchers can be stopped.
    void TearDown() override {
        mount_->release();
        WatcherFixture::TearDown();
        EXPECT_TRUE(eventually([] { return StallGuard::stuckCalls() == 0; })) << "an abandoned read never returned";
        mount_.reset();
    }

    IndexWatcher::MakeIndexer stalledReadIndexers() {
        return indexerFactory({}, ExtractorPool::Options{.deadline = kStalledReadDeadline});
    }

    // A run over the root, or nothing when it has not ended within the
    // bound: the held reads are then let go, so that it ends after all.
    std::optional<IndexReport> indexRoot() {
        IndexStore store(dbPath());
        std::unique_ptr<Indexer> indexer = stalledReadIndexers()(store);
        auto running = std::async(std::launch::async, [&] { return indexer->index(root()); });
        if (running.wait_for(kPatience) == std::future_status::ready) return running.get();
        mount_->release();
        running.wait();
        return std::nullopt;
    }

    std::int64_t chunksOf(const std::string& path) {
        IndexStore store(dbPath());
        return store.db()
            .query("SELECT count(*) FROM chunks JOIN files ON files.id = chunks.file_id WHERE files.path = ?;",
                   {SQLValue(path)}, [](const Statement& row) { return row.integer(0); })
            .at(0);
    }

    std::optional<test::StalledMount> mount_;
};

TEST_F(StalledReadTest, TheRunEndsAndKeepsTheStalledFileAsUnreadable) {
    write("note.txt", "ordinary words beside a stalled mount");
    const std::optional<IndexReport> report = indexRoot();
    ASSERT_TRUE(report) << "the run waited on the stalled read";

    EXPECT_GE(mount_->heldReads(), 1) << "the stalled file was never read";
    EXPECT_EQ(report->scanned, 2);
    EXPECT_EQ(report->indexed, 2);
    EXPECT_EQ(report->readerFailures, 1);
    EXPECT_TRUE(isSearchable(at("note.txt"), "ordinary"));
    EXPECT_TRUE(hasRow(at("remote/slow.txt"))) << "the stalled file is findable by its name";
    EXPECT_EQ(chunksOf(at("remote/slow.txt")), 0);
}

TEST_F(StalledReadTest, AFileIndexedBeforeItsMountStalledKeepsWhatTheIndexHolds) {
    mount_->setStalling(false);
    const std::optional<IndexReport> first = indexRoot();
    ASSERT_TRUE(first && first->indexed == 1);
    ASSERT_TRUE(isSearchable(at("remote/slow.txt"), "answered"));

    // The mount hangs; a later run must neither wait for it nor lose the file's
    // content, which nothing says has changed.
    mount_->setStalling(true);
    write("note.txt", "ordinary words");
    const std::optional<IndexReport> report = indexRoot();
    ASSERT_TRUE(report) << "the run waited on the stalled read";
    EXPECT_GE(mount_->heldReads(), 1) << "the stalled file was never read";
    EXPECT_EQ(report->indexed, 1);
    EXPECT_TRUE(isSearchable(at("note.txt"), "ordinary"));
    EXPECT_TRUE(isSearchable(at("remote/slow.txt"), "answered"));
}

TEST_F(StalledReadTest, WatcherBatchesFlowPastTheStalledFile) {
    write("before.txt", "alpha words");
    auto watcher = track(IndexWatcher::create(dbPath(), 0.6, 0.2, stalledReadIndexers(), updates_.callback()));
    // No cursor is stored yet: the start delivers every file below the root,
    // the stalled one among them.
    ASSERT_EQ(watcher->start().size(), 1u);
    ASSERT_TRUE(eventually([&] { return isSearchable(at("before.txt"), "alpha"); }))
        << "the batch with the stalled file never ended";
    EXPECT_GE(mount_->heldReads(), 1) << "the stalled file was never read";

    write("after.txt", "bravo words");
    ASSERT_TRUE(eventually([&] { return isSearchable(at("after.txt"), "bravo"); })) << "a later batch";
    EXPECT_TRUE(hasRow(at("remote/slow.txt")));
    EXPECT_EQ(chunksOf(at("remote/slow.txt")), 0);
}

}  // namespace
}  // namespace quarn
