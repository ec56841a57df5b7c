/*
 * Converts between bytes and text by way of a 24-bit group: encode() packs three bytes into it and
 * cuts it into four 6-bit digits, and decode() goes the other way. The reverse table is derived
 * from the alphabet at compile time, so the two directions agree.
 */
#include "Platform/Defaults/Base64.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace quarn::Base64 {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> reverseAlphabet() {
    std::array<int, 256> table{};
    // -1 marks characters outside the alphabet, since 0 is the digit of 'A'.
    table.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = int(i);
    return table;
}
constexpr auto kReverse = reverseAlphabet();

}  // namespace

std::string encode(const DefaultsData& bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 3; ++j)
            group = (group << 8) | (j < count ? std::to_integer<std::uint32_t>(bytes[i + j]) : 0U);
        // count bytes fill count + 1 digits and '=' takes the rest: the single byte 0x4D gives
        // digits 19 and 16, "TQ==".
        for (std::size_t j = 0; j < 4; ++j)
            text.push_back(j <= count ? kAlphabet[(group >> (18 - 6 * j)) & 0x3F] : '=');
    }
    return text;
}

std::optional<DefaultsData> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    DefaultsData bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::size_t padding = 0;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            // Padding counts only in the last two places of the final group; elsewhere '=' fails
            // the table lookup. The shift keeps the earlier digits aligned.
            if (c == '=' && last && j >= 2) {
                ++padding;
                group <<= 6;
                continue;
            }
            const int digit = kReverse[static_cast<unsigned char>(c)];
            // A digit after padding, as in "TQ=A", is refused.
            if (digit < 0 || padding > 0) return std::nullopt;
            group = (group << 6) | std::uint32_t(digit);
        }
        // "TQ==" leaves 0x4D0000 with padding 2, so only 0x4D is stored.
        for (std::size_t j = 0; j < 3 - padding; ++j) bytes.push_back(std::byte((group >> (16 - 8 * j)) & 0xFF));
    }
    return bytes;
}

}  // namespace quarn::Base64
