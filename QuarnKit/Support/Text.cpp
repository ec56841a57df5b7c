#include "QuarnKit/Support/Text.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstring>

#include "Platform/Language/BreakWalk.hpp"

namespace quarn::Text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

bool isASCIIByte(char ch) { return static_cast<unsigned char>(ch) < 0x80; }

// ASCII stretches shorter than this stay inside the piece ICU walks, so that
// text with a scattered non-ASCII character is not cut into one walk per word.
constexpr std::size_t kMinASCIIGap = 32;

// Whether a character boundary lies before byte `pos` (0 < pos < size) on
// the bytes alone: between two ASCII characters other than CR LF there always
// is one, since no ASCII character extends, joins or is prepended to another.
bool isCertainBoundary(std::string_view text, std::size_t pos) {
    return isASCIIByte(text[pos - 1]) && isASCIIByte(text[pos]) && !(text[pos - 1] == '\r' && text[pos] == '\n');
}

// The end of the piece of `text` from `start` that ICU walks: the first
// certain boundary after it that a long ASCII stretch follows, or the end.
// The character boundaries inside a piece depend on nothing outside it.
std::size_t pieceEnd(std::string_view text, std::size_t start) {
    std::size_t asciiRun = 0;
    for (std::size_t pos = start + 1; pos < text.size(); ++pos) {
        asciiRun = isASCIIByte(text[pos]) ? asciiRun + 1 : 0;
        if (asciiRun < kMinASCIIGap) continue;
        // The stretch holds a certain boundary within its first three bytes
        // (two, or three after a CR LF).
        for (std::size_t at = pos + 2 - asciiRun; at <= pos; ++at) {
            if (isCertainBoundary(text, at)) return at;
        }
    }
    return text.size();
}

// Calls visit(end) for each code point of `piece`, `offset` bytes into the
// text, as characters without ICU data; false once visit returns false.
template <typename Visit>
bool visitCodePoints(std::string_view piece, std::size_t offset, Visit& visit) {
    for (std::size_t pos = 0; pos < piece.size();) {
        decodeNext(piece, pos);
        if (!visit(offset + pos)) return false;
    }
    return true;
}

// Walks the character boundaries of `text`, calling `visit(end)` with the byte
// offset that ends each character until it returns false. An ASCII character
// followed by another (or by the end) is one character, CR LF one; ICU walks
// only the pieces around the other bytes (without ICU data every code point
// of them counts as a character).
template <typename Visit>
void forEachCharacterEnd(std::string_view text, Visit visit) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (isASCIIByte(text[pos]) && (pos + 1 == text.size() || isASCIIByte(text[pos + 1]))) {
            pos += text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
            if (!visit(pos)) return;
            continue;
        }
        const std::size_t start = pos;
        pos = pieceEnd(text, start);
        const std::string_view piece = text.substr(start, pos - start);
        bool going = true;
        const bool walked = BreakWalk::walk(BreakWalk::Unit::Character, piece, [&](std::size_t, std::size_t end, int32_t) {
            going = visit(start + end);
            return going;
        });
        if (!walked) going = visitCodePoints(piece, start, visit);
        if (!going) return;
    }
}

}  // namespace

char32_t decodeNext(std::string_view text, std::size_t& pos) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    unsigned char b0 = s[pos];
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int need;
    char32_t c;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1; c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2; c = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3; c = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ++pos;
        return kReplacement;
    }
    std::size_t p = pos + 1;
    for (int i = 0; i < need; ++i, ++p) {
        if (p >= n) {
            pos = p;
            return kReplacement;
        }
        unsigned char b = s[p];
        bool ok = i == 0 ? (b >= lo && b <= hi) : isContinuation(b);
        if (!ok) {
            pos = p;  // the maximal subpart ends before the offending byte
            return kReplacement;
        }
        c = (c << 6) | (b & 0x3F);
    }
    pos = p;
    return c;
}

