// The store under failure: a writer (file by file, or a batch writer) killed in
// the middle of a transaction, and long random sequences of operations, checked
// against the full-text invariant (both full-text tables hold a folded row for
// exactly the chunks they should).
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>

#include "IndexFixtures.hpp"
#include "QuarnKit/Index/FileBatchWriter.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Support/Language/Script.hpp"
#include "QuarnKit/Support/Language/TextFold.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

using test::count;
using IDSet = std::set<std::int64_t>;

// Twelve splits evenly: ords 0 to 11 give six chunks of each script under chunkScript(), and the
// half-written transaction below stops after six.
constexpr int kChunksPerFile = 12;

// Reads the first column of the result into a set, so comparisons between tables look at
// membership alone and not at row order.
IDSet ids(const SQLiteDB& db, const std::string& sql) {
    auto rows = db.query(sql, {}, [](const Statement& r) { return r.integer(0); });
    return IDSet(rows.begin(), rows.end());
}

// Empty iff fts_chunks holds the folded text of exactly every chunk, and
// fts_chunks_tri the same for exactly the chunks of `spaceless`.
std::string fullTextMismatch(const SQLiteDB& db, const IDSet& spaceless) {
    // The id sets are compared before the texts because the inner join below drops a chunk that
    // has no fts_chunks row; on its own the join would not notice the gap.
    if (ids(db, "SELECT rowid FROM fts_chunks;") != ids(db, "SELECT id FROM chunks;"))
        return "fts_chunks rows differ from chunks";
    if (ids(db, "SELECT rowid FROM fts_chunks_tri;") != spaceless) return "fts_chunks_tri rows differ";
    // The LEFT JOIN keeps chunks that have no trigram row. For those t.text is NULL and the third
    // column yields 1, which is right here since membership of that table was settled just above.
    auto pairs = db.query(
        "SELECT c.text, f.text, t.text IS NULL OR t.text = f.text FROM chunks c "
        "JOIN fts_chunks f ON f.rowid = c.id LEFT JOIN fts_chunks_tri t ON t.rowid = c.id;",
        {}, [](const Statement& r) { return std::tuple(r.text(0), r.text(1), r.integer(2)); });
    for (const auto& [text, folded, sameTri] : pairs) {
        if (folded != TextFold::fold(text)) return "unfolded full-text row for: " + text;
        if (!sameTri) return "trigram row differs from fts_chunks for: " + text;
    }
    return {};
}

// The file and ord make each text distinct, so a full-text row attached to the wrong chunk shows
// up as a text difference. File 3, ord 1 gives "Fichier 3 Éléments 1 DONNÉES".
std::string chunkText(std::int64_t file, int ord) {
    return "Fichier " + std::to_string(file) + " Éléments " + std::to_string(ord) + " DONNÉES";
}

// Chunks of odd ord are written in a spaceless script.
std::string chunkScript(int ord) { return ord % 2 ? "Hans" : "Latn"; }

// Writes the half-open range of ords [from, to) with one vector per chunk, which is what lets
// expectSound() compare the two row counts. It opens no transaction of its own; callers wrap it in
// one so that the range commits or vanishes together.
void writeChunks(IndexStore& store, std::int64_t file, int from, int to) {
    for (int ord = from; ord < to; ++ord) {
        std::int64_t id = store.insertChunk(file, ord, "body", chunkText(file, ord), chunkScript(ord));
        store.insertVector(id, "e5", std::vector<float>(384, static_cast<float>(ord)));
    }
}

// Runs in the child. A failed write ends the process with _exit() instead of an exception, so
// nothing of the test framework copied by fork() runs on the way out.
void signalParent(int fd) {
    char byte = 'x';
    if (::write(fd, &byte, 1) != 1) _exit(3);
}

// The pipe to the parent, for pauseHere() (set in the forked child only).
int gSignalFD = -1;

// The tests of this fixture go through the same stages: create the schema and close it, fork a
// writer that is killed, then open the file again in the parent. SIGKILL leaves the writer no
// chance to roll back or close, so what the parent finds rests on SQLite's own recovery of the
// unfinished transaction.
class KilledWriterTest : public ::testing::Test {
protected:
    std::string dbPath() const { return (dir.path() / "m0.sqlite").string(); }

