/*
 * Runs the symbol pass over a real index store in a temporary folder, with an embedder that
 * records its calls in place of a model. A test adds file rows, runs the pass with a limit, then
 * reads the database back with SQL to see what was stored. The column symbols_n ties the steps
 * together: a new row holds 0 and is pending, and a visit turns that into the number of symbols,
 * or -1 where there was nothing to outline. The outline itself is a chunk with the source
 * 'symbols', with a vector if the embedder gave one.
 */
#include "QuarnKit/Pipeline/SymbolPass.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QuarnKit/Extract/Symbols.hpp"
#include "QuarnKit/Index/SQLiteDB/SQLiteError.hpp"
#include "support/RecordingEmbedding.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Declares three symbols: the class, its method and main. The tests expect this 3 in the report
// and in symbols_n, so a declaration added here changes their numbers.
const std::string kPython =
    "class Parser(object):\n"
    "    def parse(self, text):\n"
    "        return text\n"
    "\n"
    "def main():\n"
    "    Parser().parse('x')\n";

// A Python file of exactly `size` bytes whose only declaration is `def main():`.
std::string pythonOfSize(std::size_t size) {
    std::string text = "def main():\n    pass\n";
    while (text.size() < size) text += "# " + std::string(std::min<std::size_t>(77, size - text.size()), '.') + "\n";
    // The loop ends at or past `size`, so this cuts the surplus. A `size` below 21 would cut into
    // the declaration itself.
    text.resize(size, '\n');
    return text;
}

class SymbolPassTest : public ::testing::Test {
protected:
    // A file row for `path`, as the indexer would have left it without an outline.
    std::int64_t addFile(const fs::path& path) {
        // Nothing here opens the file, so the path may name one that is gone or never existed.
        // symbols_n is left unset, which is what makes the row pending.
        IndexStore::FileUpsert row;
        row.path = path.string();
        row.name = path.filename().string();
        row.uttype = "public.source-code";
        row.modifiedAt = 1'700'000'000;
        row.quickHash = "hash";
        row.tier = 1;
        return store.upsertFile(row);
    }

    // Gives 0 for a pending file, the symbol count for an outlined one and -1 for one marked
    // without an outline. An id without a row makes `at` throw.
    std::int64_t symbolsN(std::int64_t id) {
        return store.db().query("SELECT symbols_n FROM files WHERE id = ?;", {id},
                                [](const Statement& s) { return s.integer(0); })
            .at(0);
    }

    struct StoredOutline {
        std::int64_t ord = 0;
        std::string text;
        std::string space;  // "" without a vector
    };

    // The LEFT JOIN keeps a chunk that has no vector, and coalesce turns its NULL space into "".
    // An inner join would hide such an outline. A chunk with two vectors would come back twice, so
    // a size of 1 also rules that out.
    std::vector<StoredOutline> outlines(std::int64_t id) {
        return store.db().query(
            "SELECT c.ord, c.text, coalesce(v.space, '') FROM chunks c LEFT JOIN vectors v ON v.chunk_id = c.id "
            "WHERE c.file_id = ? AND c.source = 'symbols';",
            {id}, [](const Statement& s) { return StoredOutline{s.integer(0), s.text(1), s.text(2)}; });
    }

    // Makes a new pass on each call, so a second run in a test can go on only from what the first
    // left in the store.
    SymbolPass pass() { return SymbolPass(store, embedder); }

    // Declared before the store, whose database lies in this folder: members are destroyed in
    // reverse order, so the database is closed before the folder goes.
    test::TempDir dir;
    IndexStore store{(dir.path() / "index.sqlite").string()};
    std::shared_ptr<test::RecordingEmbedding> embedder = std::make_shared<test::RecordingEmbedding>("Latn");
};

// One file is pending throughout, so the zeros come from the limit and not from a lack of work.
TEST_F(SymbolPassTest, NoLimitVisitsNothing) {
    std::int64_t id = addFile(dir.write("a.py", kPython));
    for (std::int64_t limit : {0, -1, -100}) {
        SCOPED_TRACE(limit);
        SymbolPass::Report report = pass().run(limit);
        EXPECT_EQ(report.outlined, 0);
        EXPECT_EQ(report.symbols, 0);
        EXPECT_EQ(report.empty, 0);
        EXPECT_EQ(report.unreadable, 0);
        EXPECT_GE(report.elapsed, 0);
    }
    EXPECT_EQ(symbolsN(id), 0);
    EXPECT_TRUE(embedder->calls().empty());
}

