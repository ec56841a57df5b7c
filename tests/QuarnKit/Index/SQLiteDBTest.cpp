/*
 * Checks the SQLite wrapper that the index is built on: opening and its connection settings,
 * statements and bound values, error reporting, transactions and the write-ahead log. Failures are
 * provoked on purpose and caught with thrownBy(), so kind, message, SQL text and cause can be
 * compared. Several tests end by asking SQLite for unfinalized statements, because a statement
 * left over after an exception would stay open on the connection. The tests about locks and the
 * log use two or more connections to the same file, since their subject is what one connection
 * sees or waits for while another works.
 */
#include "QuarnKit/Index/SQLiteDB/SQLiteDB.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <thread>

#include "IndexFixtures.hpp"
#include "support/TempDir.hpp"

namespace quarn {
namespace {

using test::count;

// Deliberately not an SQLiteError, which lets the transaction test show that an exception from the
// body comes out with its type unchanged.
struct BodyFailed : std::runtime_error {
    BodyFailed() : std::runtime_error("body failed") {}
};

class SQLiteDBTest : public ::testing::Test {
protected:
    std::string dbPath() const { return (dir.path() / "t.sqlite").string(); }

    // True iff the connection has no statement left unfinalized.
    static bool noOpenStatements(const SQLiteDB& db) { return sqlite3_next_stmt(db.handle(), nullptr) == nullptr; }

