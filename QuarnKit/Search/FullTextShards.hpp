// FullTextShards: one bm25 full-text query answered over rowid ranges of its
// table at once, each range on a read connection of its own and a thread of
// its own, merged into the list one statement over the whole table gives.
// The ranking (pieces_bm25, bm25's formula) takes its statistics from the
// whole table whatever range a statement reads, so every row scores the same;
// rows of equal score are listed by rowid, as SQLite lists them.
//
// Invariants:
//   1. The first range always runs on the caller's connection; the others
//      open their connections on first use and keep them. When one cannot be
//      opened, every later query runs as one statement; unless it found the
//      database damaged, which matching() throws.
//   2. A range holds at least `minRowsPerRange` rowids, so a small table is
//      read by one statement.
//
// Thread safety: one call at a time (the owning Retriever's rule); a call runs
// its ranges on threads it joins before returning.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QuarnKit/Index/SQLiteDB/SQLiteDB.hpp"

namespace quarn {

class FullTextShards {
public:
    // At most `connections` ranges (1: always one statement) over the
    // database file at `path`.
    FullTextShards(std::string path, std::size_t connections, std::int64_t minRowsPerRange = 5000);

    // The rowids of `table` (an FTS5 table) matching `expression`, best first
    // by pieces_bm25(table, pieces) (FullTextRanking), at most `limit`;
    // `maxRowID` is about the table's largest rowid (the last range is open
    // above it). `main` is the caller's connection to the same database.
    // Throws: SQLiteError from any statement.
    std::vector<std::int64_t> matching(const SQLiteDB& main, const std::string& table, const std::string& expression,
                                       const std::string& pieces, int limit, std::int64_t maxRowID);

private:
    struct Row {
        double score = 0;
        std::int64_t rowid = 0;
    };
    static std::vector<Row> rangeRows(const SQLiteDB& db, const std::string& table, const std::string& expression,
                                      const std::string& pieces, int limit, std::int64_t from, std::int64_t to);
    bool openConnections(std::size_t count);

    std::string path_;
    std::size_t connections_;
    std::int64_t minRowsPerRange_;
    bool unavailable_ = false;
    std::vector<std::unique_ptr<SQLiteDB>> readers_;
};

}  // namespace quarn
