/*
 * Turns SQLite failures into one exception type. A factory fixes the kind of call that failed, and
 * the constructor builds the text of what() from it. causeOf works apart from that: it sorts the
 * connection's last error into a Cause, so it has to be asked before another call on that
 * connection replaces the error. The handlers then decide by the cause, through the dynamic type
 * of what they caught.
 */
#include "QuarnKit/Index/SQLiteDB/SQLiteError.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <utility>

namespace quarn {
namespace {

std::string describe(SQLiteError::Kind kind, const std::string& message, const std::string& sql) {
    switch (kind) {
    case SQLiteError::Kind::Open: return "sqlite open: " + message;
    case SQLiteError::Kind::Prepare: return "sqlite prepare: " + message + "\n  sql: " + sql;
    // Step leaves the switch for the return below, so that the function returns a string for any
    // value of kind.
    case SQLiteError::Kind::Step: break;
    }
    return "sqlite step: " + message + "\n  sql: " + sql;
}

bool hasCause(const std::exception& error, SQLiteError::Cause cause) noexcept {
    const auto* store = dynamic_cast<const SQLiteError*>(&error);
    return store != nullptr && store->cause() == cause;
}

}  // namespace

// The base class is initialised first, so describe reads message and sql before the members move
// them away.
SQLiteError::SQLiteError(Kind kind, std::string message, std::string sql, Cause cause)
    : std::runtime_error(describe(kind, message, sql)),
      kind_(kind),
      cause_(cause),
      message_(std::move(message)),
      sql_(std::move(sql)) {}

SQLiteError SQLiteError::open(std::string message, Cause cause) {
    return SQLiteError(Kind::Open, std::move(message), {}, cause);
}

SQLiteError SQLiteError::prepare(std::string message, std::string sql, Cause cause) {
    return SQLiteError(Kind::Prepare, std::move(message), std::move(sql), cause);
}

SQLiteError SQLiteError::step(std::string message, std::string sql, Cause cause) {
    return SQLiteError(Kind::Step, std::move(message), std::move(sql), cause);
}

// Goes from special cases to general ones. The low byte of an extended code is its primary code:
// SQLITE_READONLY_DBMOVED is 1032, and 1032 & 0xff is 8, SQLITE_READONLY. The Moved test therefore
// has to stand before the switch, which would call it ReadOnly.
SQLiteError::Cause SQLiteError::causeOf(sqlite3* db) noexcept {
    if (db == nullptr) return Cause::Other;
    const int code = sqlite3_extended_errcode(db);
    const int systemError = sqlite3_system_errno(db);
    if ((code & 0xff) == SQLITE_FULL) return Cause::DiskFull;
    if ((code & 0xff) == SQLITE_IOERR && (systemError == ENOSPC || systemError == EDQUOT)) return Cause::DiskFull;
    // Only a connection that found its disk full opens the database with its
    // log's index read-only (SQLiteDB), so a write it refuses is refused for
    // that reason.
    const char* file = sqlite3_db_filename(db, "main");
    if ((code & 0xff) == SQLITE_READONLY && file != nullptr && sqlite3_uri_boolean(file, "readonly_shm", 0))
        return Cause::DiskFull;
    if (code == SQLITE_READONLY_DBMOVED) return Cause::Moved;
    switch (code & 0xff) {
    case SQLITE_READONLY: return Cause::ReadOnly;
    case SQLITE_PERM:
    case SQLITE_AUTH: return Cause::Permission;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return Cause::Corrupt;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return Cause::Busy;
    case SQLITE_IOERR: return Cause::IO;
    // The code alone does not say why the file could not be opened, so the errno decides.
    case SQLITE_CANTOPEN:
        if (systemError == EROFS) return Cause::ReadOnly;
        if (systemError == EACCES || systemError == EPERM) return Cause::Permission;
        return Cause::IO;
    default: return Cause::Other;
    }
}

bool SQLiteError::isDiskFull(const std::exception& error) noexcept { return hasCause(error, Cause::DiskFull); }

bool SQLiteError::isCorrupt(const std::exception& error) noexcept { return hasCause(error, Cause::Corrupt); }

bool SQLiteError::isMoved(const std::exception& error) noexcept { return hasCause(error, Cause::Moved); }

}  // namespace quarn
