// TextBudget: the text one file contributes, collected up to a byte bound so
// that no reader holds more than that, however much its file would yield.
// A piece that does not fit whole is cut on a UTF-8 character boundary, and
// nothing is added after it.
//
// Thread safety: none; one reader owns a budget.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace quarn {

class TextBudget {
public:
    static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

    explicit TextBudget(std::size_t limit) : limit_(limit) {}

    // Appends `piece`, or the part of it that fits. Returns false iff the
    // budget is full afterwards (nothing more will be added).
    bool append(std::string_view piece);

    // True iff the bound was reached: the text holds `limit` bytes or a piece
    // was cut.
    bool full() const { return full_ || text_.size() >= limit_; }

    // Bytes that may still be added.
    std::size_t room() const { return full() ? 0 : limit_ - text_.size(); }

    const std::string& text() const { return text_; }
    std::string take() && { return std::move(text_); }

private:
    std::size_t limit_;
    std::string text_;
    bool full_ = false;
};

// The length of the longest prefix of `text` that has at most `limit` bytes
// and does not end inside a UTF-8 sequence split by the cut (a lead byte among
// its last three bytes whose sequence would run past the cut).
[[nodiscard]] std::size_t utf8PrefixLength(std::string_view text, std::size_t limit);

}  // namespace quarn