    // Runs `child(pipe)` in a forked process, waits for `signals` bytes on the
    // pipe, then kills the child with SIGKILL.
    template <class Child>
    void runAndKill(int signals, Child child) {
        // The pipe must exist before fork() so that both processes inherit it: the child writes to
        // fds[1], the parent reads from fds[0].
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            // An exception must not leave the child, which is a copy of the test process and would
            // otherwise go on running tests. The exit codes tell the endings apart: 1 when the
            // writer returned, 2 when it threw, 3 when the pipe write failed.
            try {
                child(fds[1]);
            } catch (...) {
                _exit(2);
            }
            _exit(1);  // the child is meant to be killed before it ends
        }
        ::close(fds[1]);
        char byte;
        // Each read blocks for one byte. As the parent has closed its copy of the write end, a
        // child that dies early makes read() return 0 and fails the test instead of hanging it.
        for (int i = 0; i < signals; ++i) ASSERT_EQ(::read(fds[0], &byte, 1), 1) << "child ended early";
        ::kill(pid, SIGKILL);
        int status = 0;
        // Reaping the child guarantees that it is gone, and its file locks with it, before the
        // test opens the database.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ::close(fds[0]);
        // The child could still have ended by itself between its last byte and the kill; the test
        // means something only if the signal is what stopped it.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    }

    // Opens the database after the kill and checks that it is sound. The
    // script of a chunk is that of its ord, or with `byFileScript` that of its
    // file's row (as the batch writer writes them).
    void expectSound(IndexStore& store, bool byFileScript = false) {
        // SQLite answers with the single row "ok" for a sound file and with a list of problems
        // otherwise, hence the comparison with a one-element vector.
        auto check = store.db().query("PRAGMA integrity_check;", {}, [](const Statement& r) { return r.text(0); });
        EXPECT_EQ(check, std::vector<std::string>{"ok"});
        for (const char* table : {"fts_chunks", "fts_chunks_tri"}) {
            // An insert into the column named like the table adds no row: the full-text module
            // takes the value as a command, checks its own index and reports damage as an error,
            // which exec() throws.
            EXPECT_NO_THROW(store.db().exec(std::string("INSERT INTO ") + table + "(" + table +
                                            ") VALUES('integrity-check');"))
                << table;
        }
        IDSet spaceless;
        // Rebuilds from the chunk rows which ids the trigram table should hold. The writers differ
        // in where the script comes from, so the caller has to pick the matching rule.
        for (auto [id, ord, fileScript] :
             store.db().query("SELECT c.id, c.ord, f.script FROM chunks c JOIN files f ON f.id = c.file_id;", {},
                              [](const Statement& r) {
                                  return std::tuple(r.integer(0), static_cast<int>(r.integer(1)), r.text(2));
                              }))
            if (Script::isSpaceless(byFileScript ? fileScript : chunkScript(ord))) spaceless.insert(id);
        EXPECT_EQ(fullTextMismatch(store.db(), spaceless), "");
        // The writers in these tests store one vector per chunk, so unequal counts mean that a
        // chunk and its vector were separated.
        EXPECT_EQ(count(store.db(), "SELECT COUNT(*) FROM vectors;"), count(store.db(), "SELECT COUNT(*) FROM chunks;"));
    }

    // Every file row holds exactly `chunks` chunks: files are whole or absent.
    void expectWholeFiles(IndexStore& store, int chunks) {
        // COUNT(c.id) over a LEFT JOIN gives 0 for a file without chunks instead of dropping it,
        // so a bare file row fails too. That suits the batch writer; the file-by-file writer
        // commits the row before its chunks and may leave such a row behind.
        auto perFile = store.db().query(
            "SELECT f.path, COUNT(c.id) FROM files f LEFT JOIN chunks c ON c.file_id = f.id GROUP BY f.id;", {},
            [](const Statement& r) { return std::pair(r.text(0), r.integer(1)); });
        for (const auto& [path, n] : perFile) EXPECT_EQ(n, chunks) << path;
    }

