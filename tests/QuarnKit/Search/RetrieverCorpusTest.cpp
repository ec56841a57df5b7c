/*
 * Checks that a Corpus, the list of indexed files held in memory, can follow a changing index
 * through the store's change log and end up equal to a fresh load. A fixture fills a small index;
 * the tests then change it through the store or by direct SQL, bring older copies up to date and
 * compare. They cover a long run of changes, the cases where an update must be refused, and the
 * pruning of the logs.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "QuarnKit/Search/Retriever.hpp"
#include "support/TestIndex.hpp"

namespace quarn {
namespace {

using Corpus = Retriever::Corpus;

// Brings `kept` up to date as a retriever taking over does; false when it cannot be.
bool bringUpToDate(Corpus& kept, IndexStore& store) {
    // The result is built apart and moved in only on success, so a refused update leaves `kept` as
    // it was.
    std::optional<Corpus> next = kept.updated(store);
    if (next) kept = std::move(*next);
    return next.has_value();
}

// GoogleTest builds a new fixture for each test, so each starts from these five files whatever
// another test did to its index.
class RetrieverCorpusTest : public ::testing::Test {
protected:
    RetrieverCorpusTest() {
        // The lone "de" folder makes no locale tree yet; a later change adds "fr" beside it to
        // create one.
        for (const char* path : {"/home/u/docs/Report.pdf", "/home/u/docs/notes.md", "/home/u/code/app/main.cpp",
                                 "/home/u/code/app/README.md", "/home/u/res/de/strings.txt"}) {
            add(path);
        }
    }

    // Also called with a path that is already in the index, which stands for indexing that file
    // again.
    std::int64_t add(const std::string& path) {
        const std::int64_t id = index.addFile({.path = path});
        index.addChunk(id, "text of " + path);
        return id;
    }

    // The lookup is dereferenced unchecked, so the path must be in the index.
    std::int64_t idOf(const std::string& path) { return index.store().existingHash(path)->id; }

    // What a corpus lists of each file, for readable failures.
    static std::vector<std::string> listing(const Corpus& corpus) {
        std::vector<std::string> rows;
        for (std::size_t i = 0; i < corpus.files.size(); ++i) {
            const Retriever::CorpusFile file = corpus.files[i];
            std::string row = std::to_string(file.id) + " " + std::string(file.path) + " " + std::string(file.name) +
                              " " + std::string(file.uttype) + " ." + std::string(file.extension) + " " +
                              std::string(file.foldedName) + " [";
            for (std::string_view token : file.nameTokens) row += std::string(token) + ",";
            row += "] folder " + std::to_string(file.folder) + (corpus.isProjectSource(i) ? " source" : "") +
                   (corpus.isRepositoryDoc(i) ? " doc" : "");
            // Chunk ids are printed only if they were read, so two corpora list alike only when
            // both have their chunk lists or neither has.
            if (corpus.hasChunkLists()) {
                row += " chunks";
                for (std::int64_t chunk : corpus.chunksOf(i)) row += " " + std::to_string(chunk);
            }
            rows.push_back(row);
        }
        return rows;
    }

    // `kept` equals a corpus loaded now, whose chunk lists are read when
    // `kept`'s are.
    void expectEqualToALoad(const Corpus& kept) {
        Corpus loaded = Corpus::load(index.store());
        if (kept.hasChunkLists()) loaded.loadChunkLists(index.store());
        // The single comparisons come before the whole one because they show which part differs;
        // the last line alone would only say that something does. The version must match too, so
        // an update also has to move the corpus on to the store's present generation.
        EXPECT_EQ(listing(kept), listing(loaded));
        EXPECT_EQ(kept.projectSourceCount(), loaded.projectSourceCount());
        EXPECT_EQ(kept.localeTrees, loaded.localeTrees);
        EXPECT_EQ(kept.folders, loaded.folders);
        EXPECT_EQ(kept.version, loaded.version);
        EXPECT_TRUE(kept == loaded);
    }

    test::TestIndex index;
};

// A corpus kept across changes and brought up to date from the log of file
// changes equals, member for member, the corpus loaded anew after each: with
// its chunk lists read, and without them, which then stay unread.
TEST_F(RetrieverCorpusTest, ACorpusBroughtUpToDateEqualsALoadAfterEveryChange) {
    IndexStore& store = index.store();
    Corpus kept = Corpus::load(store);
    Corpus keptWithChunks = Corpus::load(store);
    keptWithChunks.loadChunkLists(store);
    // The changes run in this order on one index and build on each other: the file deleted from
    // /home/u/new is the one the row before moved there, and the locale tree comes, goes and
    // returns. A new row must fit the state the earlier ones leave.
    struct Change {
        const char* name;
        std::function<void()> apply;
    } changes[] = {
        {"nothing", [] {}},
        {"a file added", [&] { add("/home/u/docs/Budget 2024.xlsx"); }},
        {"a file indexed again", [&] {
             add("/home/u/docs/notes.md");
             index.addChunk(idOf("/home/u/docs/notes.md"), "one more chunk");
         }},
        {"a file renamed into another folder", [&] { store.movePath("/home/u/docs/Report.pdf", "/home/u/new/TaxReturn.pdf"); }},
        {"the first file of a folder deleted, so the folders reorder", [&] { store.deleteFile("/home/u/new/TaxReturn.pdf"); }},
        {"a second language makes a locale tree", [&] { add("/home/u/res/fr/strings.txt"); }},
        {"a file outside it changed, the tree kept", [&] { add("/home/u/docs/notes.md"); }},
        {"a language deleted, so the tree goes", [&] { store.deleteFile("/home/u/res/fr/strings.txt"); }},
        {"the language back", [&] { add("/home/u/res/fr/strings.txt"); }},
        {"a caption chunk saved", [&] { store.saveCaption(idOf("/home/u/docs/notes.md"), "a caption", 5, std::nullopt, "test", "Latn"); }},
        {"project roots found", [&] { store.db().run("UPDATE files SET project_root = NULL;"); store.backfillProjectRoots(); }},
        {"a project root set by hand",
         [&] { store.db().run("UPDATE files SET project_root = '/home/u/code/app' WHERE path LIKE '/home/u/code/%';"); }},
        {"a chunk deleted",
         [&] {
             // Works by direct SQL, as do the project root rows, so the log has to catch changes
             // that don't go through the store's own methods. The chunk's id is looked up first
             // because both deletes need it.
             const std::int64_t chunk = store.chunkIDsByFile().at(idOf("/home/u/code/app/main.cpp")).front();
             store.db().run("DELETE FROM fts_chunks WHERE rowid = ?;", {chunk});
             store.db().run("DELETE FROM chunks WHERE id = ?;", {chunk});
         }},
        {"the last file's id used again",
         [&] {
             // SQLite can hand out the highest row id again once its row is gone. The same id then
             // means another path, so an update that took a known id for an unchanged file would
             // keep the old entry. The check on add's result makes sure the id really was used
             // again.
             const std::int64_t last = store.allFileRefs().back().id;
             store.deleteFile(last);
             EXPECT_EQ(add("/home/u/zz/Again.txt"), last);
         }},
        {"a change rolled back",
         [&] {
             // The exception has to leave the transaction's callback for the insert to be undone.
             // Afterwards neither corpus may list gone.txt.
             EXPECT_THROW(store.db().transaction([&] {
                 add("/home/u/docs/gone.txt");
                 throw std::runtime_error("abandoned");
             }),
                          std::runtime_error);
         }},
        {"every file deleted", [&] { for (const auto& ref : store.allFileRefs()) store.deleteFile(ref.id); }},
        {"a file after all were gone", [&] { add("/home/u/docs/first again.txt"); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        change.apply();
        // Stops the test on failure, since each later update starts from the corpus this one
        // leaves.
        ASSERT_TRUE(bringUpToDate(kept, store));
        ASSERT_TRUE(bringUpToDate(keptWithChunks, store));
        EXPECT_FALSE(kept.hasChunkLists());
        EXPECT_TRUE(keptWithChunks.hasChunkLists());
        expectEqualToALoad(kept);
        expectEqualToALoad(keptWithChunks);
    }
}

TEST_F(RetrieverCorpusTest, ACorpusTheLogCannotBringUpToDateIsLeftAsItWas) {
    IndexStore& store = index.store();
    const Corpus loaded = Corpus::load(store);
    // Puts the store ahead of `loaded`, so that each copy below has a change to catch up with.
    add("/home/u/docs/later.txt");
    struct Row {
        const char* name;
        std::function<void(Corpus&)> spoil;
    } rows[] = {
        {"without a version", [](Corpus& c) { c.version = {}; }},
        {"of another database", [](Corpus& c) { c.version.identity = "elsewhere"; }},
        {"of a later generation", [](Corpus& c) { c.version.generation += 1000; }},
        {"of a generation before the log",
         [&](Corpus&) { store.db().run("UPDATE files_version SET logged_from = generation;"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Corpus copy = loaded;
        // The last row spoils the store instead of the copy: logged_from moves up to the present
        // generation, past the one the copy was loaded at. It must stay last, because its effect
        // would carry over into any row after it.
        row.spoil(copy);
        // Taken after the spoiling, so the comparison shows only what the refused update did.
        const Corpus before = copy;
        EXPECT_FALSE(bringUpToDate(copy, store));
        EXPECT_TRUE(copy == before);
    }
}

// Both logs keep the last 2^17 generations: what is older goes, and a copy
// that old is told the log cannot bring it up to date, while a recent one is.
TEST_F(RetrieverCorpusTest, TheChangeLogsForgetWhatIsFarBehind) {
    IndexStore& store = index.store();
    // Gives the vector log an early entry too, so that both logs hold something old enough to be
    // pruned.
    index.addChunk(idOf("/home/u/docs/notes.md"), "with a vector", "body", std::vector<float>{1, 0, 0});
    const Corpus old = Corpus::load(store);
    struct Log {
        const char* version;
        const char* changes;
    } logs[] = {{"files_version", "files_changes"}, {"vectors_version", "vectors_changes"}};
    auto count = [&](const std::string& sql) {
        return store.db().query(sql, {}, [](const Statement& r) { return r.integer(0); }).at(0);
    };
    for (const Log& log : logs) {
        SCOPED_TRACE(log.version);
        // As after 2^20 generations: the next change reaches a multiple of 4096.
        store.db().run(std::string("UPDATE ") + log.version + " SET generation = 1048575;");
    }
    // Loaded after the jump, at generation 1048575. The oldest generation kept will be 1048576 -
    // 131072 = 917504, so `recent` is within reach of the log and `old` is not.
    const Corpus recent = Corpus::load(store);
    const VectorIndex recentVectors = VectorIndex::load(store, "test");
    // Each log is pruned by a change of its own kind, so the new file also needs a chunk with a
    // vector.
    const std::int64_t file = add("/home/u/docs/pruned.txt");
    index.addChunk(file, "with a vector", "body", std::vector<float>{1, 2, 3});
    for (const Log& log : logs) {
        SCOPED_TRACE(log.changes);
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + log.changes + " WHERE generation < 1048576 - 131072;"),
                  0);
        // An empty log would pass the check above as well; this shows that the new changes are
        // still there.
        EXPECT_GT(count(std::string("SELECT COUNT(*) FROM ") + log.changes + ";"), 0);
        EXPECT_EQ(count(std::string("SELECT logged_from FROM ") + log.version + ";"), 1048576 - 131072);
    }
    Corpus behind = old, caughtUp = recent;
    EXPECT_FALSE(bringUpToDate(behind, store));
    ASSERT_TRUE(bringUpToDate(caughtUp, store));
    expectEqualToALoad(caughtUp);
    // Vectors have their own version and log, so a VectorIndex is brought up to date apart from
    // the corpus.
    VectorIndex vectors = recentVectors;
    EXPECT_TRUE(vectors.rowsAreIntact());
    EXPECT_TRUE(vectors.updated(store, "test"));
}

}  // namespace
}  // namespace quarn
