// SQLiteDB: one connection to an SQLite database, the thin layer through which
// every part of the system talks to the index database. It adds no caching,
// pooling or threading: every operation runs synchronously on the caller's
// thread.
//
// Invariants:
//   1. The connection is open from the end of the constructor until the object
//      goes away; the destructor closes it with sqlite3_close_v2, which lets
//      SQLite finish the close once the last statement is finalized. A
//      constructor that throws has closed its connection.
//   2. Settings made at opening hold for the life of the connection: a 5000 ms
//      busy timeout (set first, so that the settings below wait for a lock like
//      any statement; the switch to the log, which SQLite sometimes fails at
//      once instead, is tried again within that time), write-ahead log,
//      synchronous NORMAL, foreign keys on, temporary storage in memory and a
//      64 MiB page cache; the word table's tokenizer (FullTextTokenizer) and
//      the full-text ranking function pieces_bm25 (FullTextRanking) are
//      registered.
//   3. Every statement an operation of this class prepares is finalized before
//      the operation returns or throws.
//   4. The first connection of the process turns SQLite's memory statistics
//      off (SQLITE_CONFIG_MEMSTATUS), unless SQLite was already initialised
//      by then: sqlite3_memory_used() stays 0.
//   5. A database whose disk is full is still read, whatever its write-ahead
//      log holds: when opening fails for that reason
//      (SQLiteError::Cause::DiskFull), the connection is opened read-only,
//      with the log's shared-memory index opened read-only. SQLite then
//      reads the log through an index of its own in memory, which needs no
//      byte of disk, until a writer makes the shared one again; it takes a
//      reader's locks all the while, so that it never reads a file changed
//      under it. Every write on it fails with Cause::DiskFull. Its readers
//      open anew after an index change (as the search service does), which
//      gives an ordinary connection once there is room.
//
// Thread safety: the connection is opened with SQLITE_OPEN_NOMUTEX, so SQLite
// does not serialize calls on it: a SQLiteDB and its statements are used by
// one thread at a time. Several connections, in this process or others, meet
// only in SQLite (write-ahead log, busy timeout, immediate transactions).
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "QuarnKit/Index/SQLiteDB/SQLValue.hpp"
#include "QuarnKit/Index/SQLiteDB/SQLiteError.hpp"
#include "QuarnKit/Index/SQLiteDB/Statement.hpp"

struct sqlite3;

namespace quarn {

class SQLiteDB {
public:
    // The wait for another connection's lock, set at opening (invariant 2).
    static constexpr int kBusyTimeoutMS = 5000;

    // Opens or creates the database file at `path` (bytes, taken as they are)
    // and applies the connection settings of invariant 2, or opens it for a
    // full disk (invariant 5). Creates no folders.
    // Throws: SQLiteError (Open) when SQLite cannot open the file, with its
    // message or "unknown"; SQLiteError (Step) when a setting fails.
    explicit SQLiteDB(const std::string& path);
    ~SQLiteDB();
    SQLiteDB(const SQLiteDB&) = delete;
    SQLiteDB& operator=(const SQLiteDB&) = delete;

    // Runs an SQL text of one or more statements that return no rows. A script
    // stops at its first failing statement; those before it remain done.
    // Throws: SQLiteError (Step) with SQLite's message and `sql`.
    void exec(const std::string& sql);

    // Compiles the first statement of `sql`.
    // Throws: SQLiteError (Prepare) when compiling fails or `sql` holds no
    // statement (empty, or comments only).
    [[nodiscard]] Statement prepare(const std::string& sql) const;

    // Prepares, binds `values`, steps to completion and finalizes; returns the
    // connection's last insert rowid (meaningful after an INSERT only).
    // Throws: SQLiteError.
    std::int64_t run(const std::string& sql, std::span<const SQLValue> values = {});
    std::int64_t run(const std::string& sql, std::initializer_list<SQLValue> values);