    test::TempDir dir;
};

// Both upsertFile() calls run outside the transactions, so both file rows outlive the kill. What
// must disappear is the six chunks, vectors and full-text rows of the second file.
TEST_F(KilledWriterTest, AWriterKilledInTheMiddleOfAChunkTransactionLeavesNoneOfIt) {
    { IndexStore create(dbPath()); }  // no connection may cross the fork
    runAndKill(1, [&](int fd) {
        IndexStore store(dbPath());
        std::int64_t done = store.upsertFile(test::sampleFile("/x/done.txt"));
        store.db().transaction([&] { writeChunks(store, done, 0, kChunksPerFile); });
        std::int64_t killed = store.upsertFile(test::sampleFile("/x/killed.txt"));
        // The body never returns, so the transaction is neither committed nor rolled back by the
        // child. Ords 0 to 5 are inserted when the parent gets its byte, the odd ones with trigram
        // rows as well.
        store.db().transaction([&] {
            writeChunks(store, killed, 0, kChunksPerFile / 2);
            signalParent(fd);
            for (;;) ::pause();
        });
    });
    IndexStore store(dbPath());
    expectSound(store);
    // value() throws when the path has no row, so these two lines also check that the file rows
    // themselves survived.
    std::int64_t done = store.existingHash("/x/done.txt").value().id;
    std::int64_t killed = store.existingHash("/x/killed.txt").value().id;
    EXPECT_EQ(store.chunkIDs(std::vector<std::int64_t>{done}).size(), static_cast<std::size_t>(kChunksPerFile));
    EXPECT_TRUE(store.chunkIDs(std::vector<std::int64_t>{killed}).empty());
    EXPECT_EQ(count(store.db(), "SELECT COUNT(*) FROM chunks;"), kChunksPerFile);
    // The store stays writable.
    store.db().transaction([&] { writeChunks(store, killed, 0, kChunksPerFile); });
    expectSound(store);
}

// The bytes count commits, not a position in the code. The writer runs on after the sixth, so the
// kill may land inside an insert, in a commit or between two files.
TEST_F(KilledWriterTest, AWriterKilledAtAnyMomentLeavesWholeFilesOnly) {
    { IndexStore create(dbPath()); }
    constexpr int kCommitsBeforeKill = 6;
    runAndKill(kCommitsBeforeKill, [&](int fd) {
        IndexStore store(dbPath());
        for (int n = 0;; ++n) {
            std::int64_t file = store.upsertFile(test::sampleFile("/x/" + std::to_string(n)));
            store.db().transaction([&] { writeChunks(store, file, 0, kChunksPerFile); });
            signalParent(fd);
        }
    });
    IndexStore store(dbPath());
    expectSound(store);
    auto perFile = store.db().query(
        "SELECT f.id, COUNT(c.id) FROM files f LEFT JOIN chunks c ON c.file_id = f.id GROUP BY f.id;", {},
        [](const Statement& r) { return std::pair(r.integer(0), r.integer(1)); });
    // A lower bound, since the writer may have got further before the signal reached it.
    EXPECT_GE(perFile.size(), static_cast<std::size_t>(kCommitsBeforeKill));
    int whole = 0;
    for (auto [file, chunks] : perFile) {
        SCOPED_TRACE(file);
        // Zero chunks is a legal outcome: the kill may fall after upsertFile() has committed the
        // row and before the chunk transaction commits. Any count between 0 and 12 would be a torn
        // transaction.
        EXPECT_TRUE(chunks == 0 || chunks == kChunksPerFile) << chunks;
        whole += chunks == kChunksPerFile;
    }
    EXPECT_GE(whole, kCommitsBeforeKill);
}

