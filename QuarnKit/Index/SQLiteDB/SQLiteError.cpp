#include "QuarnKit/Index/SQLiteDB/SQLiteError.hpp"

#include <utility>

namespace quarn {
namespace {

std::string describe(SQLiteError::Kind kind, const std::string& message, const std::string& sql) {
    switch (kind) {
    case SQLiteError::Kind::Open: return "sqlite open: " + message;
    case SQLiteError::Kind::Prepare: return "sqlite prepare: " + message + "\n  sql: " + sql;
    case SQLiteError::Kind::Step: break;
    }
    return "sqlite step: " + message + "\n  sql: " + sql;
}

}  // namespace

SQLiteError::SQLiteError(Kind kind, std::string message, std::string sql)
    : std::runtime_error(describe(kind, message, sql)),
      kind_(kind),
      message_(std::move(message)),
      sql_(std::move(sql)) {}

SQLiteError SQLiteError::open(std::string message) {
    return SQLiteError(Kind::Open, std::move(message), {});
}

SQLiteError SQLiteError::prepare(std::string message, std::string sql) {
    return SQLiteError(Kind::Prepare, std::move(message), std::move(sql));
}

SQLiteError SQLiteError::step(std::string message, std::string sql) {
    return SQLiteError(Kind::Step, std::move(message), std::move(sql));
}

}  // namespace quarn
