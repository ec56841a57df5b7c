// Statement: one prepared SQLite statement, made only by SQLiteDB::prepare().
//
// Calling order: prepare, bind, then step() until false (reading columns after
// each true) or run(), then finalize() or let the statement go away.
//
// Invariants:
//   1. The statement is finalized exactly once: by finalize(), or else by the
//      destructor, so that no path (exceptions included) leaks it.
//   2. It holds a non-owning pointer to the connection that prepared it, used
//      only to read the connection's error message. Requires: a statement
//      never outlives its SQLiteDB.
//
// Thread safety: none; used by the one thread that uses its connection.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "QuarnKit/Index/SQLiteDB/SQLValue.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quarn {

class SQLiteDB;

class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Binds `values` to the parameters 1, 2, 3, ... in order. A Text is cut at
    // its first NUL; an empty Blob binds a zero-length blob, never NULL. Reports
    // no error (SQLite's bind codes are not examined).
    void bind(std::span<const SQLValue> values);
    void bind(std::initializer_list<SQLValue> values);

    // One step: true when a row is ready, false when the statement is done.
    // Throws: SQLiteError (Step) with the connection's message and sql().
    [[nodiscard]] bool step();

    // Steps until the statement is done, discarding rows. Throws as step().
    void run();

    // sqlite3_reset and sqlite3_clear_bindings, so that the statement can be
    // bound and run again.
    void reset();

    // sqlite3_finalize. Further calls do nothing; after it only destruction may
    // follow.
    void finalize() noexcept;

    // Column readers of the current row, by 0-based column index.
    std::int64_t integer(int column) const;                   // NULL reads as 0
    double real(int column) const;                            // NULL reads as 0.0
    std::string text(int column) const;                       // NULL reads as ""
    std::optional<std::string> textOrNil(int column) const;   // NULL reads as nothing
    // The column's text without a copy; valid until the next step, reset or
    // finalize. NULL reads as "".
    std::string_view textView(int column) const;
    Blob blob(int column) const;                              // a copy; NULL reads as empty
    // The column's bytes without a copy; valid until the next step, reset or
    // finalize. NULL and a zero-length blob read as an empty span.
    std::span<const std::uint8_t> blobBytes(int column) const;

    const std::string& sql() const noexcept { return sql_; }
    sqlite3_stmt* handle() const noexcept { return stmt_; }

private:
    friend class SQLiteDB;
    Statement(sqlite3_stmt* stmt, const SQLiteDB& db, std::string sql);

    [[noreturn]] void throwStepError() const;

    sqlite3_stmt* stmt_;
    const SQLiteDB* db_;
    std::string sql_;
};

}  // namespace quarn
