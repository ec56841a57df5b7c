// SQLiteError: the one error type of the SQLite layer and of the index store.
//
// what() is the error's text form, exactly:
//   Open:    "sqlite open: <message>"
//   Prepare: "sqlite prepare: <message>\n  sql: <sql>"
//   Step:    "sqlite step: <message>\n  sql: <sql>"
// where <message> is SQLite's English error text and <sql> the SQL text
// concerned. Wherever the system shows or logs a store error it uses this form.
//
// cause() tells a full disk from every other failure, whatever the kind: the
// callers that can go on without writing (searching, an indexing run that
// stops and says why) decide by it, never by the message.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

struct sqlite3;

namespace quarn {

class SQLiteError : public std::runtime_error {
public:
    enum class Kind {
        Open,     // opening the database failed
        Prepare,  // compiling an SQL text failed
        Step,     // executing failed (a statement step, or a text run through exec)
    };

    enum class Cause {
        Other,
        // The file system holding the database or its write-ahead log has no
        // room left: SQLITE_FULL, an I/O error whose errno is ENOSPC or
        // EDQUOT, or a write asked of a connection that opened the database
        // read-only because its disk was full (SQLiteDB).
        DiskFull,
    };

    static SQLiteError open(std::string message, Cause cause = Cause::Other);
    static SQLiteError prepare(std::string message, std::string sql, Cause cause = Cause::Other);
    static SQLiteError step(std::string message, std::string sql, Cause cause = Cause::Other);

    // The cause of the last failure on connection `db` (its extended result
    // code and the errno of its last failed system call).
    static Cause causeOf(sqlite3* db) noexcept;

    // Whether `error` is an SQLiteError of Cause::DiskFull.
    static bool isDiskFull(const std::exception& error) noexcept;

    Kind kind() const noexcept { return kind_; }
    Cause cause() const noexcept { return cause_; }
    const std::string& message() const noexcept { return message_; }
    // The SQL text; empty for Open.
    const std::string& sql() const noexcept { return sql_; }

private:
    SQLiteError(Kind kind, std::string message, std::string sql, Cause cause);

    Kind kind_;
    Cause cause_;
    std::string message_;
    std::string sql_;
};

}  // namespace quarn
