/*
 * Runs the indexer over temporary folders and checks the outcome from three sides: the returned
 * report, SQL queries on the store, and the calls the fake embedder logged. Each test has a store
 * of its own that lasts through all its runs, so many tests index twice and hold the second report
 * against the first. Write failures are injected with temporary triggers on the store's
 * connection, and stops come from a token that the progress callback can trigger. The order of
 * runs, edits and clear() within a test matters, because the counts build on what went before.
 */
#include "QuarnKit/Pipeline/Indexer.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "IndexerFixture.hpp"
#include "Platform/Crypto/SHA256.hpp"
#include "QuarnKit/Support/Cancelled.hpp"
#include "Platform/Files/DirectoryEnumerator.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/Enricher.hpp"
#include "support/ScopedEnvironment.hpp"
#include "QuarnKit/Support/Cancelled.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Every entry below `root` (links not followed) with its kind, size, time and,
// for a regular file, the digest of its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    // Hidden entries are included because the indexer must leave those alone too, although it does
    // not index them.
    auto walk = DirectoryEnumerator::open(root, DirectoryEnumerator::Hidden::Include);
    while (auto entry = walk->next()) {
        struct stat info {};
        const std::filesystem::path path = walk->path();
        // lstat describes a link itself. The sample tree has a link back to its own root, and its
        // state must be that of the link, not of the folder.
        EXPECT_EQ(::lstat(path.c_str(), &info), 0);
        // The mode covers both the kind and the permissions, and the time goes down to
        // nanoseconds, so a rewrite with the same bytes shows as well. Access time is left out,
        // since reading a file may change it.
        std::string state = std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " +
                            std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
        // Only regular files are opened: opening the FIFO for reading would block, as nobody
        // writes to it.
        if (S_ISREG(info.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            SHA256 digest;
            digest.update(bytes.str());
            state += " " + digest.hexDigest();
        }
        // Keyed by path in a sorted map, so two snapshots compare equal whatever order the walk
        // took.
        entries[path.string()] = state;
    }
    return entries;
}

using IndexerRun = test::IndexerFixture;


TEST_F(IndexerRun, IndexesTheTreeAndWritesNothingTheSecondTime) {
    test::writeTree(tree);
    // Taken before the first run and compared after the second, so it covers both.
    const auto before = snapshot(tree.path());
    const std::vector<fs::path> crawled = test::crawledTree(tree);
    IndexOptions options;
    options.concurrency = 3;

    const IndexReport first = indexTree(options);
    EXPECT_EQ(first.scanned, static_cast<int>(crawled.size()));
    EXPECT_EQ(first.indexed, first.scanned);
    EXPECT_EQ(first.failed, 0);
    EXPECT_EQ(first.skippedUnchanged, 0);
    EXPECT_EQ(first.concurrency, 3);
    expectBalanced(first, 0);
    EXPECT_EQ(store.db().query("SELECT path FROM roots;", {}, [](const Statement& r) { return r.text(0); }),
              std::vector<std::string>{tree.path().string()});
    EXPECT_EQ(count("SELECT COUNT(*) FROM files;"), first.scanned);
    // Outline vectors are left out here because the report's vector count does not include them.
    // Its chunk count, checked next, does include the outline chunks.
    EXPECT_EQ(count("SELECT COUNT(*) FROM vectors WHERE chunk_id IN "
                    "(SELECT id FROM chunks WHERE source != 'symbols');"),
              first.vectors);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chunks;"), first.chunks);
    EXPECT_EQ(count("SELECT COUNT(*) FROM fts_chunks;"), count("SELECT COUNT(*) FROM chunks;"));
    // Every body chunk was embedded by a worker's own embedder.
    EXPECT_EQ(embedder->workersMade(), 3);
    for (const auto& call : embedder->calls()) EXPECT_NE(call.instance, 0) << call.text;

    // The second run over the unchanged tree touches nothing.
    embedder->clear();
    // Read after the first run and its checks, right before the second run, so that any insert,
    // update or delete by that run shows as a difference.
    const int changes = totalChanges();
    const IndexReport second = indexTree(options);
    EXPECT_EQ(totalChanges(), changes);
    EXPECT_EQ(second.scanned, first.scanned);
    EXPECT_EQ(second.skippedUnchanged, second.scanned);
    EXPECT_EQ(second.indexed, 0);
    EXPECT_EQ(second.chunks, 0);
    expectBalanced(second, 0);
    // Without the clear() above, the first run's calls would still be in the log.
    EXPECT_TRUE(embedder->calls().empty());
    EXPECT_EQ(embedder->workersMade(), 1);  // one slot is made even with nothing to prepare

    EXPECT_EQ(snapshot(tree.path()), before);
}