    test::TempDir dir;
};

// Runs f and returns a copy of the SQLiteError it throws. If nothing is thrown, the failure is
// recorded and a placeholder error returned, so the caller's comparisons still have an object to
// read. Exceptions of other types pass through.
template <class F>
SQLiteError thrownBy(F&& f) {
    try {
        f();
    } catch (const SQLiteError& error) {
        return error;
    }
    ADD_FAILURE() << "no SQLiteError thrown";
    return SQLiteError::open("none");
}

TEST_F(SQLiteDBTest, ErrorTextForms) {
    // An open error has no statement to show, so it lacks the "sql:" line that the other two kinds
    // carry.
    EXPECT_STREQ(SQLiteError::open("unable to open database file").what(),
                 "sqlite open: unable to open database file");
    EXPECT_STREQ(SQLiteError::prepare("M", "S").what(), "sqlite prepare: M\n  sql: S");
    SQLiteError step = SQLiteError::step("M", "S");
    EXPECT_STREQ(step.what(), "sqlite step: M\n  sql: S");
    EXPECT_EQ(step.kind(), SQLiteError::Kind::Step);
    EXPECT_EQ(step.message(), "M");
    EXPECT_EQ(step.sql(), "S");
}

TEST_F(SQLiteDBTest, OpeningInAMissingFolderFailsAndCreatesNothing) {
    auto path = dir.path() / "missing" / "t.sqlite";
    SQLiteError error = thrownBy([&] { SQLiteDB db(path.string()); });
    EXPECT_EQ(error.kind(), SQLiteError::Kind::Open);
    EXPECT_STREQ(error.what(), "sqlite open: unable to open database file");
    EXPECT_EQ(error.cause(), SQLiteError::Cause::IO);
    // The folder must still be absent: creating it is the task of IndexStore, not of this class.
    EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

TEST_F(SQLiteDBTest, OpeningANonDatabaseFailsAtTheFirstPragma) {
    std::string path = dir.write("junk.sqlite", std::string(4096, 'x')).string();
    SQLiteError error = thrownBy([&] { SQLiteDB db(path); });
    EXPECT_EQ(error.kind(), SQLiteError::Kind::Step);
    EXPECT_EQ(error.sql(), "PRAGMA journal_mode = WAL;");
    EXPECT_EQ(error.message(), "file is not a database");
    EXPECT_EQ(error.cause(), SQLiteError::Cause::Corrupt);
}

TEST_F(SQLiteDBTest, OpeningCreatesTheFileWithTheConnectionSettings) {
    {
        SQLiteDB first(dbPath());
        EXPECT_TRUE(std::filesystem::exists(dbPath()));
    }
    // Reads the settings from a second connection. The WAL mode is stored in the database file,
    // but the others belong to a connection and have to be set at each opening.
    SQLiteDB second(dbPath());
    auto pragma = [&](const char* sql) {
        return second.query(sql, {}, [](const Statement& r) { return r.text(0); }).at(0);
    };
    EXPECT_EQ(pragma("PRAGMA journal_mode;"), "wal");
    EXPECT_EQ(pragma("PRAGMA synchronous;"), "1");  // NORMAL
    EXPECT_EQ(pragma("PRAGMA foreign_keys;"), "1");
    EXPECT_EQ(pragma("PRAGMA temp_store;"), "2");  // MEMORY
    // A negative cache size is in KiB, not pages: 65536 KiB are 64 MiB.
    EXPECT_EQ(pragma("PRAGMA cache_size;"), "-65536");
    EXPECT_EQ(pragma("PRAGMA busy_timeout;"), "5000");
}

// Memory statistics would serialise connections that read in parallel on one
// global mutex; with them off SQLite counts nothing, however much it holds.
TEST_F(SQLiteDBTest, TheProcessKeepsNoMemoryStatistics) {
    SQLiteDB db(dbPath());
    // Makes SQLite hold a value of 100000 bytes, so a running count could not stay at zero.
    db.exec("CREATE TABLE t(x); INSERT INTO t VALUES (zeroblob(100000));");
    EXPECT_EQ(count(db, "SELECT length(x) FROM t;"), 100000);
    EXPECT_EQ(sqlite3_memory_used(), 0);
}

// Regression: with the busy timeout set after the opening pragmas, connections
// opening the same closed database at once failed with "database is locked" at
// "PRAGMA journal_mode = WAL;" while one of them recovered the write-ahead log.
TEST_F(SQLiteDBTest, ConnectionsOpeningTheSameDatabaseAtOnceAllSucceed) {
    // The clash depends on timing, so one round could pass by luck.
    constexpr int kRounds = 8;
    constexpr int kOpeners = 4;
    { SQLiteDB create(dbPath()); }
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        for (const std::string& error : test::openAtOnce<SQLiteDB>(dbPath(), kOpeners)) EXPECT_EQ(error, "");
    }
}

// Regression: connections creating the same new database at once failed now
// and then with "database is locked" at "PRAGMA journal_mode = WAL;": until one
// of them has switched the file to the write-ahead log, SQLite answers a
// connection that would wait on another's lock at once, busy timeout or not.
TEST_F(SQLiteDBTest, ConnectionsCreatingTheSameDatabaseAtOnceAllSucceed) {
    constexpr int kRounds = 64;
    constexpr int kOpeners = 4;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // A new file name for each round, because the clash is possible only until the file has
        // been switched to the write-ahead log.
        const std::string path = (dir.path() / ("new" + std::to_string(round) + ".sqlite")).string();
        for (const std::string& error : test::openAtOnce<SQLiteDB>(path, kOpeners)) EXPECT_EQ(error, "");
    }
}

TEST_F(SQLiteDBTest, PrepareRefusesTextsWithoutAStatement) {
    SQLiteDB db(dbPath());
    // For texts like these SQLite reports success but hands back no statement, so the wrapper has
    // to turn that case into an error itself.
    for (const char* sql : {"", "-- only a comment", "/* block */ -- and line"}) {
        SCOPED_TRACE(sql);
        SQLiteError error = thrownBy([&] { (void)db.prepare(sql); });
        EXPECT_EQ(error.kind(), SQLiteError::Kind::Prepare);
        EXPECT_EQ(error.sql(), sql);
        // Builds the expected text from error.message(), which checks the form without fixing the
        // wording.
        EXPECT_EQ(std::string(error.what()), "sqlite prepare: " + error.message() + "\n  sql: " + sql);
    }
    SQLiteError bad = thrownBy([&] { (void)db.prepare("SELEC 1;"); });
    EXPECT_EQ(bad.kind(), SQLiteError::Kind::Prepare);
    EXPECT_EQ(bad.message(), "near \"SELEC\": syntax error");
    EXPECT_TRUE(noOpenStatements(db));
}

TEST_F(SQLiteDBTest, PrepareCompilesOnlyTheFirstStatementExecRunsAll) {
    SQLiteDB db(dbPath());
    db.exec("CREATE TABLE t (x INTEGER);");
    const std::string two = "INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);";
    // Only the first INSERT is compiled and the rest of the text is ignored, so one row exists
    // afterwards. exec() then runs both, which makes three.
    Statement statement = db.prepare(two);
    statement.run();
    statement.finalize();
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM t;"), 1);
    db.exec(two);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM t;"), 3);
}

TEST_F(SQLiteDBTest, ExecStopsAtTheFirstFailingStatement) {
    SQLiteDB db(dbPath());
    // The third statement violates the NOT NULL constraint. exec() opens no transaction of its
    // own, so the table and the row 1 stay, and the fourth statement never runs.
    const std::string script =
        "CREATE TABLE t (x INTEGER NOT NULL); INSERT INTO t VALUES (1); INSERT INTO t VALUES (NULL); "
        "INSERT INTO t VALUES (3);";
    SQLiteError error = thrownBy([&] { db.exec(script); });
    EXPECT_EQ(error.kind(), SQLiteError::Kind::Step);
    EXPECT_EQ(error.message(), "NOT NULL constraint failed: t.x");
    // The error names the whole script, not just the statement that failed.
    EXPECT_EQ(error.sql(), script);
    EXPECT_EQ(std::string(error.what()), "sqlite step: NOT NULL constraint failed: t.x\n  sql: " + script);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM t;"), 1);
}

TEST_F(SQLiteDBTest, ValuesRoundTripByKind) {
    SQLiteDB db(dbPath());
    // The column has no declared type, so SQLite converts nothing and typeof() shows the kind that
    // was bound.
    db.exec("CREATE TABLE v (x);");
    struct Row {
        const char* name;
        SQLValue value;
        const char* type;
    } rows[] = {
        {"integer", SQLValue(std::int64_t{-9'000'000'000'000'000'000}), "integer"},
        {"real", SQLValue(2.5), "real"},
        {"text", SQLValue("h\xC3\xA9llo"), "text"},
        {"invalid UTF-8 text", SQLValue("bad\xFF\xFE"), "text"},
        {"blob", SQLValue(Blob{0, 1, 0xFF}), "blob"},
        {"empty blob", SQLValue(Blob{}), "blob"},
        {"null", SQLValue(), "null"},
        {"absent optional", SQLValue(std::optional<std::string>()), "null"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        db.exec("DELETE FROM v;");
        db.run("INSERT INTO v VALUES (?);", {row.value});
        Statement statement = db.prepare("SELECT x, typeof(x) FROM v;");
        ASSERT_TRUE(statement.step());
        EXPECT_EQ(statement.text(1), row.type);
        switch (row.value.kind()) {
        case SQLValue::Kind::Integer: EXPECT_EQ(statement.integer(0), row.value.integer()); break;
        case SQLValue::Kind::Real: EXPECT_EQ(statement.real(0), row.value.real()); break;
        case SQLValue::Kind::Text: EXPECT_EQ(statement.textOrNil(0), row.value.text()); break;
        case SQLValue::Kind::Blob: EXPECT_EQ(statement.blob(0), row.value.blob()); break;
        case SQLValue::Kind::Null:
            // The readers turn NULL into an empty or zero value instead of failing; textOrNil() is
            // the one that tells NULL from an empty text.
            EXPECT_EQ(statement.text(0), "");
            EXPECT_EQ(statement.textOrNil(0), std::nullopt);
            EXPECT_EQ(statement.integer(0), 0);
            EXPECT_EQ(statement.real(0), 0.0);
            EXPECT_TRUE(statement.blob(0).empty());
            break;
        }
        EXPECT_FALSE(statement.step());
    }
}

TEST_F(SQLiteDBTest, TextIsCutAtItsFirstNul) {
    SQLiteDB db(dbPath());
    db.exec("CREATE TABLE v (x);");
    // The explicit length 5 puts the NUL inside the string; without it the literal would already
    // end at "ab" and the test would prove nothing.
    db.run("INSERT INTO v VALUES (?);", {std::string("ab\0cd", 5)});
    EXPECT_EQ(db.query("SELECT x FROM v;", {}, [](const Statement& r) { return r.text(0); }),
              std::vector<std::string>{"ab"});
}

TEST_F(SQLiteDBTest, QueryAndRun) {
    SQLiteDB db(dbPath());
    db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, x TEXT);");
    EXPECT_TRUE(db.query("SELECT x FROM t;", {}, [](const Statement& r) { return r.text(0); }).empty());
    EXPECT_EQ(db.run("INSERT INTO t (x) VALUES (?);", {"a"}), 1);
    // run() returns the rowid of the last insert on the connection, which is why the SELECT after
    // it still gives 2.
    EXPECT_EQ(db.run("INSERT INTO t (x) VALUES (?);", {"b"}), 2);
    EXPECT_EQ(db.run("SELECT x FROM t;"), 2);  // steps through the rows, returns the last rowid
    EXPECT_EQ(db.lastInsertRowID(), 2);
    auto rows = db.query("SELECT id, x FROM t WHERE id >= ? ORDER BY id;", {1},
                         [](const Statement& r) { return std::pair(r.integer(0), r.text(1)); });
    EXPECT_EQ(rows, (std::vector<std::pair<std::int64_t, std::string>>{{1, "a"}, {2, "b"}}));
    EXPECT_TRUE(noOpenStatements(db));
}

TEST_F(SQLiteDBTest, AFailingStepIsReportedAndFinalizesItsStatement) {
    SQLiteDB db(dbPath());
    // The second value is the smallest 64-bit integer, and its absolute value does not fit in 64
    // bits. The query therefore compiles and fails only when it is stepped.
    db.exec("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1), (-9223372036854775808);");
    const std::string sql = "SELECT abs(x) FROM t ORDER BY x DESC;";
    SQLiteError inQuery = thrownBy([&] { db.query(sql, {}, [](const Statement& r) { return r.integer(0); }); });
    EXPECT_EQ(inQuery.kind(), SQLiteError::Kind::Step);
    EXPECT_EQ(inQuery.message(), "integer overflow");
    EXPECT_EQ(inQuery.sql(), sql);
    EXPECT_EQ(inQuery.cause(), SQLiteError::Cause::Other);
    SQLiteError inRun = thrownBy([&] { db.run(sql); });
    EXPECT_EQ(inRun.message(), "integer overflow");
    // Both calls left by an exception, so their statements must have been finalized while it was
    // passing through.
    EXPECT_TRUE(noOpenStatements(db));
}

TEST_F(SQLiteDBTest, StatementResetAllowsARerun) {
    SQLiteDB db(dbPath());
    db.exec("CREATE TABLE t (x INTEGER);");
    Statement insert = db.prepare("INSERT INTO t VALUES (?);");
    for (int x : {1, 2, 3}) {
        insert.bind({x});
        insert.run();
        // A statement that has run must be reset before it can be bound again.
        insert.reset();
    }
    // Runs without a new bind(). Since reset() also cleared the last value, this adds a fourth row
    // holding NULL, not a second 3.
    insert.run();  // bindings cleared: NULL
    insert.finalize();
    insert.finalize();  // a second finalize does nothing
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM t;"), 4);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM t WHERE x IS NULL;"), 1);
}

