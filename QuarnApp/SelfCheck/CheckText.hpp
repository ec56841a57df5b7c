// CheckText: how the self-check writes values into its labels and details.
//
// Thread safety: pure functions.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn::SelfCheck {

// `text` in double quotation marks: "\"max ba\"".
[[nodiscard]] QString quoted(const QString& text);
// Each text quoted, in square brackets, separated by ", ": ["a", "b"].
[[nodiscard]] QString quotedList(const QStringList& texts);
// The numbers in square brackets, separated by ", ": [25, 25].
[[nodiscard]] QString numberList(const std::vector<int>& numbers);
// The number in decimal, or "nil" when there is none.
[[nodiscard]] QString orNil(const std::optional<std::int64_t>& number);
// Core text (UTF-8) as Qt text; bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] QString fromCore(const std::string& text);

}  // namespace quarn::SelfCheck
