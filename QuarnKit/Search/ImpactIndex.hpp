// ImpactIndex: the postings of an FTS5 table without their positions (for
// each token, the rows that hold it and how often), each row's length in
// tokens and the table's totals, all read from the table itself. It answers
// an OR of one-token phrases (any of them a prefix) with the rows bm25 lists
// first, with the same scores and ties, without scoring every matching row:
// MaxScore over the phrases, whose postings come in blocks of 128 that each
// know their highest frequency and shortest row, so that rows which cannot
// reach the best `limit` are passed over unscored.
//
// Invariants:
//   1. `generation()` names the table state the index holds: the database's
//      identity, the table's FTS5 structure record (which every committed
//      change of the table rewrites) and its totals record. An index is
//      current for a connection iff generationOf() there equals it.
//   2. Postings ascend by row; each names a row of the index and a frequency
//      of at least 1; rows ascend by rowid.
//   3. A file is mapped into memory and queried in place. At open, its
//      format, the checksum of everything but the postings and the shape of
//      everything but the postings (invariant 2) must hold, else it is
//      ignored. The postings are checked (checksums per piece of 64 KiB, and
//      their shape, every row below the row count) term by term when a
//      query or an update (updated()) first reads them; a query that meets
//      damage answers none, an update gives none, and the whole index counts
//      as damaged (isDamaged()) and is used no more. write() replaces the file
//      atomically and owner-only (a private file renamed over it, PrivateFiles), never in place, so a
//      mapping of the old file stays valid.
//   4. An index brought up to date (updated()), or read from its file,
//      equals, member for member, the index build() makes of the table as it
//      is then.
//
// Thread safety: an index is immutable once made but for its record of the
// checks made (atomic); any number of threads may query it at once, each
// through its own connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnKit/Index/SQLiteDB/SQLiteDB.hpp"
#include "Platform/Linux/MappedFile.hpp"

namespace quarn {

class ImpactIndex {
public:
    // A quoted phrase of the expression, "text" or "text"*.
    struct Phrase {
        std::string text;
        bool prefix = false;
    };

    // The file beside the database at `databasePath` that keeps the index of
    // `table`: "<database path>.impact-<table>".
    static std::string filePath(const std::string& databasePath, const std::string& table);
    // True iff `path` is such a file of the database, or one being written.
    static bool isFileOf(std::string_view databasePath, std::string_view path);

    // The generation of `table` as `db` sees it now (invariant 1).
    // Throws: SQLiteError.
    static std::string generationOf(const SQLiteDB& db, const std::string& table);

    // The index of `table` (an FTS5 table of one column or more, detail=full),
    // read in one read transaction of `db`; none when `stop` was requested or
    // the table's tokenizer declaration is not one this type can repeat.
    // Throws: SQLiteError.
    static std::optional<ImpactIndex> build(SQLiteDB& db, const std::string& table, std::stop_token stop = {});

    // The index of `table` as `db` holds it now, made from this one and the
    // rows changed since its generation (invariant 4), in one read
    // transaction of `db`. The table's rowids are chunk ids of the index
    // database: the rows changed are the chunks of the files its file-change
    // log (files_version, files_changes) names since this index was made,
    // and the rows gone from the table. None when the change cannot be told
    // that way: another database, the log pruned past this index, another
    // tokenizer, a row changed or added that the log does not name, or
    // totals that do not add up; when this index's postings are damaged
    // (invariant 3); and when `stop` was requested. The caller builds the
    // index whole then. Throws: SQLiteError.
    std::optional<ImpactIndex> updated(SQLiteDB& db, const std::string& table, std::stop_token stop = {}) const;

    // The index kept at `path`, mapped (invariant 3); none for any other file.
    // Reads the pages before the postings only.
    static std::optional<ImpactIndex> read(const std::string& path);
    // Keeps the index at `path` (invariant 3); false when it could not be
    // written (no part of it remains then).
    bool write(const std::string& path) const;

    const std::string& generation() const { return generation_; }
    // The file-change log's generation the index holds the table at; -1 when
    // the database keeps no such log.
    std::int64_t logGeneration() const { return logGeneration_; }
    // The number of the table's rows the index holds.
    std::size_t rows() const { return rowids_.size(); }

    // True iff a query found damage in the postings of the file the index
    // is read from (invariant 3): it answers none from then on.
    bool isDamaged() const;

    // The pages of the file the index is read from leave this process's
    // resident memory (MappedFile::release); a later query maps those it
    // reads back from the page cache. An index of its own keeps its memory.
    void releaseMappedPages() const;

    bool operator==(const ImpactIndex& other) const;

    // A row and its score as bm25 gives it (lower is better).
    struct Hit {
        std::int64_t rowid = 0;
        double score = 0;
    };