TEST_F(SQLiteDBTest, TransactionCommitsOrLeavesNothing) {
    SQLiteDB db(dbPath());
    db.exec("CREATE TABLE t (x INTEGER NOT NULL);");
    // The body's return value is handed on after the commit.
    int result = db.transaction([&] {
        db.run("INSERT INTO t VALUES (1);");
        return 7;
    });
    EXPECT_EQ(result, 7);
    EXPECT_THROW(db.transaction([&] {
        db.run("INSERT INTO t VALUES (2);");
        throw BodyFailed();
    }),
                 BodyFailed);
    // A statement that fails inside the body undoes the insert of 3 before it as well, so the
    // table still holds only the 1 from the first transaction.
    SQLiteError error = thrownBy([&] {
        db.transaction([&] {
            db.run("INSERT INTO t VALUES (3);");
            db.run("INSERT INTO t VALUES (NULL);");
        });
    });
    EXPECT_EQ(error.message(), "NOT NULL constraint failed: t.x");
    EXPECT_EQ(db.query("SELECT x FROM t;", {}, [](const Statement& r) { return r.integer(0); }),
              std::vector<std::int64_t>{1});
    // Back in autocommit means that neither failure left a transaction open, which would make the
    // next BEGIN fail.
    EXPECT_TRUE(db.inAutocommit());
    EXPECT_TRUE(noOpenStatements(db));
}