// `count` files of kChunksPerFile chunks, from /x/<first>, Han and Latin in turn.
std::vector<FileBatchWriter::File> batch(int first, int count) {
    std::vector<FileBatchWriter::File> files(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        FileBatchWriter::File& file = files[static_cast<std::size_t>(i)];
        file.row = test::sampleFile("/x/" + std::to_string(first + i));
        // The script belongs to the file here and not to the ord, which is why the batch tests
        // call expectSound() with byFileScript set. batch(8, 8) makes /x/8 Latn, /x/9 Hans and so
        // on up to /x/15.
        file.row.script = (first + i) % 2 ? "Hans" : "Latn";
        for (int ord = 0; ord < kChunksPerFile; ++ord) {
            file.chunks.push_back({ord, "body", chunkText(first + i, ord), {}, std::vector<float>(384, 1.0f), "e5"});
        }
    }
    return files;
}

// Signals the test's parent and sleeps until killed; the child's SQL function
// pause_here(), called by a trigger in the middle of a batch.
void pauseHere(sqlite3_context*, int, sqlite3_value**) {
    // Blocking inside the SQL function keeps the insert that fired the trigger unfinished, and
    // with it the batch's transaction, until the kill arrives.
    signalParent(gSignalFD);
    for (;;) ::pause();
}

TEST_F(KilledWriterTest, AWriterKilledInTheMiddleOfABatchLeavesNoneOfItsFiles) {
    { IndexStore create(dbPath()); }
    constexpr int kBatch = 8;
    runAndKill(1, [&](int fd) {
        gSignalFD = fd;
        IndexStore store(dbPath());
        FileBatchWriter writer(store);
        (void)writer.write(batch(0, kBatch));
        // The function and the TEMP trigger belong to this connection and are not stored in the
        // database file, so the writer that repeats the batch after the kill is not stopped by
        // them. If registration fails, ASSERT leaves the lambda and the child exits with 1.
        ASSERT_EQ(sqlite3_create_function(store.db().handle(), "pause_here", 0, SQLITE_UTF8, nullptr, pauseHere,
                                          nullptr, nullptr),
                  SQLITE_OK);
        // Halfway through the second batch: five files' rows, chunks and
        // vectors are in, their full-text rows not yet.
        store.db().exec(
            "CREATE TEMP TRIGGER pause AFTER INSERT ON main.chunks WHEN NEW.file_id > 13 "
            "BEGIN SELECT pause_here(); END;");
        (void)writer.write(batch(kBatch, kBatch));
    });
    IndexStore store(dbPath());
    expectSound(store, true);
    expectWholeFiles(store, kChunksPerFile);
    // The first batch took file ids 1 to 8 and the second began at 9, so the trigger fired on the
    // first chunk of file 14. Files 9 to 13 were complete by then and still have to be gone,
    // because the batch is one unit.
    EXPECT_EQ(count(store.db(), "SELECT COUNT(*) FROM files;"), kBatch);
    EXPECT_FALSE(store.existingHash("/x/" + std::to_string(kBatch)));
    // The next writer writes the lost batch whole.
    (void)FileBatchWriter(store).write(batch(kBatch, kBatch));
    expectSound(store, true);
    expectWholeFiles(store, kChunksPerFile);
}

TEST_F(KilledWriterTest, ABatchWriterKilledAtAnyMomentLeavesWholeFilesOnly) {
    { IndexStore create(dbPath()); }
    constexpr int kBatch = 5;
    constexpr int kCommitsBeforeKill = 6;
    runAndKill(kCommitsBeforeKill, [&](int fd) {
        IndexStore store(dbPath());
        FileBatchWriter writer(store);
        // Advancing by the batch size keeps paths from overlapping: /x/0 to /x/4, then /x/5 to
        // /x/9.
        for (int n = 0;; n += kBatch) {
            (void)writer.write(batch(n, kBatch));
            signalParent(fd);
        }
    });
    IndexStore store(dbPath());
    expectSound(store, true);
    expectWholeFiles(store, kChunksPerFile);
    const std::int64_t files = count(store.db(), "SELECT COUNT(*) FROM files;");
    EXPECT_GE(files, kCommitsBeforeKill * kBatch);
    // expectWholeFiles() would also pass if a batch were committed file by file. The remainder
    // shows that batches themselves are whole: six signals mean at least 30 files, and any more
    // come in fives.
    EXPECT_EQ(files % kBatch, 0);
}

