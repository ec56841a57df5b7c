/*
 * Collects text up to a byte limit, cutting the piece that overflows between UTF-8 characters and
 * refusing every later one.
 */
#include "QuarnKit/Extract/TextBudget.hpp"

namespace quarn {

bool TextBudget::append(std::string_view piece) {
    if (full()) return false;
    const std::size_t room = limit_ - text_.size();
    if (piece.size() > room) {
        text_.append(piece.substr(0, utf8PrefixLength(piece, room)));
        // The cut may leave text_ a few bytes under limit_, where the size alone would still let a
        // later piece in.
        full_ = true;
        return false;
    }
    text_.append(piece);
    return !full();
}

std::size_t utf8PrefixLength(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    const std::string_view prefix = text.substr(0, limit);
    const std::size_t n = prefix.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto byte = static_cast<unsigned char>(prefix[n - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        // A 3-byte lead found at back 1 has only one of its bytes before the cut, so the prefix
        // ends before it.
        return length > back ? n - back : n;
    }
    return n;
}

}  // namespace quarn