TEST_F(SymbolPassTest, OutlinesASourceFile) {
    fs::path path = dir.write("src/parser.py", kPython);
    std::int64_t id = addFile(path);
    // The expected outline is made with the same functions, not spelled out. The test thus checks
    // that the pass embeds and stores that text unchanged, and leaves its wording to other tests.
    std::vector<Symbol> symbols = Symbols::extract(kPython, path.string(), 6000);
    std::string outline = Symbols::outline(symbols, path.string(), 1800);
    ASSERT_EQ(symbols.size(), 3u);

    std::vector<std::string> names;
    SymbolPass::Report report = pass().run(10, [&](const SymbolPass::Report& soFar, const std::string& name) {
        // Progress is reported after the file is counted, so the first call already sees 1, while
        // the elapsed time is still 0 during the run.
        EXPECT_EQ(soFar.outlined, 1);
        EXPECT_EQ(soFar.elapsed, 0);
        names.push_back(name);
    });

    EXPECT_EQ(report.outlined, 1);
    EXPECT_EQ(report.symbols, 3);
    EXPECT_EQ(report.empty + report.unreadable, 0);
    EXPECT_EQ(names, std::vector<std::string>{"parser.py"});
    EXPECT_EQ(embedder->calls(), (std::vector<test::RecordingEmbedding::Call>{{outline, "Latn"}}));
    EXPECT_EQ(symbolsN(id), 3);
    std::vector<StoredOutline> stored = outlines(id);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].ord, 20000);
    EXPECT_EQ(stored[0].text, outline);
    EXPECT_EQ(stored[0].space, "Latn");
    EXPECT_TRUE(store.filesNeedingSymbols(10).empty());
}

// Without a vector the outline is still stored, to be found by its words.
TEST_F(SymbolPassTest, KeepsTheOutlineWithoutAVector) {
    std::int64_t id = addFile(dir.write("a.py", kPython));
    embedder->fails = true;
    SymbolPass::Report report = pass().run(10);
    EXPECT_EQ(report.outlined, 1);
    std::vector<StoredOutline> stored = outlines(id);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].space, "");
    // The marker is the same as with a vector, so symbols_n does not tell the two cases apart.
    EXPECT_EQ(symbolsN(id), 3);
}

