#include "QuarnKit/Search/ImpactIndex.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "QuarnKit/Index/SQLiteDB/FullTextAPI.hpp"
#include "QuarnKit/Index/SQLiteDB/FullTextRanking.hpp"

namespace quarn {
namespace {

constexpr std::string_view kInfix = ".impact-";
constexpr std::int64_t kStructureRecord = 10;  // FTS5's record ids in <table>_data
constexpr std::int64_t kTotalsRecord = 1;
// A bound this much above a row's score covers the rounding of sums taken in
// another order (64 terms lose far less than 1e-13 of their sum).
constexpr double kBoundMargin = 1 + 1e-9;
constexpr std::uint32_t kEnd = UINT32_MAX;

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// SQLite's varint (as FTS5 writes its records): big-endian groups of seven
// bits, the ninth byte whole. False when `bytes` ends inside one.
bool readSQLiteVarint(std::span<const std::uint8_t> bytes, std::size_t& at, std::uint64_t& value) {
    value = 0;
    for (int i = 0; i < 9; ++i, ++at) {
        if (at >= bytes.size()) return false;
        const std::uint8_t byte = bytes[at];
        if (i == 8) {
            value = (value << 8) | byte;
            ++at;
            return true;
        }
        value = (value << 7) | (byte & 0x7f);
        if (!(byte & 0x80)) {
            ++at;
            return true;
        }
    }
    return false;
}

// The postings' own varint: little-endian groups of seven bits.
void appendVarint(std::vector<std::uint8_t>& out, std::uint32_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

bool readVarint(const std::uint8_t*& at, const std::uint8_t* end, std::uint32_t& value) {
    value = 0;
    for (int shift = 0; shift < 35 && at < end; shift += 7) {
        const std::uint8_t byte = *at++;
        value |= static_cast<std::uint32_t>(byte & 0x7f) << shift;
        if (!(byte & 0x80)) return true;
    }
    return false;
}

// The tokenize= argument of an FTS5 declaration ("unicode61" without one);
// none when it is written in a way this reader does not follow.
std::optional<std::string> tokenizerDeclaration(const std::string& sql) {
    const std::size_t key = sql.find("tokenize");
    if (key == std::string::npos) return std::string("unicode61");
    std::size_t at = sql.find_first_not_of(" \t\n=", key + 8);
    if (at == std::string::npos || sql[at] != '\'') return std::nullopt;
    const std::size_t close = sql.find('\'', at + 1);
    if (close == std::string::npos) return std::nullopt;
    std::string inside = sql.substr(at + 1, close - at - 1);
    if (inside.find_first_of("\"'`[]") != std::string::npos) return std::nullopt;
    return inside;
}

// A row's length in tokens: its _docsize record, one varint per column.
std::uint32_t lengthOf(std::span<const std::uint8_t> sizes) {
    std::size_t at = 0;
    std::uint64_t tokens = 0, column = 0;
    while (readSQLiteVarint(sizes, at, column)) tokens += column;
    return static_cast<std::uint32_t>(tokens);
}

// The index database's file-change log: its identity, generation and the
// generation from which it is complete.
struct FileLog {
    std::string identity;
    std::int64_t generation = 0;
    std::int64_t loggedFrom = 0;
};

std::optional<FileLog> fileLogOf(const SQLiteDB& db) {
    const bool logged = !db.query("SELECT 1 FROM sqlite_master WHERE name = 'files_changes';", {},
                                  [](const Statement&) { return true; })
                             .empty();
    if (!logged) return std::nullopt;
    std::vector<FileLog> logs =
        db.query("SELECT identity, generation, logged_from FROM files_version WHERE id = 1;", {},
                 [](const Statement& row) { return FileLog{row.text(0), row.integer(1), row.integer(2)}; });
    if (logs.empty()) return std::nullopt;
    return logs.front();
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; (at = text.find_first_not_of(' ', at)) != std::string::npos;) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

// The table's tokenizer, through a connection's FTS5: a query phrase's
// tokens, or a row's tokens as FTS5 indexes them. Unusable (every call gives
// none) when the tokenizer is unknown there.
class TableTokenizer {
public:
    TableTokenizer(const SQLiteDB& db, const std::string& declaration) {
        fts5_api* api = FullTextAPI::of(db.handle());
        std::vector<std::string> parts = words(declaration);
        if (parts.empty()) return;
        void* userData = nullptr;
        if (api->xFindTokenizer(api, parts[0].c_str(), &userData, &methods_) != SQLITE_OK) return;
        std::vector<const char*> arguments;
        for (std::size_t i = 1; i < parts.size(); ++i) arguments.push_back(parts[i].c_str());
        if (methods_.xCreate(userData, arguments.data(), static_cast<int>(arguments.size()), &instance_) != SQLITE_OK)
            instance_ = nullptr;
    }
    ~TableTokenizer() {
        if (instance_) methods_.xDelete(instance_);
    }
    TableTokenizer(const TableTokenizer&) = delete;
    TableTokenizer& operator=(const TableTokenizer&) = delete;

    // None when the tokenizer fails or a token has colocated alternatives.
    std::optional<std::vector<std::string>> tokens(const ImpactIndex::Phrase& phrase) {
        std::vector<std::string> tokens;
        bool colocated = false;
        const int flags = FTS5_TOKENIZE_QUERY | (phrase.prefix ? FTS5_TOKENIZE_PREFIX : 0);
        const bool done = tokenize(phrase.text, flags, [&](int tokenFlags, std::string_view token) {
            colocated = colocated || (tokenFlags & FTS5_TOKEN_COLOCATED);
            tokens.emplace_back(token);
        });
        if (!done || colocated) return std::nullopt;
        return tokens;
    }

    // Adds each token of a row's column to `counts` and returns the column's
    // length in tokens, as FTS5 counts them when it indexes the row (a
    // colocated token adds no length, a token is cut at FTS5's largest size);
    // none when the tokenizer fails.
    std::optional<std::uint32_t> count(std::string_view text, std::map<std::string, std::uint32_t>& counts) {
        constexpr std::size_t kLongestToken = 32768;
        std::uint32_t length = 0;
        const bool done = tokenize(text, FTS5_TOKENIZE_DOCUMENT, [&](int tokenFlags, std::string_view token) {
            if (!(tokenFlags & FTS5_TOKEN_COLOCATED) || length == 0) ++length;
            ++counts[std::string(token.substr(0, kLongestToken))];
        });
        return done ? std::optional(length) : std::nullopt;
    }

private:
    using Sink = std::function<void(int, std::string_view)>;
    bool tokenize(std::string_view text, int flags, const Sink& sink) {
        if (!instance_) return false;
        return methods_.xTokenize(instance_, const_cast<Sink*>(&sink), flags, text.data(),
                                  static_cast<int>(text.size()), collect) == SQLITE_OK;
    }
    static int collect(void* context, int flags, const char* token, int size, int, int) {
        (*static_cast<const Sink*>(context))(flags, std::string_view(token, static_cast<std::size_t>(size)));
        return SQLITE_OK;
    }

    fts5_tokenizer methods_{};
    Fts5Tokenizer* instance_ = nullptr;
};

// Ends a read transaction however the build leaves.
struct ReadTransaction {
    explicit ReadTransaction(SQLiteDB& db) : db(db) { db.exec("BEGIN;"); }
    ~ReadTransaction() {
        try {
            db.exec("COMMIT;");
        } catch (const SQLiteError&) {
        }
    }
    SQLiteDB& db;
};

// The bytes of a generation: plain values and length-prefixed texts.
class Writer {
public:
    template <class T>
    void value(const T& v) {
        const auto* p = reinterpret_cast<const char*>(&v);
        bytes.append(p, sizeof v);
    }
    void text(const std::string& s) {
        value<std::uint64_t>(s.size());
        bytes += s;
    }
    std::string bytes;
};

}  // namespace

// ---- One phrase's postings, read in row order ----

// Over a term's blocks, or over postings of its own (a prefix's terms merged).
class ImpactIndex::Cursor {
public:
    Cursor(const ImpactIndex& index, std::uint32_t firstBlock, std::uint32_t endBlock)
        : index_(&index), firstBlock_(firstBlock), block_(firstBlock), endBlock_(endBlock) {
        for (std::uint32_t b = firstBlock; b < endBlock; ++b) postings_ += index.blocks_[b].count;
        load();
    }
    Cursor(const ImpactIndex& index, std::vector<std::uint32_t> rows, std::vector<std::uint32_t> frequencies)
        : lengths_(&index.lengths_), rows_(std::move(rows)), frequencies_(std::move(frequencies)),
          postings_(static_cast<std::int64_t>(rows_.size())) {}