void appendUTF8(std::string& out, char32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool isASCII(std::string_view text) {
    // Eight bytes at a time: the search asks this of every passage it scores.
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    std::size_t pos = 0;
    for (; pos + sizeof(std::uint64_t) <= text.size(); pos += sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + pos, sizeof word);
        if (word & kHighBits) return false;
    }
    for (; pos < text.size(); ++pos) {
        if (!isASCIIByte(text[pos])) return false;
    }
    return true;
}

bool isValidUTF8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t start = pos;
        char32_t c = decodeNext(bytes, pos);
        // A real U+FFFD is three bytes long; a substituted one never is.
        if (c == kReplacement && pos - start != 3) return false;
        if (c == kReplacement && static_cast<unsigned char>(bytes[start]) != 0xEF) return false;
    }
    return true;
}

std::string decodeLossy(std::string_view bytes) {
    if (isValidUTF8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t pos = 0;
    while (pos < bytes.size()) appendUTF8(out, decodeNext(bytes, pos));
    return out;
}

std::string latin1ToUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char ch : bytes) appendUTF8(out, static_cast<unsigned char>(ch));
    return out;
}

std::size_t graphemeCount(std::string_view text) {
    if (isASCII(text)) {
        std::size_t count = text.size();
        for (std::size_t i = 1; i < text.size(); ++i) {
            if (text[i] == '\n' && text[i - 1] == '\r') --count;
        }
        return count;
    }
    std::size_t count = 0;
    forEachCharacterEnd(text, [&](std::size_t) { ++count; return true; });
    return count;
}

std::vector<std::size_t> characterEnds(std::string_view text) {
    std::vector<std::size_t> ends;
    forEachCharacterEnd(text, [&](std::size_t end) {
        ends.push_back(end);
        return true;
    });
    return ends;
}

CharacterPrefix characterPrefix(std::string_view text, std::size_t count) {
    CharacterPrefix prefix;
    if (count == 0) return prefix;
    if (isASCII(text)) {
        std::size_t& pos = prefix.bytes;
        for (; pos < text.size() && prefix.characters < count; ++prefix.characters) {
            pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
        }
        return prefix;
    }
    forEachCharacterEnd(text, [&](std::size_t end) {
        prefix.bytes = end;
        return ++prefix.characters < count;
    });
    return prefix;
}

std::size_t graphemePrefixLength(std::string_view text, std::size_t count) {
    return characterPrefix(text, count).bytes;
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
    return std::string(text.substr(0, graphemePrefixLength(text, count)));
}

bool isWhitespaceOrNewline(char32_t c) {
    if (c >= 0x09 && c <= 0x0D) return true;
    if (c == 0x85 || c == 0x2028 || c == 0x2029) return true;
    return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::string_view trimmedView(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        if (!isWhitespaceOrNewline(decodeNext(text, next))) break;
        start = next;
    }
    std::size_t end = start, pos = start;
    while (pos < text.size()) {
        if (!isWhitespaceOrNewline(decodeNext(text, pos))) end = pos;
    }
    return text.substr(start, end - start);
}

std::string trimmed(std::string_view text) { return std::string(trimmedView(text)); }

std::string lowercased(std::string_view text) {
    if (isASCII(text)) {
        std::string out(text);
        for (char& ch : out) {
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        }
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += separator;
        out += pieces[i];
    }
    return out;
}

bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    auto folded = [](std::string_view text) {
        icu::UnicodeString u = icu::UnicodeString::fromUTF8(
            icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
        std::string out;
        u.foldCase().toUTF8String(out);
        return out;
    };
    return folded(haystack).find(folded(needle)) != std::string::npos;
}

bool isLetter(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool isAlphanumeric(char32_t c) {
    const int type = u_charType(static_cast<UChar32>(c));
    const bool mark = type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
    return isLetter(c) || isNumber(c) || mark;
}

bool isNumber(char32_t c) {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace quarn::Text
