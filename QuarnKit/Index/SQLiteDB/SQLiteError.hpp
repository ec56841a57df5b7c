// SQLiteError: the one error type of the SQLite layer and of the index store.
//
// what() is the error's text form, exactly:
//   Open:    "sqlite open: <message>"
//   Prepare: "sqlite prepare: <message>\n  sql: <sql>"
//   Step:    "sqlite step: <message>\n  sql: <sql>"
// where <message> is SQLite's English error text and <sql> the SQL text
// concerned. Wherever the system shows or logs a store error it uses this form.
#pragma once

#include <stdexcept>
#include <string>

namespace quarn {

class SQLiteError : public std::runtime_error {
public:
    enum class Kind {
        Open,     // opening the database failed
        Prepare,  // compiling an SQL text failed
        Step,     // executing failed (a statement step, or a text run through exec)
    };

    static SQLiteError open(std::string message);
    static SQLiteError prepare(std::string message, std::string sql);
    static SQLiteError step(std::string message, std::string sql);

    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    // The SQL text; empty for Open.
    const std::string& sql() const noexcept { return sql_; }

private:
    SQLiteError(Kind kind, std::string message, std::string sql);

    Kind kind_;
    std::string message_;
    std::string sql_;
};

}  // namespace quarn