// The log of a folder's run does not stay on disk beside the index while the
// index is open elsewhere (a search service's connection, say): the run
// empties it into the database as it ends.
TEST_F(IndexerRun, AFoldersRunLeavesTheWriteAheadLogEmpty) {
    test::writeTree(tree);
    // SQLite deletes the log when the last connection closes, so the connections have to stay open
    // until the size is read.
    const SQLiteDB elsewhere(store.path());
    // Makes sure the run wrote something, since an empty log after no writes would prove nothing.
    EXPECT_GT(indexTree().indexed, 0);
    // A checkpoint alone can leave the log file at its old size, so 0 bytes shows that it was
    // truncated too. file_size throws if the file is gone.
    EXPECT_EQ(fs::file_size(store.path() + "-wal"), 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM files;"), static_cast<std::int64_t>(test::crawledTree(tree).size()));
}

// Covers four scripts and two files without text. Only the Chinese text is expected in the trigram
// index as well.
TEST_F(IndexerRun, StoresEachFilesTextScriptAndTier) {
    test::writeTree(tree);
    (void)indexTree();
    struct Row {
        const char* path;
        std::string script;
        std::optional<std::string> language;
        int tier;
        bool trigram;
    } rows[] = {
        {"notes.md", "Latn", "en", 1, false},
        {"docs/russian.txt", "Cyrl", "ru", 1, false},
        {"docs/deep/greek.txt", "Grek", "el", 1, false},
        {"docs/deep/chinese.txt", "Hans", "zh", 1, true},
        {"exact.txt", "Latn", std::nullopt, 0, false},  // zero bytes: no text
        {"Report.pages", "Latn", std::nullopt, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const fs::path path = tree.path() / row.path;
        auto stored = store.db().query("SELECT script, language, tier, uttype, name FROM files WHERE path = ?;",
                                       {path.string()}, [](const Statement& r) {
                                           return std::tuple(r.text(0), r.textOrNil(1), r.integer(2), r.text(3),
                                                             r.text(4));
                                       });
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(std::get<0>(stored[0]), row.script);
        EXPECT_EQ(std::get<1>(stored[0]), row.language);
        EXPECT_EQ(std::get<2>(stored[0]), row.tier);
        EXPECT_EQ(std::get<4>(stored[0]), path.filename().string());
        const std::int64_t id = fileID(path);
        const std::int64_t chunks = count("SELECT COUNT(*) FROM chunks WHERE file_id = ?;", {id});
        // Tier 1 and having chunks go together in these rows: exact.txt and Report.pages have
        // neither.
        EXPECT_EQ(chunks > 0, row.tier == 1);
        // The rowid in the trigram table is the chunk's id. Either all chunks of a file are in it
        // or none, so a file half indexed there fails too.
        EXPECT_EQ(count("SELECT COUNT(*) FROM fts_chunks_tri WHERE rowid IN "
                        "(SELECT id FROM chunks WHERE file_id = ?);",
                        {id}),
                  row.trigram ? chunks : 0);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE path = ? AND uttype = 'public.typescript-source';",
                    {(tree.path() / "Node_modules/kept.js").string()}),
              0);
    // The package is stored as one file with a type of its own; its inner Document.iwa gets no
    // row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE uttype = 'com.apple.iwork.pages.sffpages';"), 1);
}

// Tells three cases apart by symbols_n: a source file with symbols, one without any, and a file
// that is not source code. The last two both have no outline chunk, so the number alone separates
// them.
TEST_F(IndexerRun, SavesAnOutlineForEverySourceFile) {
    test::writeTree(tree);
    (void)indexTree();
    struct Row {
        const char* path;
        int symbols;  // files.symbols_n: 0 never outlined, -1 outlined without symbols
        bool hasOutline;
    } rows[] = {
        {"code/main.py", 2, true},
        {"code/empty.py", -1, false},
        {"Node_modules/kept.js", 1, true},
        {"notes.md", 0, false},
        {"docs/report.txt", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const std::int64_t id = fileID(tree.path() / row.path);
        EXPECT_EQ(count("SELECT symbols_n FROM files WHERE id = ?;", {id}), row.symbols);
        // The left join keeps an outline that has no vector, so a missing vector fails the check
        // of the space instead of looking like a missing outline.
        auto outlines = store.db().query(
            "SELECT c.ord, c.text, v.space FROM chunks c LEFT JOIN vectors v ON v.chunk_id = c.id "
            "WHERE c.file_id = ? AND c.source = 'symbols';",
            {id}, [](const Statement& r) { return std::tuple(r.integer(0), r.text(1), r.textOrNil(2)); });
        ASSERT_EQ(outlines.size(), row.hasOutline ? 1u : 0u);
        if (row.hasOutline) {
            EXPECT_EQ(std::get<0>(outlines[0]), 20000);
            EXPECT_EQ(std::get<2>(outlines[0]), "Latn");
        }
    }
    const std::int64_t main = fileID(tree.path() / "code/main.py");
    EXPECT_NE(store.db()
                  .query("SELECT text FROM chunks WHERE file_id = ? AND source = 'symbols';", {main},
                         [](const Statement& r) { return r.text(0); })
                  .at(0)
                  .find("load_config"),
              std::string::npos);
}

TEST_F(IndexerRun, StoresEachFilesProjectRootBelowTheHomeFolder) {
    // HOME has to point at the tree before the run starts, as the project root is looked for below
    // the home folder.
    test::ScopedEnvironment home("HOME", tree.path().string());
    tree.write("proj/package.json", "{\"name\": \"proj\"}");
    const fs::path app = tree.write("proj/src/app.js", "export function start() { return 0; }\n");
    const fs::path loose = tree.write("loose.txt", "A note that belongs to no project at all.");
    (void)indexTree();
    auto rootOf = [this](const fs::path& path) {
        return store.db()
            .query("SELECT project_root FROM files WHERE path = ?;", {path.string()},
                   [](const Statement& r) { return r.text(0); })
            .at(0);
    };
    // package.json marks proj as the root, one folder above src, where app.js lies. A file with no
    // such marker above it gets an empty string.
    EXPECT_EQ(rootOf(app), (tree.path() / "proj").string());
    EXPECT_EQ(rootOf(loose), "");
}

// Checks that indexing an edited file replaces its rows in the chunk, full-text and vector tables
// instead of adding to them.
TEST_F(IndexerRun, ReindexesAnEditedFileWithoutItsOldChunks) {
    test::writeTree(tree);
    const fs::path report = tree.path() / "docs/report.txt";
    // Fixed times make the edit visible whatever the clock does: the later version is set 100
    // seconds after this one.
    setModified(report, 1'700'000'000);
    (void)indexTree();
    const std::int64_t oldID = fileID(report);
    const std::vector<std::int64_t> oldChunks = store.db().query(
        "SELECT id FROM chunks WHERE file_id = ?;", {oldID}, [](const Statement& r) { return r.integer(0); });
    ASSERT_FALSE(oldChunks.empty());

    tree.write("docs/report.txt", "Quarterly figures of the bakery, rewritten from scratch.");
    setModified(report, 1'700'000'100);
    const IndexReport again = indexTree();
    EXPECT_EQ(again.indexed, 1);
    EXPECT_EQ(again.skippedUnchanged, again.scanned - 1);
    EXPECT_EQ(chunkTexts(report), std::vector<std::string>{"Quarterly figures of the bakery, rewritten from scratch."});
    // The old text is gone from the full-text index ("annual" is in no other file).
    EXPECT_EQ(count("SELECT COUNT(*) FROM fts_chunks WHERE fts_chunks MATCH 'annual';"), 0);
    // Looked up again because the file's row may have been replaced under another id.
    const std::int64_t newID = fileID(report);
    for (std::int64_t chunk : oldChunks) {
        // SQLite hands out the highest rowid again once it is free: when the old
        // chunk was the last one written, its id now belongs to the new chunk.
        if (count("SELECT COUNT(*) FROM chunks WHERE id = ? AND file_id = ?;", {chunk, newID}) == 1) continue;
        // The chunk's id is also the rowid in the full-text table and the chunk_id in the vector
        // table, so one id finds leftovers in all three.
        EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE id = ?;", {chunk}), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM fts_chunks WHERE rowid = ?;", {chunk}), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM vectors WHERE chunk_id = ?;", {chunk}), 0);
    }
}

TEST_F(IndexerRun, TouchingAFileIndexesItAgain) {
    const fs::path file = tree.write("a.txt", "Same bytes before and after the touch.");
    setModified(file, 1'700'000'000);
    (void)indexTree();
    // The bytes and the size stay the same, so one second of modification time is enough to count
    // as a change.
    setModified(file, 1'700'000'001);
    EXPECT_EQ(indexTree().indexed, 1);
}

// A write whose transaction fails must not leave the file row behind: with
// the row's new quick hash in place, every later run took the file as
// unchanged and it was never indexed again.
TEST_F(IndexerRun, AFailedWriteLeavesNoRowAndTheNextRunIndexesTheFile) {
    tree.write("good.txt", "A file that writes without trouble.");
    const fs::path bad = tree.write("bad.txt", "This text holds the word FAILME, which the trigger refuses.");
    // A temporary trigger belongs to the connection that made it, so it has to be created on the
    // store's own. ABORT makes the insert fail with the given message, and only for the chunk that
    // contains FAILME.
    store.db().exec(
        "CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.chunks WHEN NEW.text LIKE '%FAILME%' "
        "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
    IndexOptions options;
    options.verbose = true;

    // Capturing covers just the run, so the printed text is what the verbose run itself wrote.
    testing::internal::CaptureStderr();
    const IndexReport first = indexTree(options);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first.failed, 1);
    // One file's failure does not cost the other its place: good.txt is written in the same run.
    EXPECT_EQ(first.indexed, 1);
    expectBalanced(first, 0);
    // rfind with position 0 matches at the start only, so this tests for a prefix.
    EXPECT_EQ(printed.rfind("  ! bad.txt: sqlite step: injected failure", 0), 0u) << printed;
    EXPECT_EQ(printed.back(), '\n');
    // One mark means that the failure was printed once, even if the write was tried more than
    // once.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '!'), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE path = ?;", {bad.string()}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM files;"), 1);

    store.db().exec("DROP TRIGGER temp.refuse;");
    const IndexReport second = indexTree(options);
    EXPECT_EQ(second.indexed, 1);
    // good.txt was stored by the first run and is skipped now. bad.txt left no row, so it counts
    // as new although it was not edited.
    EXPECT_EQ(second.skippedUnchanged, 1);
    EXPECT_EQ(chunkTexts(bad).size(), 1u);
}

TEST_F(IndexerRun, AFailedOutlineSaveCountsTheFileAsFailedButKeepsItsChunks) {
    const fs::path code = tree.write("tool.py", "def run_tool(arguments):\n    return arguments\n");
    // The trigger refuses updates of symbols_n alone, so the body chunk is stored first and just
    // the later outline save fails.
    store.db().exec(
        "CREATE TEMP TRIGGER refuse BEFORE UPDATE OF symbols_n ON main.files "
        "BEGIN SELECT RAISE(ABORT, 'outline refused'); END;");
    testing::internal::CaptureStderr();
    const IndexReport report = indexTree();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // not verbose
    EXPECT_EQ(report.failed, 1);
    EXPECT_EQ(report.indexed, 0);
    EXPECT_EQ(chunkTexts(code).size(), 1u);
    // 0 still means never outlined. The failed save did not leave the -1 of a file without
    // symbols.
    EXPECT_EQ(count("SELECT symbols_n FROM files WHERE path = ?;", {code.string()}), 0);
}

// The list names six paths, but a.txt three times, so four are distinct. The missing file, the
// FIFO and the link are dropped, which leaves one indexed; the link is not followed to a.txt.
TEST_F(IndexerRun, CountsDistinctPathsAndDropsWhatCannotBeHashed) {
    const fs::path a = tree.write("a.txt", "The first and only readable file here.");
    const fs::path fifo = tree.path() / "pipe.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = tree.path() / "link.txt";
    fs::create_symlink(a, link);
    std::vector<IndexReport> progress;
    const IndexReport report = makeIndexer()->index(
        std::vector<fs::path>{a, a, tree.path() / "missing.txt", fifo, link, a},
        [&progress](const IndexReport& r) { progress.push_back(r); });
    EXPECT_EQ(report.scanned, 4);
    EXPECT_EQ(report.indexed, 1);
    // Dropped paths are not failures: 1 indexed and 3 dropped make up the 4 scanned.
    expectBalanced(report, 3);
    ASSERT_EQ(progress.size(), 2u);  // after counting, after change detection
    EXPECT_EQ(progress[0].scanned, 4);
    EXPECT_EQ(progress[0].indexed, 0);
}

// Enrichment is switched on to show that an empty list ends the run before that pass too.
TEST_F(IndexerRun, AnEmptyListCallsProgressOnceAndDoesNothingElse) {
    std::vector<IndexReport> progress;
    IndexOptions options;
    options.enrich = true;
    const IndexReport report =
        makeIndexer(options)->index(std::vector<fs::path>{}, [&](const IndexReport& r) { progress.push_back(r); });
    EXPECT_EQ(report.scanned, 0);
    ASSERT_EQ(progress.size(), 1u);
    // No worker is made at all, unlike a run over unchanged files, which still makes one.
    EXPECT_EQ(embedder->workersMade(), 0);
}

TEST_F(IndexerRun, ReportsProgressEveryTwentyFiveFilesCountingSkippedOnes) {
    std::vector<fs::path> files;
    for (int i = 0; i < 50; ++i) {
        files.push_back(tree.write("f" + std::to_string(i) + ".txt", "Text of file number " + std::to_string(i)));
    }
    (void)makeIndexer()->index(std::vector<fs::path>(files.begin(), files.begin() + 10));
    std::vector<IndexReport> progress;
    const IndexReport report =
        makeIndexer()->index(files, [&progress](const IndexReport& r) { progress.push_back(r); });
    EXPECT_EQ(report.skippedUnchanged, 10);
    EXPECT_EQ(report.indexed, 40);
    std::vector<int> indexedAtCalls;
    for (const IndexReport& r : progress) indexedAtCalls.push_back(r.indexed);
    // The first two calls come after counting and after change detection. The 10 skipped files
    // count towards the steps of 25, so the third call comes at 15 indexed and the last at 40,
    // when all 50 are done.
    EXPECT_EQ(indexedAtCalls, (std::vector<int>{0, 0, 15, 40}));
    EXPECT_EQ(progress[1].skippedUnchanged, 10);
}

// Both rows use the same tree and store. The early stop has to come first: it writes nothing, so
// the second row still starts with 200 files to index.
TEST_F(IndexerRun, AStoppedRunStartsNoFurtherFileKeepsWhatItWroteAndThrowsCancelled) {
    for (int i = 0; i < 200; ++i) tree.write("f" + std::to_string(i) + ".txt", "Text of file " + std::to_string(i));
    IndexOptions options;
    options.concurrency = 2;
    struct Row {
        const char* name;
        int stopAtCall;  // the progress call during which the run is stopped
    };
    std::int64_t written = 0;
    for (const Row row : {Row{"before change detection", 0}, Row{"after 25 files", 3}}) {
        SCOPED_TRACE(row.name);
        std::stop_source stop;
        int calls = 0;
        // Stopped before the run begins. The callback cannot do this for row 0, because its
        // counter is 1 at the first call.
        if (row.stopAtCall == 0) stop.request_stop();
        auto indexer = makeIndexer(options);
        // The third call is the one at 25 files, after the two that come before any writing. The
        // callback only requests the stop; the exception comes out of index() itself.
        EXPECT_THROW((void)indexer->index(
                         tree.path(), [&](const IndexReport&) { if (++calls == row.stopAtCall) stop.request_stop(); },
                         stop.get_token()),
                     Cancelled);
        written = count("SELECT COUNT(*) FROM files;");
        // Files are written in groups, and a stop is noticed between groups: the
        // group that made the 25th report is written whole, nothing after it.
        if (row.stopAtCall == 0) EXPECT_EQ(written, 0);
        else EXPECT_GE(written, 25);
    }
    // Without a token a run goes to its end, and finds the stopped run's files written.
    const IndexReport rest = makeIndexer(options)->index(tree.path());
    // The number written varies with the size of the groups, so it is taken from the store. If 60
    // files were written, 140 are left to index and 60 are skipped.
    EXPECT_EQ(rest.indexed, 200 - written);
    EXPECT_EQ(rest.skippedUnchanged, written);
}

// Two files need no more than two workers, so a concurrency of 4 makes two embedders.
TEST_F(IndexerRun, MakesOneSlotPerFileUpToTheConcurrency) {
    tree.write("a.txt", "First file of two.");
    tree.write("b.txt", "Second file of two.");
    IndexOptions options;
    options.concurrency = 4;
    (void)indexTree(options);
    EXPECT_EQ(embedder->workersMade(), 2);
}

// A refused text still gives a stored chunk, and the file keeps tier 1. Only the vector is
// missing, and the report counts that chunk separately.
TEST_F(IndexerRun, CountsChunksTheEmbedderCouldNotEmbed) {
    const fs::path file = tree.write("plain.txt", "NOVECTOR marks a text the fake embedder refuses.");
    const IndexReport report = indexTree();
    EXPECT_EQ(report.chunks, 1);
    EXPECT_EQ(report.vectors, 0);
    EXPECT_EQ(report.chunksWithoutVectors, 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM vectors;"), 0);
    EXPECT_EQ(count("SELECT tier FROM files WHERE path = ?;", {file.string()}), 1);
}

}  // namespace
}  // namespace quarn
