/*
 * Stores an optional's content as its own alternative, or monostate when empty, which kind()
 * reports as Null.
 */
#include "QuarnKit/Index/SQLiteDB/SQLValue.hpp"

namespace quarn {

SQLValue::SQLValue(const std::optional<double>& value) {
    if (value) value_ = *value;
    else value_ = std::monostate{};
}

SQLValue::SQLValue(const std::optional<std::string>& value) {
    if (value) value_ = *value;
    else value_ = std::monostate{};
}

}  // namespace quarn
