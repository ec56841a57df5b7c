// SQLValue: one value bound to a statement parameter.
//
// The kinds follow SQLite's storage classes, in this order: Integer (signed
// 64-bit), Real (64-bit float), Text (UTF-8 bytes, passed through unchecked),
// Blob (bytes) and Null. The implicit constructors let a parameter list read
// as the values themselves:
//     db.run("INSERT INTO t VALUES (?,?,?);", {path, 42, SQLValue()});
// An absent optional binds as NULL.
//
// Thread safety: a plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarn {

using Blob = std::vector<std::uint8_t>;

class SQLValue {
public:
    enum class Kind { Integer, Real, Text, Blob, Null };

    SQLValue() : value_(std::monostate{}) {}  // Null
    SQLValue(std::int64_t value) : value_(value) {}
    SQLValue(int value) : value_(std::int64_t{value}) {}
    SQLValue(double value) : value_(value) {}
    SQLValue(std::string value) : value_(std::move(value)) {}
    SQLValue(std::string_view value) : value_(std::string(value)) {}
    SQLValue(const char* value) : value_(std::string(value)) {}
    SQLValue(quarn::Blob value) : value_(std::move(value)) {}
    SQLValue(const std::optional<double>& value);
    SQLValue(const std::optional<std::string>& value);

    Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }

    // Requires: kind() is the kind read.
    std::int64_t integer() const { return std::get<std::int64_t>(value_); }
    double real() const { return std::get<double>(value_); }
    const std::string& text() const { return std::get<std::string>(value_); }
    const quarn::Blob& blob() const { return std::get<quarn::Blob>(value_); }

private:
    // Alternatives in the order of Kind.
    std::variant<std::int64_t, double, std::string, quarn::Blob, std::monostate> value_;
};

}  // namespace quarn