// A model of what the store should hold, driven by random operations.
class RandomOperations {
public:
    RandomOperations(IndexStore& store, unsigned seed) : store_(store), rng_(seed) {}

    // Performs one random operation on the store and mirrors it in files_ and chunks_. The model
    // changes after the store call has succeeded, so an operation that throws leaves it as it was.
    void step() {
        switch (pick(9)) {
        case 0: upsert(); break;
        case 1:
        case 2: writeFileChunks(); break;
        case 3: abandonedWrite(); break;
        case 4: deleteByID(); break;
        case 5: deleteByPath(); break;
        case 6: move(); break;
        case 7: reindex(); break;
        case 8: abandonedDelete(); break;
        }
    }

    // The ids that fts_chunks_tri should hold, decided by the script given at insertion.
    IDSet spaceless() const {
        IDSet set;
        for (const auto& [id, chunk] : chunks_)
            if (Script::isSpaceless(chunk.script)) set.insert(id);
        return set;
    }
    IDSet chunkIDs() const {
        IDSet set;
        for (const auto& entry : chunks_) set.insert(entry.first);
        return set;
    }

private:
    struct Chunk {
        std::int64_t file;
        std::string script;
    };

    // The bounds are inclusive, so the result lies in 0 to n - 1 and n must be at least 1;
    // randomFile() returns before calling it on an empty map.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    std::string randomText() {
        static const char* words[] = {"Ünïcode", "ΆΘΗΝΑ", "straße", "東京タワー", "中文", "ภาษาไทย",
                                      "Москва", "report", "ＦＵＬＬ", "naïve", "e\xCC\x81t\xC3\xA9"};
        std::string text;
        // The argument of pick() has to equal the number of words above. A text gets one to eight
        // of them.
        for (int i = 0, n = 1 + pick(8); i < n; ++i) text += std::string(words[pick(11)]) + " ";
        return text;
    }

    // Drawn independently of the text, so a chunk marked Latn may well contain Japanese. Trigram
    // membership must follow the script label and not the characters.
    std::string randomScript() {
        static const char* scripts[] = {"Latn", "Hans", "Jpan", "Thai", "Cyrl", "Kore", "Grek"};
        return scripts[pick(7)];
    }

    std::optional<std::int64_t> randomFile() {
        if (files_.empty()) return std::nullopt;
        auto it = files_.begin();
        std::advance(it, pick(static_cast<int>(files_.size())));
        return it->second;
    }

    std::string pathOf(std::int64_t file) const {
        for (const auto& [path, id] : files_)
            if (id == file) return path;
        return {};
    }

    // With 40 possible paths, many calls hit a file that already exists. The model leaves chunks_
    // alone in that case, so the store has to keep a file's chunks when its row is upserted again.
    void upsert() {
        std::string path = "/r/" + std::to_string(pick(40));
        files_[path] = store_.upsertFile(test::sampleFile(path));
    }

    // Collects into the caller's map rather than chunks_, because the surrounding transaction may
    // still fail. Ords restart at 0 on each call, so the model is keyed by the returned id.
    void insertChunks(std::int64_t file, std::map<std::int64_t, Chunk>& into) {
        for (int i = 0, n = 1 + pick(4); i < n; ++i) {
            std::string script = randomScript();
            std::int64_t id = store_.insertChunk(file, i, "body", randomText(), script);
            if (pick(2)) store_.insertVector(id, script, std::vector<float>{1, 2, 3});
            into[id] = {file, script};
        }
    }

    void writeFileChunks() {
        std::optional<std::int64_t> file = randomFile();
        // The store starts empty; creating a file instead keeps the step useful.
        if (!file) return upsert();
        std::map<std::int64_t, Chunk> written;
        store_.db().transaction([&] { insertChunks(*file, written); });
        chunks_.insert(written.begin(), written.end());
    }

    // A write whose last chunk fails (no such file): all of it rolls back.
    void abandonedWrite() {
        // The valid chunks come first so that there are full-text rows to undo when the orphan is
        // refused. Nothing is recorded in the model, so the comparison after this step fails if
        // any of them stayed.
        std::optional<std::int64_t> file = randomFile();
        if (!file) return;
        std::map<std::int64_t, Chunk> discarded;
        EXPECT_THROW(store_.db().transaction([&] {
            insertChunks(*file, discarded);
            store_.insertChunk(1'000'000, 0, "body", "orphan", "Hans");
        }),
                     SQLiteError);
    }

    // Drops a file together with its chunks, as deleting the row must do in the store. An unknown
    // id changes nothing.
    void forget(std::int64_t file) {
        std::erase_if(chunks_, [&](const auto& entry) { return entry.second.file == file; });
        std::erase_if(files_, [&](const auto& entry) { return entry.second == file; });
    }

    void deleteByID() {
        std::optional<std::int64_t> file = randomFile();
        // About one time in four, or when there are no files, the id is one that no file has, and
        // the deletion must have no effect.
        std::int64_t id = file && pick(4) ? *file : 500'000 + pick(10);
        store_.deleteFile(id);
        forget(id);
    }

    void deleteByPath() {
        std::string path = "/r/" + std::to_string(pick(40));
        bool existed = files_.contains(path);
        EXPECT_EQ(store_.deleteFile(path), existed);
        if (existed) forget(files_.at(path));
    }

    void move() {
        std::optional<std::int64_t> file = randomFile();
        if (!file) return;
        std::string to = "/r/" + std::to_string(pick(40));
        // A path held by another file must be refused, with both files left as they were. The
        // refusal goes through the overload taking an id, the successful move below through the
        // one taking a path.
        if (files_.contains(to) && files_.at(to) != *file) {
            EXPECT_THROW(store_.movePath(*file, to), SQLiteError);
            return;
        }
        std::string from = pathOf(*file);
        store_.movePath(from, to);
        // Erasing before inserting matters when a file is moved onto its own path: the other order
        // would drop it from the model.
        files_.erase(from);
        files_[to] = *file;
    }

    // What the indexer does with a changed file.
    void reindex() {
        std::optional<std::int64_t> file = randomFile();
        if (!file) return;
        // The path has to be read first, since forget() removes the entry it is found through.
        // Forgetting before the new upsert matters as well, because SQLite may hand out a deleted
        // row's id again.
        std::string path = pathOf(*file);
        store_.deleteFile(*file);
        forget(*file);
        std::int64_t id = store_.upsertFile(test::sampleFile(path));
        files_[path] = id;
        std::map<std::int64_t, Chunk> written;
        store_.db().transaction([&] { insertChunks(id, written); });
        chunks_.insert(written.begin(), written.end());
    }

    void abandonedDelete() {
        std::optional<std::int64_t> file = randomFile();
        if (!file) return;
        // The exception comes after the deletion has taken effect inside the transaction, so the
        // rollback must bring back the file, its chunks and their full-text rows.
        EXPECT_THROW(store_.db().transaction([&] {
            store_.deleteFile(*file);
            throw std::runtime_error("abandoned");
        }),
                     std::runtime_error);
    }

    IndexStore& store_;
    std::mt19937 rng_;
    std::map<std::string, std::int64_t> files_;
    std::map<std::int64_t, Chunk> chunks_;
};

TEST(IndexStoreInvariant, FullTextTablesFollowEverySequenceOfOperations) {
    constexpr int kSteps = 400;
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        test::TempDir dir;
        IndexStore store((dir.path() / "m0.sqlite").string());
        RandomOperations operations(store, seed);
        for (int step = 0; step < kSteps; ++step) {
            operations.step();
            // Ties the chunks table to the model first; the next check then compares the full-text
            // tables with that table. Checking after each step points at the operation that broke
            // the invariant, and the seed in the trace repeats the run.
            ASSERT_EQ(ids(store.db(), "SELECT id FROM chunks;"), operations.chunkIDs()) << "step " << step;
            ASSERT_EQ(fullTextMismatch(store.db(), operations.spaceless()), "") << "step " << step;
        }
        // Guards against a run that ends with an empty store, where the last comparisons would
        // hold trivially.
        EXPECT_FALSE(operations.chunkIDs().empty());
    }
}

}  // namespace
}  // namespace quarn
