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

struct fts5_api;

namespace quarn::FullTextRanking {

inline constexpr const char* kName = "pieces_bm25";

// Registers the function with a connection's FTS5. Throws: SQLiteError (Open)
// when FTS5 refuses the registration.
void registerOn(fts5_api* api);

}  // namespace quarn::FullTextRanking
