#include "QuarnKit/Index/SQLiteDB/SQLiteDB.hpp"

#include <sqlite3.h>

#include "QuarnKit/Index/SQLiteDB/FullTextAPI.hpp"
#include "QuarnKit/Index/SQLiteDB/FullTextRanking.hpp"
#include "QuarnKit/Index/SQLiteDB/FullTextTokenizer.hpp"

namespace quarn {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

// Run in this order at every opening.
constexpr const char* kConnectionPragmas[] = {
    "PRAGMA journal_mode = WAL;",
    "PRAGMA synchronous = NORMAL;",
    "PRAGMA foreign_keys = ON;",
    "PRAGMA temp_store = MEMORY;",
    "PRAGMA cache_size = -65536;",  // negative: KiB, so 64 MiB of page cache
};

// Process-wide settings, made once before the process's first connection.
// Memory statistics off: nothing reads them, and keeping them takes one global
// mutex around every allocation of every connection, which serialises
// connections that read in parallel. sqlite3_config fails harmlessly (MISUSE)
// once SQLite is initialised, so a process whose SQLite some other library
// started first keeps the statistics on.
void configureProcessOnce() {
    static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)configured;
}

}  // namespace

void SQLiteDB::Close::operator()(sqlite3* handle) const noexcept { sqlite3_close_v2(handle); }

SQLiteDB::SQLiteDB(const std::string& path) {
    configureProcessOnce();
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, kOpenFlags, nullptr);
    // SQLite usually hands back a handle even when opening fails; it carries the
    // message and must be closed all the same.
    handle_.reset(raw);
    if (rc != SQLITE_OK) throw SQLiteError::open(raw ? sqlite3_errmsg(raw) : "unknown");
    // The busy timeout comes first: the pragmas read the database, and a
    // connection opening beside another (one of them recovering the write-ahead
    // log, or switching a new file to it) would otherwise fail at once with
    // "database is locked" instead of waiting its turn.
    sqlite3_busy_timeout(handle(), kBusyTimeoutMS);
    for (const char* pragma : kConnectionPragmas) exec(pragma);
    fts5_api* fts5 = FullTextAPI::of(handle());
    FullTextTokenizer::registerOn(fts5);
    FullTextRanking::registerOn(fts5);
}

SQLiteDB::~SQLiteDB() = default;

void SQLiteDB::exec(const std::string& sql) {
    char* error = nullptr;
    int rc = sqlite3_exec(handle(), sql.c_str(), nullptr, nullptr, &error);
    if (rc == SQLITE_OK) return;
    std::string message = error ? error : sqlite3_errmsg(handle());
    sqlite3_free(error);
    throw SQLiteError::step(std::move(message), sql);
}

Statement SQLiteDB::prepare(const std::string& sql) const {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(handle(), sql.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK || !stmt) {
        std::string message = sqlite3_errmsg(handle());
        sqlite3_finalize(stmt);
        throw SQLiteError::prepare(std::move(message), sql);
    }
    return Statement(stmt, *this, sql);
}

std::int64_t SQLiteDB::run(const std::string& sql, std::span<const SQLValue> values) {
    Statement statement = prepare(sql);
    statement.bind(values);
    statement.run();
    return lastInsertRowID();
}

std::int64_t SQLiteDB::run(const std::string& sql, std::initializer_list<SQLValue> values) {
    return run(sql, std::span<const SQLValue>(values.begin(), values.size()));
}

std::int64_t SQLiteDB::lastInsertRowID() const { return sqlite3_last_insert_rowid(handle()); }

bool SQLiteDB::inAutocommit() const { return sqlite3_get_autocommit(handle()) != 0; }

void SQLiteDB::rollbackQuietly() noexcept {
    try {
        exec("ROLLBACK;");
    } catch (...) {
        // The first error is the one the caller sees.
    }
}

}  // namespace quarn
