// FullTextAPI: a connection's FTS5 interface, through which the word table's
// tokenizer and ranking function are registered and its tokenizer is found.
#pragma once

struct sqlite3;
struct fts5_api;

namespace quarn::FullTextAPI {

// The FTS5 interface of connection `db` (valid while it is open).
// Throws: SQLiteError (Open) when the library has no FTS5 of version 2 or later.
fts5_api* of(sqlite3* db);

}  // namespace quarn::FullTextAPI