// Files that cannot be outlined are marked done, counted, and never reported
// to progress; none is selected again.
TEST_F(SymbolPassTest, MarksFilesWithoutAnOutline) {
    // `make` puts a file into an empty folder and returns its path; the numbers are what the run
    // must report. Exactly one of the three counts is 1 in each row. The marker is -1 for empty
    // and unreadable files alike, so only the report tells them apart. The first two rows fix the
    // size limit from both sides: 2,000,000 bytes are still outlined, one more is not.
    struct Row {
        const char* name;
        std::function<fs::path(const test::TempDir&)> make;
        std::int64_t outlined, empty, unreadable, marker;
    } rows[] = {
        {"exactly 2,000,000 bytes", [](const test::TempDir& d) { return d.write("big.py", pythonOfSize(2'000'000)); },
         1, 0, 0, 1},
        {"2,000,001 bytes", [](const test::TempDir& d) { return d.write("big.py", pythonOfSize(2'000'001)); },
         0, 0, 1, -1},
        {"invalid UTF-8", [](const test::TempDir& d) { return d.write("bad.py", "def main():\n    x = '\xC3\x28'\n"); },
         0, 0, 1, -1},
        {"deleted after indexing",
         [](const test::TempDir& d) {
             fs::path path = d.write("gone.py", kPython);
             fs::remove(path);
             return path;
         },
         0, 0, 1, -1},
        {"a FIFO now",
         [](const test::TempDir& d) {
             // Opening a FIFO for reading blocks until a writer comes, and none does here: a pass
             // that simply opened the path would hang.
             fs::path path = d.path() / "pipe.py";
             EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
             return path;
         },
         0, 0, 1, -1},
        {"a link to a device",
         [](const test::TempDir& d) {
             fs::path path = d.path() / "zero.py";
             // /dev/zero never reaches an end, so a pass that followed the link and read to the
             // end of the file would not return.
             fs::create_symlink("/dev/zero", path);
             return path;
         },
         0, 0, 1, -1},
        {"a folder now",
         [](const test::TempDir& d) {
             fs::path path = d.path() / "folder.py";
             fs::create_directory(path);
             return path;
         },
         0, 0, 1, -1},
        {"no symbols", [](const test::TempDir& d) { return d.write("empty.py", "x = 1\nprint(x)\n"); }, 0, 1, 0, -1},
        {"an empty file", [](const test::TempDir& d) { return d.write("none.py", ""); }, 0, 1, 0, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder for each row, since two rows write the same name, big.py.
        test::TempDir files;
        std::int64_t id = addFile(row.make(files));
        int progressCalls = 0;
        SymbolPass::Report report = pass().run(10, [&](const SymbolPass::Report&, const std::string&) { ++progressCalls; });
        EXPECT_EQ(report.outlined, row.outlined);
        EXPECT_EQ(report.empty, row.empty);
        EXPECT_EQ(report.unreadable, row.unreadable);
        // Only an outlined file is passed to progress and gets a chunk, so `outlined` also serves
        // as the expected number of both.
        EXPECT_EQ(progressCalls, row.outlined);
        EXPECT_EQ(symbolsN(id), row.marker);
        EXPECT_EQ(outlines(id).size(), static_cast<std::size_t>(row.outlined));
        EXPECT_TRUE(store.filesNeedingSymbols(10).empty());
        // Removes the row so that a file left pending by a failed case cannot add to the counts of
        // the next one.
        store.deleteFile(id);
    }
}

TEST_F(SymbolPassTest, PagesUpToTheLimit) {
    // 1000 pending source files that no longer exist: each is read and marked.
    store.db().transaction([&] {
        // The single transaction spares a commit for each of the 1000 rows.
        for (int i = 0; i < 1000; ++i) addFile(dir.path() / ("missing" + std::to_string(i) + ".py"));
    });
    // Files that cannot be read use up the limit too: 250 of the 1000 are marked and 750 stay
    // pending.
    SymbolPass::Report report = pass().run(250);
    EXPECT_EQ(report.unreadable, 250);
    EXPECT_EQ(store.filesNeedingSymbols(1000).size(), 750u);

    // A limit beyond what is pending ends when a page comes back empty.
    report = pass().run(5000);
    EXPECT_EQ(report.unreadable, 750);
    EXPECT_TRUE(store.filesNeedingSymbols(1000).empty());
}

TEST_F(SymbolPassTest, VisitsOnlySourceFilesInIdOrder) {
    std::int64_t notes = addFile(dir.write("notes.txt", "def main():\n"));
    std::int64_t first = addFile(dir.write("b.py", kPython));
    std::int64_t second = addFile(dir.write("a.py", kPython));
    std::vector<std::string> names;
    SymbolPass::Report report = pass().run(1, [&](const SymbolPass::Report&, const std::string& name) {
        names.push_back(name);
    });
    EXPECT_EQ(report.outlined, 1);
    EXPECT_EQ(names, std::vector<std::string>{"b.py"});
    EXPECT_EQ(symbolsN(first), 3);
    EXPECT_EQ(symbolsN(second), 0);
    EXPECT_EQ(symbolsN(notes), 0);
}

TEST_F(SymbolPassTest, ThrowsTheFirstStoreError) {
    std::int64_t saved = addFile(dir.write("a.py", kPython));
    std::int64_t refused = addFile(dir.write("b.py", kPython));
    // The trigger refuses the marker of the second file only. The id is written into the SQL
    // because a trigger body cannot hold bound parameters. ABORT undoes just the failing
    // statement, so an outline chunk written before it disappears only if the pass rolls its
    // transaction back.
    store.db().exec("CREATE TRIGGER refuse BEFORE UPDATE OF symbols_n ON files WHEN new.id = " +
                    std::to_string(refused) + " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_THROW((void)pass().run(10), SQLiteError);
    // The file visited before the error keeps its result.
    EXPECT_EQ(symbolsN(saved), 3);
    EXPECT_EQ(symbolsN(refused), 0);
    EXPECT_TRUE(outlines(refused).empty());
}

}  // namespace
}  // namespace quarn