// Waits out the 5000 ms busy timeout once.
TEST_F(SQLiteDBTest, BeginFailsWhenAnotherConnectionHoldsTheWriteLock) {
    SQLiteDB holder(dbPath());
    holder.exec("CREATE TABLE t (x INTEGER);");
    holder.exec("BEGIN IMMEDIATE;");
    // Opens while the lock is held, which works because the file is already in WAL mode and the
    // opening itself writes nothing.
    SQLiteDB other(dbPath());
    bool ran = false;
    // transaction() starts with BEGIN IMMEDIATE, so a lock it cannot get is reported before the
    // body runs, not halfway through it.
    SQLiteError error = thrownBy([&] { other.transaction([&] { ran = true; }); });
    EXPECT_FALSE(ran);
    EXPECT_EQ(error.kind(), SQLiteError::Kind::Step);
    EXPECT_EQ(error.message(), "database is locked");
    EXPECT_EQ(error.cause(), SQLiteError::Cause::Busy);
    EXPECT_EQ(error.sql(), "BEGIN IMMEDIATE;");
    holder.exec("ROLLBACK;");
}

// A long run of writes leaves no long log behind: once a checkpoint has
// copied the log, the next commit starts it again and cuts the file back to
// 4 MiB, and truncateLog() empties it, unless a reader still holds an older
// view, whose commits then all stay.
TEST_F(SQLiteDBTest, TheWriteAheadLogIsCutBackOnceCopied) {
    // Asks for the size anew at each call, as the log grows and shrinks during the test.
    const auto logBytes = [&] { return std::filesystem::file_size(dbPath() + "-wal"); };
    SQLiteDB writer(dbPath());
    writer.exec("CREATE TABLE t (x BLOB);");
    // 16 MB in one commit; the checkpoint that follows it copies all of it.
    writer.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 160) "
                "INSERT INTO t SELECT randomblob(100000) FROM n;");
    // 160 rows of 100000 random bytes are 16,000,000 bytes of content, and the pages in the log
    // add to that.
    ASSERT_GT(logBytes(), 16'000'000u);
    // Even a tiny commit is enough: it starts the copied log from the beginning, and that is when
    // the file is cut to at most 4 << 20 = 4,194,304 bytes.
    writer.exec("INSERT INTO t VALUES (1);");
    EXPECT_LE(logBytes(), std::uintmax_t{4} << 20);

    struct Row {
        const char* what;
        bool readerHolds;
    };
    for (const Row row : {Row{"a reader holds an older view", true}, Row{"no reader", false}}) {
        SCOPED_TRACE(row.what);
        SQLiteDB reader(dbPath());
        const std::int64_t before = count(reader, "SELECT count(*) FROM t;");
        if (row.readerHolds) {
            reader.exec("BEGIN;");
            // A plain BEGIN takes no view of the data yet; this first read does. Without it the
            // reader would hold nothing back and truncateLog() would succeed.
            EXPECT_EQ(count(reader, "SELECT count(*) FROM t;"), before);
        }
        writer.exec("INSERT INTO t VALUES (randomblob(100000));");
        // The result tells whether the log was emptied, so it has to agree with the file size
        // checked next.
        EXPECT_EQ(writer.truncateLog(), !row.readerHolds);
        EXPECT_EQ(logBytes() == 0, !row.readerHolds);
        if (row.readerHolds) {
            // The reader's view is unchanged although the writer has committed another row in the
            // meantime.
            EXPECT_EQ(count(reader, "SELECT count(*) FROM t;"), before);
            reader.exec("COMMIT;");
        }
        // With its transaction ended, the reader sees the new row too, so a log that was not
        // emptied has lost nothing.
        EXPECT_EQ(count(reader, "SELECT count(*) FROM t;"), before + 1);
    }
}

}  // namespace
}  // namespace quarn
