// The one-time rebuild of an older word table at the first opening, on a
// generated index (default 10,000 files of 4 chunks of 200 words, a tenth of
// the files Japanese with Latin words inside): the index's word table is put
// back under plain unicode61, as an older version made it, and the next
// opening tokenises it again. Prints the opening's time, rows per second, and
// how many progress reports the observers heard and the longest gap between
// two of them (what the tray's line waits at most). Then a second opening,
// which finds the table current.
//
// Usage: timing_WordTableRebuild [files] [chunks per file]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/GeneratedIndex.hpp"
#include "QuarnKit/Index/IndexStore.hpp"

using namespace quarn;
using namespace quarn::bench;

namespace {

constexpr const char* kJapanese = "東京の会議でPostgreSQLとKubernetesについて話した。明日の会議は十時からです。";

// Gives a tenth of the files a Japanese chunk, then declares the word table
// as an older version did, holding the same rows.
void makeOlder(const std::string& path) {
    IndexStore store(path);
    SQLiteDB& db = store.db();
    const auto files = db.query("SELECT id FROM files WHERE id % 10 = 0;", {},
                                [](const Statement& row) { return row.integer(0); });
    std::string text;
    while (text.size() < 1200) text += kJapanese;
    db.transaction([&] {
        for (std::int64_t file : files) store.insertChunk(file, 500, "body", text, "Jpan");
    });
    db.exec(R"sql(
BEGIN IMMEDIATE;
CREATE VIRTUAL TABLE fts_chunks_older USING fts5(text, tokenize='unicode61 remove_diacritics 2');
INSERT INTO fts_chunks_older(rowid, text) SELECT rowid, text FROM fts_chunks;
DROP TABLE fts_chunks;
ALTER TABLE fts_chunks_older RENAME TO fts_chunks;
COMMIT;
)sql");
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int chunksPerFile = argc > 2 ? std::atoi(argv[2]) : 4;
    GeneratedIndex index = generateIndex("quarn-rebuild-timing", files, chunksPerFile);
    makeOlder(index.path);

    int reports = 0;
    double longestGapMS = 0;
    Clock::time_point last = Clock::now();
    IndexStore::RebuildProgress final;
    const IndexStore::RebuildWatch watch = IndexStore::observeRebuilds([&](const IndexStore::RebuildProgress& progress) {
        longestGapMS = std::max(longestGapMS, msSince(last));
        last = Clock::now();
        ++reports;
        final = progress;
    });
    const Clock::time_point start = Clock::now();
    last = start;
    { IndexStore store(index.path); }
    const double rebuildMS = msSince(start);
    std::printf("rebuild at the first opening: %lld rows in %.0f ms (%.0f rows/s); %d reports, longest gap %.0f ms, "
                "finished %s\n",
                static_cast<long long>(final.total), rebuildMS, double(final.total) / (rebuildMS / 1000), reports,
                longestGapMS, final.finished && final.done == final.total ? "yes" : "NO");
    const Clock::time_point again = Clock::now();
    { IndexStore store(index.path); }
    std::printf("next opening: %.1f ms, %d reports in all\n", msSince(again), reports);
    std::filesystem::remove_all(index.folder);
    return 0;
}
