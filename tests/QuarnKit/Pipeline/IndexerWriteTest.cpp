// The store write of an indexing run in groups of files: how long a prepared
// file waits, what a failed group leaves, and a run killed while it writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "IndexerFixture.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/Enricher.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

using IndexerWrite = test::IndexerFixture;

std::int64_t countIn(IndexStore& store, const std::string& sql) {
    return store.db().query(sql, {}, [](const Statement& r) { return r.integer(0); }).at(0);
}

// Every file row has exactly one chunk with its full-text row: no file is half
// written. Returns the number of files.
std::int64_t expectWholeFiles(IndexStore& store) {
    EXPECT_EQ(store.db().query("PRAGMA integrity_check;", {}, [](const Statement& r) { return r.text(0); }),
              std::vector<std::string>{"ok"});
    EXPECT_NO_THROW(store.db().exec("INSERT INTO fts_chunks(fts_chunks) VALUES('integrity-check');"));
    EXPECT_EQ(countIn(store, "SELECT COUNT(*) FROM files f WHERE (SELECT COUNT(*) FROM chunks c "
                           "WHERE c.file_id = f.id) != 1;"),
              0);
    EXPECT_EQ(countIn(store, "SELECT COUNT(*) FROM fts_chunks;"), countIn(store, "SELECT COUNT(*) FROM chunks;"));
    return countIn(store, "SELECT COUNT(*) FROM files;");
}

// While one file's preparation is held up, a file prepared before it is
// written all the same: a group waits a bounded time, not for the files
// behind it.
TEST_F(IndexerWrite, AFinishedFileIsWrittenWhileAnotherIsStillBeingPrepared) {
    const fs::path quick = tree.write("quick.txt", "A file that is ready at once.");
    const fs::path held = tree.write("held.txt", "A file whose embedding waits: HOLD.");
    embedder->hold();
    IndexOptions options;
    options.concurrency = 2;
    IndexReport report;
    std::jthread run([&] { report = indexTree(options); });

    IndexStore reader((data.path() / "index.sqlite").string());
    auto rowsOf = [&](const fs::path& path) {
        return reader.db()
            .query("SELECT COUNT(*) FROM files WHERE path = ?;", {path.string()},
                   [](const Statement& r) { return r.integer(0); })
            .at(0);
    };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (rowsOf(quick) == 0 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::int64_t quickRows = rowsOf(quick);
    const std::int64_t heldRows = rowsOf(held);
    embedder->release();
    run.join();
    EXPECT_EQ(quickRows, 1);
    EXPECT_EQ(heldRows, 0);
    EXPECT_EQ(report.indexed, 2);
    EXPECT_EQ(chunkTexts(held).size(), 1u);
}

// One bad file among many: the group's transaction fails as a whole, and its
// files are written one by one, so only the bad one is missing; the next run
// finds it without a row and indexes it.
TEST_F(IndexerWrite, AFailedGroupCostsOnlyItsBadFile) {
    constexpr int kFiles = 40;
    for (int i = 0; i < kFiles; ++i) {
        tree.write("f" + std::to_string(i) + ".txt",
                   i == 17 ? "File seventeen holds FAILME." : "Text of file " + std::to_string(i));
    }
    store.db().exec(
        "CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.chunks WHEN NEW.text LIKE '%FAILME%' "
        "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
    IndexOptions options;
    options.concurrency = 1;  // the files finish in order, all in one group
    const IndexReport first = indexTree(options);
    EXPECT_EQ(first.indexed, kFiles - 1);
    EXPECT_EQ(first.failed, 1);
    EXPECT_EQ(first.chunks, kFiles - 1);  // the rows of committed writes only
    EXPECT_EQ(first.vectors, kFiles - 1);
    expectBalanced(first, 0);
    EXPECT_EQ(expectWholeFiles(store), kFiles - 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE path = ?;", {(tree.path() / "f17.txt").string()}), 0);

    store.db().exec("DROP TRIGGER temp.refuse;");
    const IndexReport second = indexTree(options);
    EXPECT_EQ(second.indexed, 1);
    EXPECT_EQ(second.skippedUnchanged, kFiles - 1);
    EXPECT_EQ(expectWholeFiles(store), kFiles);
}

// A run killed while it writes leaves a sound database of whole files; the
// next run indexes the files that were lost and leaves the others.
TEST(IndexerKilled, ARunKilledWhileItWritesLeavesWholeFilesForTheNextRun) {
    constexpr int kFiles = 300;
    test::TempDir tree;
    test::TempDir data;
    for (int i = 0; i < kFiles; ++i) tree.write("f" + std::to_string(i) + ".txt", "Text of file " + std::to_string(i));
    const std::string database = (data.path() / "index.sqlite").string();
    auto indexer = [](IndexStore& store) {
        return Indexer(store, std::make_shared<test::RecordingEmbedder>(), std::make_shared<Enricher>(), {});
    };

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // No connection crosses the fork: the child opens the database first.
        ::close(fds[0]);
        try {
            IndexStore store(database);
            (void)indexer(store).index(tree.path(), [&](const IndexReport&) {
                char byte = 'x';
                if (::write(fds[1], &byte, 1) != 1) _exit(3);
            });
        } catch (...) {
            _exit(2);
        }
        for (;;) ::pause();  // killed here at the latest
    }
    ::close(fds[1]);
    // Two calls before the writes, then one after every 25 files: 50 written.
    char byte;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(::read(fds[0], &byte, 1), 1) << "child ended early";
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(fds[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    IndexStore store(database);
    const std::int64_t survived = expectWholeFiles(store);
    EXPECT_GE(survived, 50);
    const IndexReport again = indexer(store).index(tree.path());
    EXPECT_EQ(again.indexed, kFiles - survived);
    EXPECT_EQ(again.skippedUnchanged, survived);
    EXPECT_EQ(expectWholeFiles(store), kFiles);
}

}  // namespace
}  // namespace quarn
