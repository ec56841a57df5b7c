// SQLiteError: the one error type of the SQLite layer and of the index store.
//
// what() is the error's text form, exactly:
//   Open:    "sqlite open: <message>"
//   Prepare: "sqlite prepare: <message>\n  sql: <sql>"
//   Step:    "sqlite step: <message>\n  sql: <sql>"
// where <message> is SQLite's English error text and <sql> the SQL text
// concerned. Wherever the system shows or logs a store error it uses this form.
//
// cause() tells what kind of trouble it was, whatever the kind of call: the
// callers that can go on without writing (searching, an indexing run that
// stops and says why) and those that rebuild a damaged index (IndexRepair)
// decide by it, and the application words its notices by it, never by the
// message.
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
        // The database or its folder cannot be written: SQLITE_READONLY
        // (other than the frozen connection above), or a file that could not
        // be opened on a read-only file system (EROFS).
        ReadOnly,
        // Opening or writing was refused for want of rights: SQLITE_PERM,
        // SQLITE_AUTH, or a file that could not be opened for EACCES or EPERM.
        Permission,
        // SQLite found the database file damaged or not a database at all:
        // SQLITE_CORRUPT or SQLITE_NOTADB, with any extended code. It may be
        // a reading of the moment only; IndexRepair confirms it.
        Corrupt,
        // Another connection holds the database: SQLITE_BUSY, SQLITE_LOCKED.
        Busy,
        // Any other input/output failure: SQLITE_IOERR, or a file that could
        // not be opened (SQLITE_CANTOPEN) for another reason.
        IO,
        // The database file this connection opened is no longer the one at
        // its path (renamed aside or replaced, as IndexRepair does with a
        // damaged index): what it wrote would be lost with the old file, so
        // a write transaction refuses it (SQLiteDB::transaction), as does
        // SQLite itself with SQLITE_READONLY_DBMOVED.
        Moved,
    };

    static SQLiteError open(std::string message, Cause cause = Cause::Other);
    static SQLiteError prepare(std::string message, std::string sql, Cause cause = Cause::Other);
    static SQLiteError step(std::string message, std::string sql, Cause cause = Cause::Other);

    // The cause of the last failure on connection `db` (its extended result
    // code and the errno of its last failed system call).
    static Cause causeOf(sqlite3* db) noexcept;

    // Whether `error` is an SQLiteError of Cause::DiskFull.
    static bool isDiskFull(const std::exception& error) noexcept;
    // Whether `error` is an SQLiteError of Cause::Corrupt.
    static bool isCorrupt(const std::exception& error) noexcept;
    // Whether `error` is an SQLiteError of Cause::Moved.
    static bool isMoved(const std::exception& error) noexcept;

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
