// StringLists: lists of UTF-8 texts of the core as Qt lists.
//
// Thread safety: pure functions.
#pragma once

#include <QStringList>
#include <string>
#include <vector>

namespace quarn {

[[nodiscard]] inline QStringList toQStringList(const std::vector<std::string>& texts) {
    QStringList list;
    list.reserve(static_cast<qsizetype>(texts.size()));
    for (const auto& text : texts) list << QString::fromStdString(text);
    return list;
}

}  // namespace quarn
