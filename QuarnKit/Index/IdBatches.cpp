/*
 * Builds the comma-separated inside of an SQL IN (...) list; zero ids give empty text.
 */
#include "QuarnKit/Index/IdBatches.hpp"

namespace quarn::IdBatches {

std::string placeholders(std::size_t count) {
    std::string text;
    // Three marks and their commas take 5 characters of the 6 reserved, so appending never
    // reallocates.
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        if (i) text += ',';
        text += '?';
    }
    return text;
}

std::string decimalList(std::span<const std::int64_t> ids) {
    std::string text;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) text += ',';
        // Only digits and a minus sign can come out, so no quoting is needed.
        text += std::to_string(ids[i]);
    }
    return text;
}

}  // namespace quarn::IdBatches
