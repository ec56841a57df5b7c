#include "QuarnKit/Index/SQLiteDB/SQLiteDB.hpp"

#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "QuarnKit/Index/SQLiteDB/FullTextAPI.hpp"
#include "QuarnKit/Index/SQLiteDB/FullTextRanking.hpp"
#include "QuarnKit/Index/SQLiteDB/FullTextTokenizer.hpp"

namespace quarn {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
// A full disk's connection (invariant 5): read-only, with the log's index
// file opened read-only.
constexpr int kFullDiskFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// Run in this order at every opening; a full disk's connection, which writes
// nothing, skips the two of the write-ahead log.
constexpr const char* kLogPragmas[] = {
    "PRAGMA journal_mode = WAL;",
    "PRAGMA synchronous = NORMAL;",
};
constexpr const char* kConnectionPragmas[] = {
    "PRAGMA foreign_keys = ON;",
    "PRAGMA temp_store = MEMORY;",
    "PRAGMA cache_size = -65536;",  // negative: KiB, so 64 MiB of page cache
};
// The first read of a full disk's connection, so that one that cannot read
// fails while opening, with the full disk's error.
constexpr const char* kFirstRead = "SELECT count(*) FROM sqlite_master;";

// The URI that opens `path` with its write-ahead log's shared-memory index
// read-only. An absolute path keeps an empty authority.
std::string readOnlyIndexURI(const std::string& path) {
    std::string uri = path.starts_with('/') ? "file://" : "file:";
    constexpr char kHex[] = "0123456789ABCDEF";
    for (const unsigned char byte : path) {
        if (byte == '%' || byte == '?' || byte == '#' || byte < 0x21 || byte >= 0x7f) {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0xf];
        } else {
            uri += static_cast<char>(byte);
        }
    }
    return uri + "?readonly_shm=1";
}

// Runs one of kLogPragmas on `db`. While a new file is still in
// rollback-journal mode, a connection whose switch to the log would wait on
// the lock of another one doing the same gets "database is locked" at once,
// without the busy timeout (SQLite's rule against a deadlock of the two): it
// tries again, a millisecond apart, until the other has switched the file or
// the busy timeout is over.
void execLogPragma(SQLiteDB& db, const char* pragma) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SQLiteDB::kBusyTimeoutMS);
    while (true) {
        try {
            db.exec(pragma);
            return;
        } catch (const SQLiteError&) {
            const bool busy = (sqlite3_extended_errcode(db.handle()) & 0xff) == SQLITE_BUSY;
            if (!busy || std::chrono::steady_clock::now() >= deadline) throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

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
    try {
        connect(path, kOpenFlags, Mode::Logged);
    } catch (const SQLiteError& error) {
        if (error.cause() != SQLiteError::Cause::DiskFull) throw;
        connectOnAFullDisk(path, error);
    }
}

void SQLiteDB::connectOnAFullDisk(const std::string& path, const SQLiteError& full) {
    // A full disk cannot take the shared-memory index that reading through
    // the write-ahead log needs. Read-only, with that index's file opened
    // read-only, SQLite reads the log, whatever it holds, through an index of
    // its own in memory, and still takes a reader's locks: no checkpoint
    // overwrites what it reads, and a writer that finds room later is seen
    // at the next read, as by any reader.
    try {
        connect(readOnlyIndexURI(path), kFullDiskFlags, Mode::ReadOnly);
        exec(kFirstRead);
    } catch (const SQLiteError&) {
        handle_.reset();
        throw full;
    }
}

void SQLiteDB::connect(const std::string& name, int flags, Mode mode) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
    // SQLite usually hands back a handle even when opening fails; it carries the
    // message and must be closed all the same.
    handle_.reset(raw);
    if (rc != SQLITE_OK) throw SQLiteError::open(raw ? sqlite3_errmsg(raw) : "unknown", SQLiteError::causeOf(raw));
    // The busy timeout comes first: the pragmas read the database, and a
    // connection opening beside another (one of them recovering the write-ahead
    // log, or switching a new file to it) would otherwise fail at once with
    // "database is locked" instead of waiting its turn.
    sqlite3_busy_timeout(handle(), kBusyTimeoutMS);
    if (mode == Mode::Logged) {
        for (const char* pragma : kLogPragmas) execLogPragma(*this, pragma);
    }
    for (const char* pragma : kConnectionPragmas) exec(pragma);
    fts5_api* fts5 = FullTextAPI::of(handle());
    FullTextTokenizer::registerOn(fts5);
    FullTextRanking::registerOn(fts5);
}

SQLiteDB::~SQLiteDB() = default;

void SQLiteDB::readThroughMapping() {
    // Every mapped page a search once touched stays in the process's resident
    // set until the system needs the memory, and each connection maps the
    // file anew: a bound keeps what a person sees the search hold from
    // growing with the index. Pages beyond it go through the page cache.
    exec("PRAGMA mmap_size = " + std::to_string(kMappedBytes) + ";");
}

void SQLiteDB::exec(const std::string& sql) {
    char* error = nullptr;
    int rc = sqlite3_exec(handle(), sql.c_str(), nullptr, nullptr, &error);
    if (rc == SQLITE_OK) return;
    std::string message = error ? error : sqlite3_errmsg(handle());
    sqlite3_free(error);
    throw SQLiteError::step(std::move(message), sql, SQLiteError::causeOf(handle()));
}

Statement SQLiteDB::prepare(const std::string& sql) const {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(handle(), sql.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK || !stmt) {
        std::string message = sqlite3_errmsg(handle());
        const SQLiteError::Cause cause = SQLiteError::causeOf(handle());
        sqlite3_finalize(stmt);
        throw SQLiteError::prepare(std::move(message), sql, cause);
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

void SQLiteDB::failIfMoved(const std::string& sql) const {
    int moved = 0;
    // A VFS without the notion (a database in memory) answers SQLITE_NOTFOUND.
    if (sqlite3_file_control(handle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved == 0) return;
    throw SQLiteError::step("the database file was moved or replaced while this connection had it open",
                            sql, SQLiteError::Cause::Moved);
}

void SQLiteDB::rollbackQuietly() noexcept {
    try {
        exec("ROLLBACK;");
    } catch (...) {
        // The first error is the one the caller sees.
    }
}

}  // namespace quarn