    // How many rows the postings hold.
    std::int64_t postings() const { return postings_; }
    // The highest term score any posting can give (blocks: their highest
    // frequency in their shortest row).
    double bound(double idf, double averageLength) const {
        double best = 0;
        if (index_) {
            for (std::uint32_t b = firstBlock_; b < endBlock_; ++b) {
                const Block& block = index_->blocks_[b];
                best = std::max(best, FullTextRanking::termScore(idf, block.maxFrequency, block.minLength, averageLength));
            }
        } else {
            for (std::size_t i = 0; i < rows_.size(); ++i)
                best = std::max(best, FullTextRanking::termScore(idf, frequencies_[i], (*lengths_)[rows_[i]], averageLength));
        }
        return best;
    }

    std::uint32_t row() const { return at_ < rows_.size() ? rows_[at_] : kEnd; }
    std::uint32_t frequency() const { return frequencies_[at_]; }
    void next() {
        if (++at_ == rows_.size() && index_ && ++block_ < endBlock_) load();
    }
    // Moves to the first posting at `target` or after.
    void seek(std::uint32_t target) {
        if (row() >= target) return;
        if (index_ && rows_.back() < target) {
            while (block_ + 1 < endBlock_ && index_->blocks_[block_].lastRow < target) ++block_;
            if (index_->blocks_[block_].lastRow < target) {
                at_ = rows_.size();
                return;
            }
            load();
        }
        at_ = static_cast<std::size_t>(std::lower_bound(rows_.begin() + static_cast<std::ptrdiff_t>(at_), rows_.end(),
                                                        target) - rows_.begin());
    }

private:
    void load() {
        rows_.clear();
        frequencies_.clear();
        at_ = 0;
        if (block_ >= endBlock_) return;
        const Block& block = index_->blocks_[block_];
        const std::uint32_t begin = block_ == 0 ? 0 : index_->blocks_[block_ - 1].end;
        const std::uint8_t* at = index_->postings_.data() + begin;
        const std::uint8_t* end = index_->postings_.data() + block.end;
        std::uint32_t row = 0, delta = 0, frequency = 0;
        for (std::uint32_t i = 0; i < block.count && readVarint(at, end, delta) && readVarint(at, end, frequency); ++i) {
            row = i == 0 ? delta : row + delta;
            rows_.push_back(row);
            frequencies_.push_back(frequency);
        }
    }

