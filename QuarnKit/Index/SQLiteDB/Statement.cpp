/*
 * Wraps one prepared statement as an object that can be moved but not copied. Values go in through
 * bind, step or run drives the statement, and the column readers look at the row on which step
 * last returned true. Failures of stepping leave through throwStepError, which takes text and
 * cause from the connection, since SQLite keeps them there.
 */
#include "QuarnKit/Index/SQLiteDB/Statement.hpp"

#include <sqlite3.h>

#include <utility>

#include "QuarnKit/Index/SQLiteDB/SQLiteDB.hpp"
#include "QuarnKit/Index/SQLiteDB/SQLiteError.hpp"

namespace quarn {

Statement::Statement(sqlite3_stmt* stmt, const SQLiteDB& db, std::string sql)
    : stmt_(stmt), db_(&db), sql_(std::move(sql)) {}

// The source is left with a null statement, so its destructor finalizes nothing and the handle
// keeps a single owner.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_), sql_(std::move(other.sql_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    // Without this test a self-move would finalize the very statement it is meant to keep.
    if (this != &other) {
        finalize();
        stmt_ = std::exchange(other.stmt_, nullptr);
        db_ = other.db_;
        sql_ = std::move(other.sql_);
    }
    return *this;
}

Statement::~Statement() { finalize(); }

void Statement::bind(std::span<const SQLValue> values) {
    int index = 1;
    for (const SQLValue& value : values) {
        switch (value.kind()) {
        case SQLValue::Kind::Integer: sqlite3_bind_int64(stmt_, index, value.integer()); break;
        case SQLValue::Kind::Real: sqlite3_bind_double(stmt_, index, value.real()); break;
        case SQLValue::Kind::Text:
            // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the values may be
            // gone before the first step.
            sqlite3_bind_text(stmt_, index, value.text().c_str(), -1, SQLITE_TRANSIENT);
            break;
        case SQLValue::Kind::Blob:
            // An empty vector's data() may be null, and SQLite binds a null pointer as NULL rather
            // than as an empty blob.
            if (value.blob().empty()) {
                sqlite3_bind_zeroblob(stmt_, index, 0);
            } else {
                sqlite3_bind_blob64(stmt_, index, value.blob().data(), value.blob().size(),
                                    SQLITE_TRANSIENT);
            }
            break;
        case SQLValue::Kind::Null: sqlite3_bind_null(stmt_, index); break;
        }
        ++index;
    }
}

void Statement::bind(std::initializer_list<SQLValue> values) {
    bind(std::span<const SQLValue>(values.begin(), values.size()));
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throwStepError();
}

void Statement::run() {
    int rc;
    do {
        rc = sqlite3_step(stmt_);
    } while (rc == SQLITE_ROW);
    if (rc != SQLITE_DONE) throwStepError();
}

// The reset comes first because SQLite refuses to bind a statement that is still being stepped.
// Its result is dropped: it only repeats the failure of the last step.
void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

void Statement::finalize() noexcept {
    if (stmt_) sqlite3_finalize(std::exchange(stmt_, nullptr));
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::text(int column) const { return std::string(textView(column)); }

std::string_view Statement::textView(int column) const {
    const unsigned char* bytes = sqlite3_column_text(stmt_, column);
    if (!bytes) return {};
    // The length is asked after the text, so it counts the UTF-8 bytes that sqlite3_column_text
    // may have converted to.
    return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::optional<std::string> Statement::textOrNil(int column) const {
    // The type is asked before the text is read, as a conversion would leave it undefined; it also
    // tells NULL from an empty text.
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return text(column);
}

Blob Statement::blob(int column) const {
    std::span<const std::uint8_t> bytes = blobBytes(column);
    return Blob(bytes.begin(), bytes.end());
}

std::span<const std::uint8_t> Statement::blobBytes(int column) const {
    const void* bytes = sqlite3_column_blob(stmt_, column);
    if (!bytes) return {};
    // Read the length after the pointer: sqlite3_column_blob may convert the value.
    int length = sqlite3_column_bytes(stmt_, column);
    return {static_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(length)};
}

void Statement::throwStepError() const {
    throw SQLiteError::step(sqlite3_errmsg(db_->handle()), sql_, SQLiteError::causeOf(db_->handle()));
}

}  // namespace quarn
