// FullTextTokenizer: the FTS5 tokenizer of the word table (fts_chunks),
// registered on every connection by SQLiteDB. It is unicode61 with two more
// word breaks, so that a word in one script inside text of another is a word
// of its own:
//   1. at every change between a script written without spaces (Han,
//      Hiragana, Katakana, Hangul, Thai, Lao, Khmer, Myanmar, Tibetan) and any
//      other letter or digit: "東京でpostgresqlと" holds the token postgresql;
//   2. inside a run of such a script, at the boundaries of the platform's
//      dictionary word breaker (WordTokenizer), so that one- and two-character
//      Japanese and Chinese words ("会議", "準備") are tokens wherever they stand.
// Runs of the other scripts go to unicode61 as they are, with the arguments of
// the table's declaration ("remove_diacritics 2"); a text without a spaceless
// character is tokenised exactly as unicode61 alone does. A word of a
// spaceless run is reported as it stands (the table holds folded text).
// Spaces, punctuation and combining marks never start a run of their own: they
// belong to the run they stand in. A query's text gives at most its first 64
// tokens, so that a pasted page of spaceless text stays a bounded phrase.
//
// Thread safety: registration is per connection; SQLite uses a tokenizer
// instance on one connection, from one thread at a time.
#pragma once

struct fts5_api;

namespace quarn::FullTextTokenizer {

// The name to give in a declaration: tokenize='mixedscript remove_diacritics 2'.
inline constexpr const char* kName = "mixedscript";

// Registers the tokenizer with a connection's FTS5. Throws: SQLiteError (Open)
// when FTS5 has no unicode61 tokenizer or refuses the registration.
void registerOn(fts5_api* api);

}  // namespace quarn::FullTextTokenizer
