#include "Platform/Tokenizers/ByteLevelText.hpp"

#include <unicode/uchar.h>

#include <array>
#include <cstdint>

namespace quarn::ByteLevelText {
namespace {

struct Character {
    char32_t code = 0;  // meaningful only when valid
    std::size_t length = 1;
    bool valid = false;
};

// The character at `at`, or the maximal invalid subsequence there.
Character characterAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        // The length returned covers the bytes accepted so far: E2 82 41 fails at i = 2, so E2 82
        // is one invalid sequence and 41 is read afresh.
        if (at + i >= text.size() || byte(at + i) < low || byte(at + i) > high) return {0, i, false};
        code = (code << 6) | (byte(at + i) & 0x3F);
        // The narrowed limits hold for the second byte only; later ones may be anything from 0x80
        // to 0xBF.
        low = 0x80, high = 0xBF;
    }
    return {code, length, true};
}

enum class Class { Letter, Number, Space, Other };

// Invalid sequences and combining marks fall to Other, so either one ends a run of letters. Number
// takes in every Unicode N category, so ½ counts as well as 5.
Class classOf(const Character& c) {
    if (!c.valid) return Class::Other;
    const auto code = static_cast<UChar32>(c.code);
    if (U_GET_GC_MASK(code) & U_GC_L_MASK) return Class::Letter;
    if (U_GET_GC_MASK(code) & U_GC_N_MASK) return Class::Number;
    if (u_isUWhiteSpace(code)) return Class::Space;
    return Class::Other;
}

// The end of the run of characters of class `wanted` from `at`.
std::size_t runEnd(std::string_view text, std::size_t at, Class wanted) {
    while (at < text.size()) {
        const Character c = characterAt(text, at);
        if (classOf(c) != wanted) break;
        at += c.length;
    }
    return at;
}

std::size_t contractionLength(std::string_view rest) {
    if (rest.size() < 2 || rest[0] != '\'') return 0;
    for (std::string_view ending : {"s", "t", "re", "ve", "m", "ll", "d"})
        if (rest.substr(1, ending.size()) == ending) return 1 + ending.size();
    return 0;
}

// The length of the match at `at` (at least one character).
std::size_t matchAt(std::string_view text, std::size_t at) {
    // Tried first, so "it's" gives "it" and "'s"; in " 's" the match starts at the space instead
    // and gives " '" and then "s".
    if (const std::size_t n = contractionLength(text.substr(at))) return n;
    const Character first = characterAt(text, at);
    const Class firstClass = classOf(first);
    // " ?\p{L}+", " ?\p{N}+" and " ?[^\s\p{L}\p{N}]+": an optional plain space, then a run.
    std::size_t start = at;
    Class run = firstClass;
    // Only U+0020 can join the run after it; a tab or line break stays a piece of white space.
    if (text[at] == ' ' && at + 1 < text.size()) {
        const Class next = classOf(characterAt(text, at + 1));
        if (next != Class::Space) start = at + 1, run = next;
    }
    if (run != Class::Space) return runEnd(text, start, run) - at;
    // "\s+(?!\S)" keeps the last space for the word after it; "\s+" takes a lone one.
    const std::size_t end = runEnd(text, at, Class::Space);
    if (end == text.size()) return end - at;
    std::size_t last = at;
    // Steps by whole characters, since white space such as U+3000 takes several bytes. In "a  b"
    // the match at 1 gives end = 3 and last = 2, so one space is returned and the next match is "
    // b".
    for (std::size_t i = at; i < end; i += characterAt(text, i).length) last = i;
    return last > at ? last - at : end - at;
}

// Bytes outside the printable ranges take codes from 256 up in byte order: 0x00 becomes U+0100,
// and the space, with 32 such bytes before it, U+0120.
constexpr std::array<char32_t, 256> byteTable() {
    std::array<char32_t, 256> table{};
    char32_t next = 256;
    for (unsigned b = 0; b < 256; ++b) {
        const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
        table[b] = printable ? b : next++;
    }
    return table;
}

constexpr std::array<char32_t, 256> kByteToChar = byteTable();

void appendUtf8(char32_t code, std::string& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The byte `code` stands for, or -1 when it stands for none.
int byteOf(char32_t code) {
    // A code below 256 counts only if it maps to itself: a raw space is rejected, since byte 0x20
    // is written as U+0120.
    if (code < 256 && kByteToChar[code] == code) return static_cast<int>(code);
    if (code >= 256 && code < 256 + 68)  // the 68 non-printable bytes, in byte order
        for (unsigned b = 0; b < 256; ++b)
            if (kByteToChar[b] == code) return static_cast<int>(b);
    return -1;
}

}  // namespace

std::vector<std::string_view> splitPattern(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = matchAt(text, at);
        pieces.push_back(text.substr(at, length));
        at += length;
    }
    return pieces;
}

std::vector<std::string_view> splitDigits(std::string_view text, bool individually) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    bool inDigits = false;
    for (std::size_t at = 0; at < text.size();) {
        const Character c = characterAt(text, at);
        const bool digit = classOf(c) == Class::Number;
        // The test at > start keeps a leading digit from pushing an empty piece. "a12b" gives a,
        // 1, 2, b individually and a, 12, b otherwise.
        if (at > start && (digit != inDigits || (digit && individually))) {
            pieces.push_back(text.substr(start, at - start));
            start = at;
        }
        inDigits = digit;
        at += c.length;
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

std::string mapBytes(std::string_view bytes) {
    std::string out;
    // Two bytes per input byte are enough, as every code in the table lies below 0x800.
    out.reserve(bytes.size() * 2);
    for (char b : bytes) appendUtf8(kByteToChar[static_cast<unsigned char>(b)], out);
    return out;
}

void appendUnmapped(std::string_view token, std::string& bytes) {
    // Remembers where this token begins, so that a failure halfway undoes its bytes and leaves
    // those of earlier tokens.
    const std::size_t mark = bytes.size();
    for (std::size_t at = 0; at < token.size();) {
        const Character c = characterAt(token, at);
        const int byte = c.valid ? byteOf(c.code) : -1;
        if (byte < 0) {
            bytes.resize(mark);
            bytes.append(token);
            return;
        }
        bytes += static_cast<char>(byte);
        at += c.length;
    }
}

// The bytes of several tokens have to be joined before this call: a character split between two of
// them would otherwise come out as U+FFFD.
std::string lossyUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Character c = characterAt(bytes, at);
        if (c.valid)
            out.append(bytes.substr(at, c.length));
        else
            out += "\xEF\xBF\xBD";
        at += c.length;
    }
    return out;
}

}  // namespace quarn::ByteLevelText
