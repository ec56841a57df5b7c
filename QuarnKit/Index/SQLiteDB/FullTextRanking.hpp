// FullTextRanking: the FTS5 ranking function pieces_bm25(table, pieces),
// registered on every connection by SQLiteDB. It gives exactly the score
// FTS5's bm25(table) gives for an expression that repeats phrases, while the
// query's expression holds each phrase once:
//
//   bm25 of   "report" OR "budget" OR "report" OR "report"*
//   equals    pieces_bm25(table, '0 1 0 2')  for  "report" OR "budget" OR "report"*
//
// `pieces` lists, for each phrase of the repeating expression in its order,
// the position of that phrase in the expression actually run (decimal, one
// space apart). bm25 sums one term per phrase; a repeated phrase adds its term
// again, so a word a query repeats weighs more. Here each phrase's document
// frequency is counted and its instances read once, and the terms are summed
// in the order of `pieces`, with the same constants (k1 1.2, b 0.75), the same
// inverse document frequency (never below 1e-6) and the same operations in the
// same order as bm25, so the results are equal to the last bit. Better
// matches score lower, as with bm25.
//
// A `pieces` entry that names no phrase of the expression is an SQL error.
//
// Thread safety: registration is per connection; SQLite calls the function on
// one connection from one thread at a time.
#pragma once

#include <cmath>
#include <cstdint>

struct fts5_api;

namespace quarn::FullTextRanking {

inline constexpr const char* kName = "pieces_bm25";

// bm25's parts, with its constants and operations in its order, so that any
// ranker of the same rows built from them gives the same doubles.
inline constexpr double kK1 = 1.2;
inline constexpr double kB = 0.75;

// The inverse document frequency of a phrase found in `hits` of `rows` rows,
// never below 1e-6.
inline double inverseDocumentFrequency(std::int64_t rows, std::int64_t hits) {
    const double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
    return idf <= 0.0 ? 1e-6 : idf;
}

// One phrase's term of a row's score: the phrase occurs `frequency` times in
// a row of `length` tokens.
inline double termScore(double idf, double frequency, double length, double averageLength) {
    return idf * ((frequency * (kK1 + 1.0)) / (frequency + kK1 * (1 - kB + kB * length / averageLength)));
}

// Registers the function with a connection's FTS5. Throws: SQLiteError (Open)
// when FTS5 refuses the registration.
void registerOn(fts5_api* api);

}  // namespace quarn::FullTextRanking
