// Mounts whose lookups, opens, listings or reads never return (FUSE servers
// standing in for hung NFS, SMB or sshfs servers) inside and beside the
// folders Quarn indexes: runs end and index the files beside them, the
// watcher goes on with other folders and stops when asked, files refused
// while their mount stalled are read once it answers, and a mount reached
// through a link stalls only its own files.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "Platform/Files/StallGuard.hpp"
#include "QuarnKit/Pipeline/IndexWatcher.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"
#include "WatcherFixture.hpp"
#include "support/Eventually.hpp"
#include "support/StalledMount.hpp"
#include "support/ZipWriter.hpp"

namespace quarn {
namespace {

using test::eventually;
using test::kPatience;
using Stall = test::StalledMount::Stall;

// Short, so that the tests do not wait the default 45 s: only calls on the
// test's FUSE mounts are held to it, and those that stall never end anyway.
constexpr std::chrono::milliseconds kStallDeadline{1'500};

class StalledCallFixture : public test::WatcherFixture {
protected:
    // The held calls are let go first, so that whatever still waits on one
    // ends, and the watchers can be stopped.
    void TearDown() override {
        for (auto& mount : mounts_) mount->release();
        WatcherFixture::TearDown();
        EXPECT_TRUE(eventually([] { return StallGuard::stuckCalls() == 0; })) << "an abandoned call never returned";
        mounts_.clear();
    }

    // A mount at `folder` whose file "slow.txt" stalls on `stall` (its listing
    // for Stall::Listing), with the healthy file "near.txt" beside it.
    test::StalledMount& mount(const std::filesystem::path& folder, Stall stall) {
        const bool listing = stall == Stall::Listing;
        mounts_.push_back(std::make_unique<test::StalledMount>(
            folder,
            std::vector<test::StalledMount::File>{{"near.txt", "healthy neighbour words"},
                                                  {"slow.txt", "never answered", listing ? Stall::Nothing : stall}},
            listing ? Stall::Listing : Stall::Nothing));
        return *mounts_.back();
    }

    bool mountsWork() const { return mounts_.empty() || mounts_.front()->mounted(); }

    IndexWatcher::MakeIndexer indexers(ExtractorPool::Options extraction = {.deadline = kStallDeadline}) {
        return indexerFactory({}, std::move(extraction));
    }

    // A run over `folder`, or nothing when it has not ended within the bound.
    std::optional<IndexReport> indexRun(const std::string& folder,
                                        ExtractorPool::Options extraction = {.deadline = kStallDeadline}) {
        IndexStore store(dbPath());
        std::unique_ptr<Indexer> indexer = indexers(std::move(extraction))(store);
        auto running = std::async(std::launch::async, [&] { return indexer->index(folder); });
        if (running.wait_for(kPatience) == std::future_status::ready) return running.get();
        for (auto& mount : mounts_) mount->release();
        running.wait();
        return std::nullopt;
    }

    // The mounts answer again, and every call left stuck has returned.
    void recover() {
        for (auto& mount : mounts_) {
            mount->setStalling(false);
            mount->release();
        }
        ASSERT_TRUE(eventually([] { return StallGuard::stuckCalls() == 0; }));
    }

    std::shared_ptr<IndexWatcher> startWatcher() {
        IndexWatcherServices services;
        services.patience = kStallDeadline;
        auto watcher =
            track(IndexWatcher::create(dbPath(), 0.6, 0.2, indexers(), updates_.callback(), std::move(services)));
        static_cast<void>(watcher->start());
        return watcher;
    }

    std::vector<std::unique_ptr<test::StalledMount>> mounts_;
};

class StalledCallTest : public StalledCallFixture, public ::testing::WithParamInterface<Stall> {
protected:
    void SetUp() override {
        mount(at("remote"), GetParam());
        if (!mountsWork()) GTEST_SKIP() << mounts_.front()->refusal();
    }
};

TEST_P(StalledCallTest, ARunEndsAndTheNextOneAfterTheMountAnswersReadsTheNeighbours) {
    write("note.txt", "ordinary words beside a stalled mount");
    const std::optional<IndexReport> stalled = indexRun(root());
    ASSERT_TRUE(stalled) << "the run waited on the stalled call";
    EXPECT_GE(mounts_.front()->heldReads(), 1) << "the stalled call was never made";
    EXPECT_TRUE(isSearchable(at("note.txt"), "ordinary"));

    recover();
    const std::optional<IndexReport> next = indexRun(root());
    ASSERT_TRUE(next);
    EXPECT_TRUE(isSearchable(at("remote/near.txt"), "neighbour")) << "refused while its mount stalled, never read";
    EXPECT_EQ(next->notYetRead, 0);
}

TEST_P(StalledCallTest, TheWatcherGoesOnWithOtherFoldersAndARestartReturns) {
    write("before.txt", "alpha words");
    auto watcher = startWatcher();
    ASSERT_TRUE(eventually([&] { return isSearchable(at("before.txt"), "alpha"); }))
        << "the batch beside the stalled mount never ended";
    write("after.txt", "bravo words");
    ASSERT_TRUE(eventually([&] { return isSearchable(at("after.txt"), "bravo"); })) << "a later batch";

    // A restart (a repair does one) neither waits for the stalled call nor
    // finds the watcher stuck.
    auto stopping = std::async(std::launch::async, [&] { watcher->stop(); });
    ASSERT_EQ(stopping.wait_for(kPatience), std::future_status::ready) << "stop() waited on the stalled call";
    auto again = startWatcher();
    write("later.txt", "charlie words");
    EXPECT_TRUE(eventually([&] { return isSearchable(at("later.txt"), "charlie"); })) << "after the restart";
}

INSTANTIATE_TEST_SUITE_P(EachCall, StalledCallTest,
                         ::testing::Values(Stall::Attributes, Stall::Open, Stall::Read, Stall::Listing),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Stall::Attributes: return "Attributes";
                                 case Stall::Open: return "Open";
                                 case Stall::Read: return "Read";
                                 default: return "Listing";
                             }
                         });

TEST_F(StalledCallFixture, FortyStalledMountsLeaveAHealthyFolderIndexedWithinOneBatch) {
    constexpr int kMounts = 40;
    for (int i = 0; i < kMounts; ++i) {
        mount(at("nas" + std::to_string(i)), Stall::Read);
        if (!mountsWork()) GTEST_SKIP() << mounts_.front()->refusal();
    }
    write("healthy/old.txt", "alpha words");
    auto watcher = startWatcher();
    // The replay holds every stalled file; the healthy folder's file is
    // indexed in that batch or the next.
    ASSERT_TRUE(eventually([&] { return isSearchable(at("healthy/old.txt"), "alpha"); }));
    write("healthy/new.txt", "bravo words");
    EXPECT_TRUE(eventually([&] { return isSearchable(at("healthy/new.txt"), "bravo"); }));
    EXPECT_LE(StallGuard::stuckCalls(), kMounts * StallGuard::kMaxCallsPerMount);
}

TEST_F(StalledCallFixture, AMountReachedThroughALinkStallsOnlyItsOwnFiles) {
    // ~/nas -> /mnt/nas, indexed as a root of its own.
    const std::filesystem::path mountPoint = dir_.path() / "mnt" / "nas";
    mount(mountPoint, Stall::Read);
    if (!mountsWork()) GTEST_SKIP() << mounts_.front()->refusal();
    const std::filesystem::path link = dir_.path() / "nas";
    std::filesystem::create_directory_symlink(mountPoint, link);
    ASSERT_TRUE(indexRun(link.string()));
    EXPECT_GE(mounts_.front()->heldReads(), 1);

    write("note.txt", "ordinary words on the local disk");
    const std::optional<IndexReport> local = indexRun(root());
    ASSERT_TRUE(local);
    EXPECT_EQ(local->notYetRead, 0);
    EXPECT_TRUE(isSearchable(at("note.txt"), "ordinary")) << "a local file refused for the link's mount";
}

TEST_F(StalledCallFixture, AHelperHeldByAStalledMountIsLeftBehind) {
    // The document's head (its quick hash) reads; the rest, where a reader
    // finds the archive's directory, never comes: the helper reading it is
    // held in the kernel past its deadline, where not even SIGKILL ends it.
    test::ZipWriter document;
    document.stored("word/document.xml", "<w:document><w:body><w:p><w:r><w:t>held words</w:t></w:r></w:p>"
                                         "</w:body></w:document>");
    document.stored("padding.bin", std::string(100'000, 'p'));
    mounts_.push_back(std::make_unique<test::StalledMount>(
        at("remote"), std::vector<test::StalledMount::File>{{"report.docx", document.bytes(), Stall::ReadPastHead}}));
    if (!mountsWork()) GTEST_SKIP() << mounts_.front()->refusal();
    write("note.txt", "ordinary words");

    // Long enough for a helper's first start under the sanitizers.
    const std::optional<IndexReport> report = indexRun(
        root(), {.helper = QUARN_BINARY_DIR "/bin/quarn-extract", .deadline = std::chrono::seconds(8)});
    ASSERT_TRUE(report) << "the run waited for the held helper to end";
    EXPECT_GE(mounts_.front()->heldReads(), 1) << "the helper never read past the head";
    EXPECT_EQ(report->readerFailures, 1);
    EXPECT_TRUE(isSearchable(at("note.txt"), "ordinary"));
}

}  // namespace
}  // namespace quarn