    // The rows and scores that
    //   SELECT rowid, pieces_bm25(table, pieces) AS score FROM table
    //   WHERE table MATCH '"p0" OR "p1"* ...' ORDER BY score LIMIT limit
    // returns for the phrases and pieces (FullTextRanking: each entry of
    // `pieces` names a phrase), in its order (equal scores by rowid). The
    // phrases are tokenised by the table's tokenizer through `db`'s FTS5.
    // None when a phrase is not exactly one token (such phrases need
    // positions), when a piece names no phrase, when the tokenizer cannot
    // be found there, or when the postings it reads are damaged (invariant 3).
    // Throws: SQLiteError when `db` has no FTS5.
    std::optional<std::vector<Hit>> top(const SQLiteDB& db, std::span<const Phrase> phrases,
                                        std::span<const int> pieces, int limit) const;

    // A posting list's block (public for the query's cursors).
    struct Block {
        std::uint32_t end = 0;  // its bytes are [previous block's end, end)
        std::uint32_t count = 0;
        std::uint32_t lastRow = 0;
        std::uint32_t maxFrequency = 0;
        std::uint32_t minLength = 0;
        bool operator==(const Block&) const = default;
    };
    static constexpr std::uint32_t kBlockSize = 128;

private:
    class Cursor;
    struct Term;
    struct Query;
    struct Changes;
    struct Checks;  // what was checked of a file's postings (ImpactIndexFile.cpp)
    // The arrays of an index made here (a build or an update), as it is made.
    struct Arrays {
        std::vector<std::int64_t> rowids;
        std::vector<std::uint32_t> lengths;
        std::string termBytes;
        std::vector<std::uint32_t> termEnds;
        std::vector<std::uint32_t> termBlocks;
        std::vector<std::uint32_t> termPostings;
        std::vector<Block> blocks;
        std::vector<std::uint8_t> postings;
    };

    ImpactIndex() = default;
    // A new index to be made here: own_ to fill, then useOwnArrays().
    static ImpactIndex made();
    // Points the views at own_.
    void useOwnArrays();
    // The shape of all but the postings (invariant 2), and of one term's postings.
    bool shapeIsWellFormed() const;
    bool termIsWellFormed(std::uint32_t term) const;
    // True iff the postings of the terms are intact (invariant 3); checks
    // each once. Always true for an index made here.
    bool termsAreIntact(std::span<const Term> terms) const;
    bool termIsIntact(std::uint32_t term) const;
    bool pieceIsIntact(std::size_t piece) const;
    std::string_view termAt(std::uint32_t i) const;
    Term termsOf(std::string_view token, bool prefix) const;
    std::vector<Cursor> cursorsFor(const std::vector<Term>& terms) const;
    std::vector<Hit> bestRows(Query& query, int limit) const;
    bool readHead(const SQLiteDB& db, const std::string& table);
    bool readRows(const SQLiteDB& db, const std::string& table, const ImpactIndex& old,
                  std::span<const std::int64_t> reread, Changes& changes, std::vector<std::uint32_t>& toRead);
    bool readAdded(const SQLiteDB& db, const std::string& table, std::span<const std::uint32_t> toRead,
                   Changes& changes, std::stop_token stop) const;
    std::uint32_t blockBegin(std::uint32_t block) const;
    std::uint32_t firstRowOf(std::uint32_t block) const;
    void appendBlocks(std::span<const std::uint32_t> rows, std::span<const std::uint32_t> frequencies);
    void endTerm(std::string_view term, std::uint32_t postings);
    void appendMerged(const ImpactIndex& old, std::uint32_t term, std::string_view text, const Changes& changes,
                      std::span<const std::pair<std::uint32_t, std::uint32_t>> added);
    void copyBlock(const ImpactIndex& old, std::uint32_t block, const Changes& changes);

    std::string generation_;
    std::string tokenizer_;  // the tokenize= declaration, e.g. "mixedscript remove_diacritics 2"
    std::string logIdentity_;        // the file-change log's identity and generation at the
    std::int64_t logGeneration_ = -1;  // index's generation; -1: the database keeps no log
    std::int64_t totalRows_ = 0;
    std::int64_t totalTokens_ = 0;
    // Views of the arrays, into own_ or into file_.
    std::span<const std::int64_t> rowids_;
    std::span<const std::uint32_t> lengths_;       // per row, its tokens in every column
    std::string_view termBytes_;                   // every term, ascending, back to back
    std::span<const std::uint32_t> termEnds_;      // per term, the end of its bytes
    std::span<const std::uint32_t> termBlocks_;    // per term, the end of its blocks
    std::span<const std::uint32_t> termPostings_;  // per term, its rows
    std::span<const Block> blocks_;
    std::span<const std::uint8_t> postings_;  // per posting: varint row (delta within a block), varint frequency
    std::shared_ptr<Arrays> own_;              // an index made here; filled only while it is made
    std::shared_ptr<const MappedFile> file_;   // an index read from its file
    std::shared_ptr<Checks> checks_;           // with file_
};

}  // namespace quarn
