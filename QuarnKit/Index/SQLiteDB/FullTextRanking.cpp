/*
 * Scores each matched row, keeping the work of the whole query apart from that of the row. On the
 * first row piecesBM25 has queryData parse the piece list and gather the counts of rows, tokens
 * and hits, which FTS5 then holds as auxiliary data. For each row, rowScore tallies the phrase
 * instances into that shared data and sums one term per piece. Failures travel up as SQLite result
 * codes and become SQL errors only in piecesBM25.
 */
#include "QuarnKit/Index/SQLiteDB/FullTextRanking.hpp"

#include <sqlite3.h>

#include <charconv>
#include <memory>
#include <string_view>
#include <vector>

#include "QuarnKit/Index/SQLiteDB/SQLiteError.hpp"

namespace quarn::FullTextRanking {
namespace {

// What one query computes once: the table's statistics, each phrase's inverse
// document frequency, and the phrase of each piece.
struct QueryData {
    double averageLength = 0;
    std::vector<double> idf;
    std::vector<double> frequency;  // per phrase, for the current row
    std::vector<int> pieces;
};

// xQueryPhrase calls this for each row that holds the phrase; SQLITE_OK keeps the scan going.
int countRow(const Fts5ExtensionApi*, Fts5Context*, void* count) {
    ++*static_cast<sqlite3_int64*>(count);
    return SQLITE_OK;
}

// The pieces' phrases, or none when an entry is no phrase of the expression.
bool parsePieces(std::string_view text, int phrases, std::vector<int>& out) {
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        int phrase = -1;
        auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), phrase);
        // The range check keeps later indexing into idf and frequency in bounds: with three
        // phrases, "0 1 0 2" gives 0, 1, 0, 2, while a 3 is refused.
        if (error != std::errc() || phrase < 0 || phrase >= phrases) return false;
        out.push_back(phrase);
        at = static_cast<std::size_t>(end - text.data());
    }
    return true;
}

int makeQueryData(const Fts5ExtensionApi* api, Fts5Context* fts, std::string_view pieces, QueryData& data) {
    const int phrases = api->xPhraseCount(fts);
    if (!parsePieces(pieces, phrases, data.pieces)) return SQLITE_ERROR;
    sqlite3_int64 rows = 0, tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    // Column -1 totals the tokens of all columns, matching the row length that rowScore reads.
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc != SQLITE_OK) return rc;
    data.averageLength = static_cast<double>(tokens) / static_cast<double>(rows);
    data.frequency.assign(static_cast<std::size_t>(phrases), 0.0);
    for (int i = 0; i < phrases; ++i) {
        sqlite3_int64 hits = 0;
        rc = api->xQueryPhrase(fts, i, &hits, countRow);
        if (rc != SQLITE_OK) return rc;
        // With 10 rows and 8 hits, log(2.5 / 8.5) is negative, so the phrase gets 1e-6.
        data.idf.push_back(inverseDocumentFrequency(rows, hits));
    }
    return SQLITE_OK;
}

// The query's data, made on the first row and kept by FTS5 for the query.
QueryData* queryData(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_value* pieces, int& rc) {
    // Later rows return here, so the piece list is read on the query's first row only.
    if (auto* kept = static_cast<QueryData*>(api->xGetAuxdata(fts, 0))) return kept;
    auto data = std::make_unique<QueryData>();
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(pieces));
    rc = makeQueryData(api, fts, text ? std::string_view(text) : std::string_view(), *data);
    if (rc != SQLITE_OK) return nullptr;
    rc = api->xSetAuxdata(fts, data.get(), [](void* p) { std::unique_ptr<QueryData> owned(static_cast<QueryData*>(p)); });
    if (rc != SQLITE_OK) return nullptr;  // FTS5 has freed it
    return data.release();
}

int rowScore(const Fts5ExtensionApi* api, Fts5Context* fts, QueryData& data, double& score) {
    // The counts outlive a row, so those of the previous one must be cleared first.
    std::fill(data.frequency.begin(), data.frequency.end(), 0.0);
    int instances = 0;
    int rc = api->xInstCount(fts, &instances);
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        rc = api->xInst(fts, i, &phrase, &column, &offset);
        if (rc == SQLITE_OK) data.frequency[static_cast<std::size_t>(phrase)] += 1.0;
    }
    int rowTokens = 0;
    if (rc == SQLITE_OK) rc = api->xColumnSize(fts, -1, &rowTokens);
    if (rc != SQLITE_OK) return rc;
    const double length = static_cast<double>(rowTokens);
    score = 0.0;
    // For pieces 0 1 0 2, phrase 0 adds its term twice though its instances were counted once. The
    // list's order fixes the rounding of the sum.
    for (int phrase : data.pieces) {
        const double f = data.frequency[static_cast<std::size_t>(phrase)];
        score += termScore(data.idf[static_cast<std::size_t>(phrase)], f, length, data.averageLength);
    }
    return SQLITE_OK;
}

void piecesBM25(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int count,
                sqlite3_value** values) {
    // FTS5 hands over only the arguments after the table, so the piece list alone makes one.
    if (count != 1) {
        sqlite3_result_error(context, "pieces_bm25: expected the table and one list of pieces", -1);
        return;
    }
    int rc = SQLITE_OK;
    double score = 0.0;
    // A C++ exception must not unwind through SQLite's C frames, so exhausted memory becomes a
    // result code.
    try {
        QueryData* data = queryData(api, fts, values[0], rc);
        if (data) rc = rowScore(api, fts, *data, score);
    } catch (const std::bad_alloc&) {
        rc = SQLITE_NOMEM;
    }
    if (rc == SQLITE_OK) {
        sqlite3_result_double(context, -1.0 * score);
    } else if (rc == SQLITE_ERROR) {
        sqlite3_result_error(context, "pieces_bm25: a piece names no phrase of the expression", -1);
    } else {
        sqlite3_result_error_code(context, rc);
    }
}

}  // namespace

void registerOn(fts5_api* api) {
    const int rc = api->xCreateFunction(api, kName, nullptr, piecesBM25, nullptr);
    if (rc != SQLITE_OK) throw SQLiteError::open(sqlite3_errstr(rc));
}

}  // namespace quarn::FullTextRanking