    const ImpactIndex* index_ = nullptr;  // none: postings of its own
    const std::span<const std::uint32_t>* lengths_ = nullptr;
    std::uint32_t firstBlock_ = 0;
    std::uint32_t block_ = 0;
    std::uint32_t endBlock_ = 0;
    std::vector<std::uint32_t> rows_;
    std::vector<std::uint32_t> frequencies_;
    std::size_t at_ = 0;
    std::int64_t postings_ = 0;
};

// One distinct phrase of the query: the index's terms it matches.
struct ImpactIndex::Term {
    std::uint32_t firstTerm = 0;
    std::uint32_t endTerm = 0;
};

// The query as MaxScore walks it: per phrase its cursor, idf, weight (how
// many pieces name it) and bound; the phrases ordered by bound, lowest first.
struct ImpactIndex::Query {
    std::vector<Cursor> cursors;
    std::vector<double> idf;
    std::vector<double> weight;
    std::vector<double> bound;
    std::vector<std::size_t> byBound;
    std::span<const int> pieces;
    double averageLength = 0;
};

std::string ImpactIndex::filePath(const std::string& databasePath, const std::string& table) {
    if (databasePath.empty() || databasePath == ":memory:" || databasePath.starts_with("file:")) return {};
    return databasePath + std::string(kInfix) + table;
}

bool ImpactIndex::isFileOf(std::string_view databasePath, std::string_view path) {
    return path.size() > databasePath.size() + kInfix.size() && path.starts_with(databasePath) &&
           path.substr(databasePath.size()).starts_with(kInfix);
}

std::string ImpactIndex::generationOf(const SQLiteDB& db, const std::string& table) {
    Writer out;
    const bool hasIdentity = !db.query("SELECT 1 FROM sqlite_master WHERE name = 'vectors_version';", {},
                                       [](const Statement&) { return true; })
                                  .empty();
    if (hasIdentity) {
        for (const std::string& identity : db.query("SELECT identity FROM vectors_version WHERE id = 1;", {},
                                                    [](const Statement& row) { return row.text(0); }))
            out.text(identity);
    }
    const std::string sql = "SELECT id, block FROM " + quoted(table + "_data") + " WHERE id IN (?, ?) ORDER BY id;";
    for (const std::string& record : db.query(sql, {SQLValue(kTotalsRecord), SQLValue(kStructureRecord)},
                                              [](const Statement& row) {
                                                  auto bytes = row.blobBytes(1);
                                                  return std::to_string(row.integer(0)) + ":" +
                                                         std::string(bytes.begin(), bytes.end());
                                              }))
        out.text(record);
    return out.bytes;
}

ImpactIndex ImpactIndex::made() {
    ImpactIndex index;
    index.own_ = std::make_shared<Arrays>();
    return index;
}

void ImpactIndex::useOwnArrays() {
    rowids_ = own_->rowids;
    lengths_ = own_->lengths;
    termBytes_ = own_->termBytes;
    termEnds_ = own_->termEnds;
    termBlocks_ = own_->termBlocks;
    termPostings_ = own_->termPostings;
    blocks_ = own_->blocks;
    postings_ = own_->postings;
}

void ImpactIndex::appendBlocks(std::span<const std::uint32_t> rows, std::span<const std::uint32_t> frequencies) {
    Arrays& a = *own_;
    for (std::size_t first = 0; first < rows.size(); first += kBlockSize) {
        const std::size_t last = std::min(rows.size(), first + kBlockSize);
        Block block{.end = 0, .count = static_cast<std::uint32_t>(last - first), .lastRow = rows[last - 1],
                    .maxFrequency = 0, .minLength = UINT32_MAX};
        for (std::size_t i = first; i < last; ++i) {
            appendVarint(a.postings, i == first ? rows[i] : rows[i] - rows[i - 1]);
            appendVarint(a.postings, frequencies[i]);
            block.maxFrequency = std::max(block.maxFrequency, frequencies[i]);
            block.minLength = std::min(block.minLength, a.lengths[rows[i]]);
        }
        block.end = static_cast<std::uint32_t>(a.postings.size());
        a.blocks.push_back(block);
    }
}

void ImpactIndex::endTerm(std::string_view term, std::uint32_t postings) {
    Arrays& a = *own_;
    a.termBytes += term;
    a.termEnds.push_back(static_cast<std::uint32_t>(a.termBytes.size()));
    a.termPostings.push_back(postings);
    a.termBlocks.push_back(static_cast<std::uint32_t>(a.blocks.size()));
}

std::uint32_t ImpactIndex::blockBegin(std::uint32_t block) const { return block == 0 ? 0 : blocks_[block - 1].end; }

std::uint32_t ImpactIndex::firstRowOf(std::uint32_t block) const {
    const std::uint8_t* at = postings_.data() + blockBegin(block);
    std::uint32_t row = 0;
    readVarint(at, postings_.data() + blocks_[block].end, row);
    return row;
}

// The generation, tokenizer, file-change log and totals, as the transaction
// sees them; false when the tokenizer's declaration is not one this type can
// repeat.
bool ImpactIndex::readHead(const SQLiteDB& db, const std::string& table) {
    generation_ = generationOf(db, table);
    const auto declarations = db.query("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?;",
                                       {SQLValue(table)}, [](const Statement& row) { return row.text(0); });
    std::optional<std::string> tokenizer = declarations.empty() ? std::nullopt : tokenizerDeclaration(declarations[0]);
    if (!tokenizer) return false;
    tokenizer_ = *tokenizer;
    if (std::optional<FileLog> log = fileLogOf(db)) {
        logIdentity_ = log->identity;
        logGeneration_ = log->generation;
    }
    const auto totals = db.query("SELECT block FROM " + quoted(table + "_data") + " WHERE id = ?;",
                                 {SQLValue(kTotalsRecord)}, [](const Statement& row) {
                                     auto bytes = row.blobBytes(0);
                                     return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
                                 });
    std::size_t at = 0;
    std::uint64_t value = 0;
    if (!totals.empty() && readSQLiteVarint(totals[0], at, value)) {
        totalRows_ = static_cast<std::int64_t>(value);
        while (readSQLiteVarint(totals[0], at, value)) totalTokens_ += static_cast<std::int64_t>(value);
    }
    return true;
}

std::optional<ImpactIndex> ImpactIndex::build(SQLiteDB& db, const std::string& table, std::stop_token stop) {
    const std::string vocabulary = quoted(table + "_impact_vocabulary");
    db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp." + vocabulary + " USING fts5vocab(main, " + quoted(table) +
            ", instance);");
    ReadTransaction transaction(db);
    ImpactIndex index = made();
    if (!index.readHead(db, table)) return std::nullopt;
    std::vector<std::int64_t>& rowids = index.own_->rowids;
    db.query("SELECT id, sz FROM " + quoted(table + "_docsize") + " ORDER BY id;", {}, [&](const Statement& row) {
        rowids.push_back(row.integer(0));
        index.own_->lengths.push_back(lengthOf(row.blobBytes(1)));
        return 0;
    });

    Statement instances = db.prepare("SELECT term, doc FROM temp." + vocabulary + ";");
    std::string term;
    std::vector<std::uint32_t> rows, frequencies;
    const auto endTerm = [&] {
        index.appendBlocks(rows, frequencies);
        index.endTerm(term, static_cast<std::uint32_t>(rows.size()));
    };
    bool ordered = true;
    std::size_t rowAt = 0;
    for (std::uint64_t read = 0; ordered && instances.step(); ++read) {
        if ((read & 0xffff) == 0 && stop.stop_requested()) return std::nullopt;
        const auto bytes = instances.blobBytes(0);
        const std::string_view token(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        const std::int64_t rowid = instances.integer(1);
        if (token != term) {
            if (!rows.empty()) endTerm();
            ordered = rows.empty() || token > term;
            term = token;
            rows.clear();
            frequencies.clear();
            rowAt = 0;
        }
        if (!rows.empty() && rowids[rows.back()] == rowid) {
            ++frequencies.back();
            continue;
        }
        rowAt = static_cast<std::size_t>(
            std::lower_bound(rowids.begin() + static_cast<std::ptrdiff_t>(rowAt), rowids.end(), rowid) - rowids.begin());
        ordered = ordered && rowAt < rowids.size() && rowids[rowAt] == rowid;
        rows.push_back(static_cast<std::uint32_t>(rowAt));
        frequencies.push_back(1);
    }
    if (!ordered) return std::nullopt;
    if (!rows.empty()) endTerm();
    index.useOwnArrays();
    return index;
}

// ---- Bringing an index up to date ----

// What changed between an index and the table as it is now.
struct ImpactIndex::Changes {
    std::vector<std::uint32_t> newRow;     // per old row, its row now; kEnd when it is gone
    std::vector<std::uint32_t> goneBefore;  // per old row, how many rows before it are gone (one more entry)
    // Per term, the rows read anew that hold it (ascending) and how often.
    std::map<std::string, std::vector<std::pair<std::uint32_t, std::uint32_t>>> added;
};

std::optional<ImpactIndex> ImpactIndex::updated(SQLiteDB& db, const std::string& table, std::stop_token stop) const {
    if (logGeneration_ < 0) return std::nullopt;
    ReadTransaction transaction(db);
    const std::optional<FileLog> log = fileLogOf(db);
    ImpactIndex index = made();
    if (!log || log->identity != logIdentity_ || log->loggedFrom > logGeneration_ || log->generation < logGeneration_ ||
        !index.readHead(db, table) || index.tokenizer_ != tokenizer_)
        return std::nullopt;
    // The rows that may have been replaced or added: the chunks of the files
    // changed since. Every other row is either gone or as it was.
    const std::vector<std::int64_t> reread = db.query(
        "SELECT id FROM chunks WHERE file_id IN (SELECT file_id FROM files_changes WHERE generation > ?) ORDER BY id;",
        {SQLValue(logGeneration_)}, [](const Statement& row) { return row.integer(0); });
    Changes changes;
    std::vector<std::uint32_t> toRead;  // rows of the new index
    if (!index.readRows(db, table, *this, reread, changes, toRead)) return std::nullopt;
    if (!index.readAdded(db, table, toRead, changes, stop)) return std::nullopt;

    const auto terms = static_cast<std::uint32_t>(termEnds_.size());
    index.own_->postings.reserve(postings_.size() + postings_.size() / 8);
    index.own_->blocks.reserve(blocks_.size() + blocks_.size() / 8);
    std::uint32_t term = 0;
    auto added = changes.added.begin();
    while (term < terms || added != changes.added.end()) {
        if (stop.stop_requested()) return std::nullopt;
        const bool fromOld = term < terms && (added == changes.added.end() || termAt(term) <= added->first);
        const bool fromAdded = added != changes.added.end() && (term == terms || added->first <= termAt(term));
        // The postings of a file are checked here as a query checks them: a
        // damaged row would index past the rows, or be written back under
        // fresh checksums. The caller builds the index whole instead.
        if (fromOld && !termIsIntact(term)) return std::nullopt;
        static const std::vector<std::pair<std::uint32_t, std::uint32_t>> kNone;
        index.appendMerged(*this, fromOld ? term : kEnd, fromOld ? termAt(term) : std::string_view(added->first),
                           changes, fromAdded ? added->second : kNone);
        if (fromOld) ++term;
        if (fromAdded) ++added;
    }
    index.useOwnArrays();
    return index;
}

// The table's rows now (rowids and lengths), each old row's place among them,
// and the rows to read anew (those of `reread` still in the table); false
// when a row that is not to be read anew is new or of another length, or the
// rows do not add up to the totals.
bool ImpactIndex::readRows(const SQLiteDB& db, const std::string& table, const ImpactIndex& old,
                           std::span<const std::int64_t> reread, Changes& changes, std::vector<std::uint32_t>& toRead) {
    changes.newRow.assign(old.rowids_.size(), kEnd);
    Statement sizes = db.prepare("SELECT id, sz FROM " + quoted(table + "_docsize") + " ORDER BY id;");
    std::size_t before = 0, next = 0;
    std::int64_t tokens = 0;
    while (sizes.step()) {
        const std::int64_t rowid = sizes.integer(0);
        const std::uint32_t length = lengthOf(sizes.blobBytes(1));
        while (before < old.rowids_.size() && old.rowids_[before] < rowid) ++before;
        while (next < reread.size() && reread[next] < rowid) ++next;
        const auto row = static_cast<std::uint32_t>(own_->rowids.size());
        if (next < reread.size() && reread[next] == rowid) {
            toRead.push_back(row);
        } else if (before < old.rowids_.size() && old.rowids_[before] == rowid && old.lengths_[before] == length) {
            changes.newRow[before] = row;
        } else {
            return false;
        }
        own_->rowids.push_back(rowid);
        own_->lengths.push_back(length);
        tokens += length;
    }
    changes.goneBefore.assign(old.rowids_.size() + 1, 0);
    for (std::size_t row = 0; row < old.rowids_.size(); ++row)
        changes.goneBefore[row + 1] = changes.goneBefore[row] + (changes.newRow[row] == kEnd ? 1 : 0);
    return static_cast<std::int64_t>(own_->rowids.size()) == totalRows_ && tokens == totalTokens_ &&
           own_->rowids.size() < kEnd;
}

// The terms of the rows read anew, tokenised as FTS5 indexed them; false when
// a row cannot be read or its tokens do not add up to its length, or when
// `stop` was requested.
bool ImpactIndex::readAdded(const SQLiteDB& db, const std::string& table, std::span<const std::uint32_t> toRead,
                            Changes& changes, std::stop_token stop) const {
    TableTokenizer tokenizer(db, tokenizer_);
    Statement text = db.prepare("SELECT * FROM " + quoted(table) + " WHERE rowid = ?;");
    for (std::uint32_t row : toRead) {
        if (stop.stop_requested()) return false;
        text.reset();
        text.bind({SQLValue(own_->rowids[row])});
        if (!text.step()) return false;
        std::map<std::string, std::uint32_t> counts;
        std::uint32_t length = 0;
        for (int column = 0; column < sqlite3_column_count(text.handle()); ++column) {
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(text.handle(), column));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(text.handle(), column));
            const std::optional<std::uint32_t> tokens =
                tokenizer.count(std::string_view(bytes ? bytes : "", bytes ? size : 0), counts);
            if (!tokens) return false;
            length += *tokens;
        }
        if (length != own_->lengths[row]) return false;
        for (const auto& [term, frequency] : counts) changes.added[term].emplace_back(row, frequency);
    }
    return true;
}

// One term of the index brought up to date: `term` of `old` (kEnd: a term
// that is new), its rows renumbered, those gone left out and `added` merged
// in. Its blocks before the first change are copied as they are; from there
// on its postings are cut into blocks again, as a build cuts them.
void ImpactIndex::appendMerged(const ImpactIndex& old, std::uint32_t term, std::string_view text,
                               const Changes& changes, std::span<const std::pair<std::uint32_t, std::uint32_t>> added) {
    std::uint32_t block = 0, endBlock = 0;
    if (term != kEnd) {
        block = term == 0 ? 0 : old.termBlocks_[term - 1];
        endBlock = old.termBlocks_[term];
    }
    std::uint32_t postings = 0;
    for (; block < endBlock; ++block) {
        const Block& kept = old.blocks_[block];
        const bool changed = changes.goneBefore[kept.lastRow + 1] != changes.goneBefore[old.firstRowOf(block)] ||
                             (!added.empty() && (kept.count < kBlockSize ||
                                                 added.front().first < changes.newRow[kept.lastRow]));
        if (changed) break;
        copyBlock(old, block, changes);
        postings += kept.count;
    }
    std::vector<std::uint32_t> rows, frequencies;
    std::size_t next = 0;
    const auto addUpTo = [&](std::uint32_t row) {
        for (; next < added.size() && added[next].first < row; ++next) {
            rows.push_back(added[next].first);
            frequencies.push_back(added[next].second);
        }
    };
    for (Cursor each(old, block, endBlock); each.row() != kEnd; each.next()) {
        const std::uint32_t row = changes.newRow[each.row()];
        if (row == kEnd) continue;
        addUpTo(row);
        rows.push_back(row);
        frequencies.push_back(each.frequency());
    }
    addUpTo(kEnd);
    appendBlocks(rows, frequencies);
    postings += static_cast<std::uint32_t>(rows.size());
    if (postings > 0) endTerm(text, postings);
}

// A block of `old` whose rows are all kept, renumbered: only its first row is
// written anew, the rest are gaps between rows, which stay the same.
void ImpactIndex::copyBlock(const ImpactIndex& old, std::uint32_t block, const Changes& changes) {
    const Block& kept = old.blocks_[block];
    const std::uint8_t* at = old.postings_.data() + old.blockBegin(block);
    const std::uint8_t* end = old.postings_.data() + kept.end;
    std::uint32_t first = 0;
    readVarint(at, end, first);
    std::vector<std::uint8_t>& postings = own_->postings;
    appendVarint(postings, changes.newRow[first]);
    postings.insert(postings.end(), at, end);
    Block copied = kept;
    copied.lastRow = changes.newRow[kept.lastRow];
    copied.end = static_cast<std::uint32_t>(postings.size());
    own_->blocks.push_back(copied);
}

bool ImpactIndex::shapeIsWellFormed() const {
    if (lengths_.size() != rowids_.size() || rowids_.size() >= kEnd || termEnds_.size() != termBlocks_.size() ||
        termEnds_.size() != termPostings_.size() || !std::is_sorted(termEnds_.begin(), termEnds_.end()) ||
        !std::is_sorted(termBlocks_.begin(), termBlocks_.end()) ||
        (!termEnds_.empty() && (termEnds_.back() != termBytes_.size() || termBlocks_.back() != blocks_.size())) ||
        (termEnds_.empty() && !(termBytes_.empty() && blocks_.empty())) ||
        std::adjacent_find(rowids_.begin(), rowids_.end(), std::greater_equal<>()) != rowids_.end())
        return false;
    std::uint32_t begin = 0;
    for (std::size_t t = 0, b = 0; t < termEnds_.size(); ++t) {
        std::uint64_t postings = 0;
        for (; b < termBlocks_[t]; ++b) {
            const Block& block = blocks_[b];
            if (block.end < begin || block.end > postings_.size() || block.count == 0 || block.count > kBlockSize ||
                block.lastRow >= rowids_.size())
                return false;
            postings += block.count;
            begin = block.end;
        }
        if (postings != termPostings_[t]) return false;
    }
    return begin == postings_.size();
}

// Requires: shapeIsWellFormed().
bool ImpactIndex::termIsWellFormed(std::uint32_t term) const {
    const std::uint32_t firstBlock = term == 0 ? 0 : termBlocks_[term - 1];
    std::int64_t previous = -1;
    for (std::uint32_t b = firstBlock; b < termBlocks_[term]; ++b) {
        const Block& block = blocks_[b];
        const std::uint8_t* at = postings_.data() + blockBegin(b);
        const std::uint8_t* end = postings_.data() + block.end;
        std::uint32_t row = 0, delta = 0, frequency = 0;
        for (std::uint32_t i = 0; i < block.count; ++i) {
            if (!readVarint(at, end, delta) || !readVarint(at, end, frequency) || frequency == 0 ||
                frequency > block.maxFrequency)
                return false;
            row = i == 0 ? delta : row + delta;
            if (static_cast<std::int64_t>(row) <= previous || row >= rowids_.size() || lengths_[row] < block.minLength)
                return false;
            previous = row;
        }
        if (at != end || row != block.lastRow) return false;
    }
    return true;
}

bool ImpactIndex::termsAreIntact(std::span<const Term> terms) const {
    for (const Term& term : terms) {
        for (std::uint32_t t = term.firstTerm; t < term.endTerm; ++t) {
            if (!termIsIntact(t)) return false;
        }
    }
    return true;
}

// ---- Queries ----

std::string_view ImpactIndex::termAt(std::uint32_t i) const {
    const std::uint32_t begin = i == 0 ? 0 : termEnds_[i - 1];
    return std::string_view(termBytes_).substr(begin, termEnds_[i] - begin);
}

// The terms a phrase's token matches: itself, or every term it begins.
ImpactIndex::Term ImpactIndex::termsOf(std::string_view token, bool prefix) const {
    const auto count = static_cast<std::uint32_t>(termEnds_.size());
    std::uint32_t low = 0, high = count;
    while (low < high) {  // the first term not below the token
        const std::uint32_t middle = low + (high - low) / 2;
        if (termAt(middle) < token) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    Term term{low, low};
    if (prefix) {
        while (term.endTerm < count && termAt(term.endTerm).starts_with(token)) ++term.endTerm;
    } else if (low < count && termAt(low) == token) {
        term.endTerm = low + 1;
    }
    return term;
}

std::vector<ImpactIndex::Cursor> ImpactIndex::cursorsFor(const std::vector<Term>& terms) const {
    std::vector<Cursor> cursors;
    for (const Term& term : terms) {
        const std::uint32_t firstBlock = term.firstTerm == 0 ? 0 : termBlocks_[term.firstTerm - 1];
        const std::uint32_t endBlock = term.endTerm == 0 ? 0 : termBlocks_[term.endTerm - 1];
        if (term.endTerm - term.firstTerm <= 1) {
            cursors.emplace_back(*this, firstBlock, term.endTerm == term.firstTerm ? firstBlock : endBlock);
            continue;
        }
        // A prefix of several terms: their frequencies added per row.
        std::vector<std::uint32_t> sum(rowids_.size(), 0);
        for (Cursor each(*this, firstBlock, endBlock); each.row() != kEnd; each.next())
            sum[each.row()] += each.frequency();
        std::vector<std::uint32_t> rows, frequencies;
        for (std::uint32_t row = 0; row < sum.size(); ++row) {
            if (sum[row] == 0) continue;
            rows.push_back(row);
            frequencies.push_back(sum[row]);
        }
        cursors.emplace_back(*this, std::move(rows), std::move(frequencies));
    }
    return cursors;
}

std::optional<std::vector<ImpactIndex::Hit>> ImpactIndex::top(const SQLiteDB& db, std::span<const Phrase> phrases,
                                                               std::span<const int> pieces, int limit) const {
    if (totalRows_ <= 0 && !rowids_.empty()) return std::nullopt;  // FTS5 would find its totals broken
    for (int piece : pieces) {
        if (piece < 0 || static_cast<std::size_t>(piece) >= phrases.size()) return std::nullopt;
    }
    TableTokenizer tokenizer(db, tokenizer_);
    std::vector<Term> terms;
    for (const Phrase& phrase : phrases) {
        std::optional<std::vector<std::string>> tokens = tokenizer.tokens(phrase);
        if (!tokens || tokens->size() != 1) return std::nullopt;
        terms.push_back(termsOf(tokens->front(), phrase.prefix));
    }
    if (!termsAreIntact(terms)) return std::nullopt;
    if (limit <= 0 || phrases.empty()) return std::vector<Hit>{};
    Query query;
    query.pieces = pieces;
    query.averageLength = static_cast<double>(totalTokens_) / static_cast<double>(totalRows_);
    query.cursors = cursorsFor(terms);
    query.weight.assign(phrases.size(), 0.0);
    for (int piece : pieces) query.weight[static_cast<std::size_t>(piece)] += 1.0;
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        query.idf.push_back(FullTextRanking::inverseDocumentFrequency(totalRows_, query.cursors[i].postings()));
        query.bound.push_back(query.weight[i] * query.cursors[i].bound(query.idf[i], query.averageLength));
        query.byBound.push_back(i);
    }
    std::stable_sort(query.byBound.begin(), query.byBound.end(),
                     [&](std::size_t a, std::size_t b) { return query.bound[a] < query.bound[b]; });
    return bestRows(query, limit);
}

// MaxScore: rows are visited in order through the phrases that can still
// bring a row into the list alone (the essential ones); the others are
// looked up only while the row's score could still pass the list's last.
// A row visited later has a larger rowid, so it enters only with a higher
// score than the last: ties keep the earlier row, as bm25's order does.
std::vector<ImpactIndex::Hit> ImpactIndex::bestRows(Query& query, int limit) const {
    struct Entry {
        double score;
        std::uint32_t row;
    };
    const auto better = [](const Entry& a, const Entry& b) {
        return a.score > b.score || (a.score == b.score && a.row < b.row);
    };
    const std::size_t phrases = query.cursors.size();
    std::vector<double> cumulative(phrases);  // bounds of byBound[0..k]
    for (std::size_t k = 0; k < phrases; ++k)
        cumulative[k] = (k == 0 ? 0.0 : cumulative[k - 1]) + query.bound[query.byBound[k]];
    std::vector<Entry> list;  // a heap whose front is the worst entry
    std::vector<double> frequency(phrases);
    std::size_t firstEssential = 0;
    double last = 0;
    const auto full = [&] { return list.size() == static_cast<std::size_t>(limit); };
    while (firstEssential < phrases) {
        std::uint32_t row = kEnd;
        for (std::size_t k = firstEssential; k < phrases; ++k)
            row = std::min(row, query.cursors[query.byBound[k]].row());
        if (row == kEnd) break;
        const double length = lengths_[row];
        std::fill(frequency.begin(), frequency.end(), 0.0);
        double partial = 0;
        const auto take = [&](std::size_t i) {
            frequency[i] = query.cursors[i].frequency();
            partial += query.weight[i] * FullTextRanking::termScore(query.idf[i], frequency[i], length, query.averageLength);
        };
        for (std::size_t k = firstEssential; k < phrases; ++k) {
            Cursor& cursor = query.cursors[query.byBound[k]];
            if (cursor.row() != row) continue;
            take(query.byBound[k]);
            cursor.next();
        }
        bool passed = true;
        for (std::size_t k = firstEssential; passed && k-- > 0;) {
            passed = !full() || (partial + cumulative[k]) * kBoundMargin > last;
            Cursor& cursor = query.cursors[query.byBound[k]];
            if (passed) cursor.seek(row);
            if (passed && cursor.row() == row) take(query.byBound[k]);
        }
        if (!passed) continue;
        double score = 0;  // as bm25 sums it: one term per piece, in order
        for (int piece : query.pieces) {
            const auto i = static_cast<std::size_t>(piece);
            score += FullTextRanking::termScore(query.idf[i], frequency[i], length, query.averageLength);
        }
        const Entry entry{score, row};
        if (!full()) {
            list.push_back(entry);
            std::push_heap(list.begin(), list.end(), better);
        } else if (better(entry, list.front())) {
            std::pop_heap(list.begin(), list.end(), better);
            list.back() = entry;
            std::push_heap(list.begin(), list.end(), better);
        }
        if (!full()) continue;
        last = list.front().score;
        while (firstEssential < phrases && cumulative[firstEssential] * kBoundMargin <= last) ++firstEssential;
    }
    std::sort(list.begin(), list.end(), better);
    std::vector<Hit> hits;
    hits.reserve(list.size());
    for (const Entry& entry : list) hits.push_back({rowids_[entry.row], -1.0 * entry.score});
    return hits;
}

}  // namespace quarn
