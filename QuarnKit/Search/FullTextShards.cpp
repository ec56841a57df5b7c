/*
 * Splits one ranked query over rowid ranges and merges the partial results. matching() chooses the
 * number of ranges and falls back to a single statement when splitting is not worthwhile or
 * readers cannot be had. Otherwise each range fills its own slot through rangeRows, and the slots
 * are read only after the threads have joined.
 */
#include "QuarnKit/Search/FullTextShards.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <thread>

#include "QuarnKit/Search/UnlessDamaged.hpp"

namespace quarn {
namespace {

// Readers keep a smaller page cache than the main connection: they read the
// same pages, which the operating system caches once.
constexpr const char* kReaderSettings = "PRAGMA query_only = 1; PRAGMA cache_size = -4096;";

std::string wholeTableSQL(const std::string& table) {
    return "SELECT rowid FROM " + table + " WHERE " + table + " MATCH ? ORDER BY pieces_bm25(" + table +
           ", ?) LIMIT ?;";
}

}  // namespace

// Raising both to at least 1 keeps matching() from dividing by zero and from clamping to an upper
// bound below the lower one.
FullTextShards::FullTextShards(std::string path, std::size_t connections, std::int64_t minRowsPerRange)
    : path_(std::move(path)), connections_(std::max<std::size_t>(connections, 1)), minRowsPerRange_(std::max<std::int64_t>(minRowsPerRange, 1)) {}

// Covers `from` up to but not including `to`. Each range returns up to the full `limit`, because
// the best rows may all lie in one range.
std::vector<FullTextShards::Row> FullTextShards::rangeRows(const SQLiteDB& db, const std::string& table,
                                                          const std::string& expression, const std::string& pieces,
                                                          int limit, std::int64_t from, std::int64_t to) {
    const std::string sql = "SELECT pieces_bm25(" + table + ", ?1) AS score, rowid FROM " + table + " WHERE " +
                            table + " MATCH ?2 AND rowid >= ?3 AND rowid < ?4 ORDER BY score LIMIT ?5;";
    return db.query(sql, {SQLValue(pieces), SQLValue(expression), SQLValue(from), SQLValue(to), SQLValue(limit)},
                    [](const Statement& row) { return Row{row.real(0), row.integer(1)}; });
}

bool FullTextShards::openConnections(std::size_t count) {
    return unlessDamaged(
        [&] {
            while (readers_.size() < count) {
                auto reader = std::make_unique<SQLiteDB>(path_);
                reader->exec(kReaderSettings);
                reader->readThroughMapping();
                // Added only once its settings have succeeded, so a half-prepared connection never
                // enters the list.
                readers_.push_back(std::move(reader));
            }
            return true;
        },
        [&] {
            unavailable_ = true;
            readers_.clear();
            return false;
        });
}

std::vector<std::int64_t> FullTextShards::matching(const SQLiteDB& main, const std::string& table,
                                                   const std::string& expression, const std::string& pieces,
                                                   int limit, std::int64_t maxRowID) {
    // With maxRowID 23000, 5000 rows per range and 8 connections this gives 4 ranges; an empty
    // table gives 1.
    const auto ranges = static_cast<std::size_t>(
        std::clamp<std::int64_t>(maxRowID / minRowsPerRange_, 1, static_cast<std::int64_t>(connections_)));
    // openConnections comes last so that no reader is opened for a query that will not be split.
    // It needs one fewer than the ranges, as `main` serves the first.
    if (ranges <= 1 || unavailable_ || limit <= 0 || !openConnections(ranges - 1)) {
        return main.query(wholeTableSQL(table), {SQLValue(expression), SQLValue(pieces), SQLValue(limit)},
                          [](const Statement& row) { return row.integer(0); });
    }
    std::vector<std::vector<Row>> rows(ranges);
    std::vector<std::exception_ptr> failures(ranges);
    auto run = [&](std::size_t k) {
        const auto n = static_cast<std::int64_t>(ranges), i = static_cast<std::int64_t>(k);
        // Neighbouring ranges compute their shared bound with the same formula, so no rowid is
        // skipped or read twice. For maxRowID 23000 and 4 ranges, the later ones start at 5751,
        // 11501 and 17251.
        const std::int64_t from = k == 0 ? std::numeric_limits<std::int64_t>::min() : 1 + i * maxRowID / n;
        const std::int64_t to = k + 1 == ranges ? std::numeric_limits<std::int64_t>::max() : 1 + (i + 1) * maxRowID / n;
        // An exception leaving a thread's function would terminate the process, so it is stored
        // and rethrown on the caller's thread.
        try {
            rows[k] = rangeRows(k == 0 ? main : *readers_[k - 1], table, expression, pieces, limit, from, to);
        } catch (...) {
            failures[k] = std::current_exception();
        }
    };
    {
        // Leaving this block joins the threads, which makes `failures` and `rows` safe to read
        // without a lock.
        std::vector<std::jthread> threads;
        for (std::size_t k = 1; k < ranges; ++k) threads.emplace_back(run, k);
        run(0);
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    std::vector<Row> merged;
    for (const auto& part : rows) merged.insert(merged.end(), part.begin(), part.end());
    std::sort(merged.begin(), merged.end(), [](const Row& a, const Row& b) {
        return a.score < b.score || (a.score == b.score && a.rowid < b.rowid);
    });
    // Up to ranges × limit rows were merged; only the best `limit` remain.
    if (merged.size() > static_cast<std::size_t>(limit)) merged.resize(static_cast<std::size_t>(limit));
    std::vector<std::int64_t> ids;
    ids.reserve(merged.size());
    for (const Row& row : merged) ids.push_back(row.rowid);
    return ids;
}

}  // namespace quarn