    // Prepares, binds `values` and returns `row(statement)` for each result row,
    // in row order. `row` reads columns of the statement positioned on a row.
    // Throws: SQLiteError; a failing step discards the rows already mapped.
    template <class Row>
    auto query(const std::string& sql, std::span<const SQLValue> values, Row&& row) const
        -> std::vector<std::invoke_result_t<Row&, const Statement&>>;
    template <class Row>
    auto query(const std::string& sql, std::initializer_list<SQLValue> values, Row&& row) const {
        return query(sql, std::span<const SQLValue>(values.begin(), values.size()),
                     std::forward<Row>(row));
    }

    // Runs `body` between "BEGIN IMMEDIATE;" and "COMMIT;" and returns its
    // result. When the body or the COMMIT fails, runs "ROLLBACK;" (dropping its
    // own error) and rethrows the first error, so nothing of a failed body
    // remains. A connection whose database file is no longer the one at its
    // path (failIfMoved) writes nothing: that is checked once the write lock
    // is held and again before the COMMIT. Requires: no transaction is open
    // on this connection.
    // Throws: the body's exception, or SQLiteError (Step) from BEGIN or COMMIT,
    // or of Cause::Moved.
    template <class Body>
    auto transaction(Body&& body) -> std::invoke_result_t<Body&>;

    // The most of the database file one connection reads through a mapping.
    static constexpr std::int64_t kMappedBytes = std::int64_t{32} << 20;

    // Lets the connection read the first kMappedBytes of the database file
    // through a memory mapping instead of copying each page it reads into its
    // page cache: a connection that only reads then keeps those pages in the
    // system's page cache, not in its own memory, and reads cold pages
    // without a system call each; the pages after them go through its page
    // cache, so that the resident set stays bounded. Mapped reads
    // stop the process with SIGBUS where the file is cut short under them,
    // which SQLite itself never does to a reader.
    // Throws: SQLiteError (Step) when the setting fails.
    void readThroughMapping();

    // sqlite3_last_insert_rowid of the connection.
    std::int64_t lastInsertRowID() const;

    // True iff no transaction is open on the connection (sqlite3_get_autocommit).
    bool inAutocommit() const;

    // Throws SQLiteError (Step) of Cause::Moved when the file at the
    // database's path is not the file this connection opened: it was renamed
    // aside, deleted or replaced (SQLITE_FCNTL_HAS_MOVED, which compares the
    // inode at the path with the open one); `sql` names the statement
    // refused. A database in memory never moves.
    void failIfMoved(const std::string& sql) const;

    sqlite3* handle() const noexcept { return handle_.get(); }

private:
    struct Close {
        void operator()(sqlite3* handle) const noexcept;
    };

    enum class Mode {
        Logged,    // read and written through the write-ahead log
        ReadOnly,  // read through the log on a full disk (invariant 5)
    };

    // Opens `name` with `flags` into handle_ and applies the settings.
    void connect(const std::string& name, int flags, Mode mode);
    // Opens `path` as invariant 5 says after `full`, which it throws when
    // that connection cannot read either.
    void connectOnAFullDisk(const std::string& path, const SQLiteError& full);
    void rollbackQuietly() noexcept;

    std::unique_ptr<sqlite3, Close> handle_;
};

template <class Row>
auto SQLiteDB::query(const std::string& sql, std::span<const SQLValue> values, Row&& row) const
    -> std::vector<std::invoke_result_t<Row&, const Statement&>> {
    Statement statement = prepare(sql);
    statement.bind(values);
    std::vector<std::invoke_result_t<Row&, const Statement&>> rows;
    while (statement.step()) rows.push_back(row(std::as_const(statement)));
    return rows;
}

template <class Body>
auto SQLiteDB::transaction(Body&& body) -> std::invoke_result_t<Body&> {
    exec("BEGIN IMMEDIATE;");
    try {
        failIfMoved("BEGIN IMMEDIATE;");
        if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
            body();
            failIfMoved("COMMIT;");
            exec("COMMIT;");
        } else {
            auto result = body();
            failIfMoved("COMMIT;");
            exec("COMMIT;");
            return result;
        }
    } catch (...) {
        rollbackQuietly();
        throw;
    }
}

}  // namespace quarn
