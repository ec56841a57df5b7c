#include "Platform/ContextualEmbedding/HashedTokenEmbedding.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "Platform/Language/WordTokenizer.hpp"

namespace quarn {
namespace {

using Vector = std::array<double, HashedTokenEmbedding::vectorDimension>;

constexpr double wordWeight = 2.0;
constexpr double trigramWeight = 1.0;
// Frame marks around a token for its trigrams: control characters that a word
// token never holds, so "<in" (a start) differs from "in" inside a word.
constexpr char startMark = '\x02';
constexpr char endMark = '\x03';

// The splitmix64 finaliser: spreads every input bit over the whole word.
std::uint64_t mixed(std::uint64_t h) {
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBULL;
    return h ^ (h >> 31);
}

// FNV-1a of the bytes, started from the seed, then mixed.
std::uint64_t hashed(std::uint64_t seed, std::string_view bytes) {
    std::uint64_t h = 0xCBF29CE484222325ULL ^ seed;
    for (char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3ULL;
    }
    return mixed(h);
}

void addFeature(Vector& vector, std::uint64_t seed, std::string_view feature, double weight) {
    std::uint64_t h = hashed(seed, feature);
    double sign = (h >> 63) != 0 ? -1.0 : 1.0;
    vector[h % vector.size()] += sign * weight;
}

// Buffers reused from token to token of one text.
struct Scratch {
    std::string framed;                // start mark, folded token, end mark
    std::vector<std::size_t> bounds;  // code point boundaries of `framed`
};

bool isASCII(std::string_view token) {
    for (char c : token) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Appends the case-folded token to `out`.
void appendCaseFolded(std::string& out, std::string_view token) {
    if (isASCII(token)) {
        for (char c : token) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        return;
    }
    std::string folded;
    icu::StringByteSink<std::string> sink(&folded, static_cast<int32_t>(token.size()));
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, icu::StringPiece(token.data(), static_cast<int32_t>(token.size())),
                           sink, nullptr, status);
    out += U_SUCCESS(status) ? std::string_view(folded) : token;
}

// Byte offsets of the code point boundaries of `text`, both ends included.
void codePointBoundaries(std::string_view text, std::vector<std::size_t>& bounds) {
    bounds.assign(1, 0);
    int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        U8_FWD_1(text.data(), i, length);
        bounds.push_back(static_cast<std::size_t>(i));
    }
}

void tokenVector(Vector& vector, std::uint64_t seed, std::string_view token, Scratch& scratch) {
    vector.fill(0.0);
    std::string& framed = scratch.framed;
    framed.assign(1, startMark);
    appendCaseFolded(framed, token);
    framed += endMark;
    std::string_view view(framed);
    addFeature(vector, seed, view.substr(1, view.size() - 2), wordWeight);
    codePointBoundaries(view, scratch.bounds);
    const std::vector<std::size_t>& bounds = scratch.bounds;
    for (std::size_t i = 0; i + 3 < bounds.size(); ++i) {
        addFeature(vector, seed, view.substr(bounds[i], bounds[i + 3] - bounds[i]), trigramWeight);
    }
    double squares = 0;
    for (double v : vector) squares += v * v;
    if (squares > 0) {
        double scale = 1.0 / std::sqrt(squares);
        for (double& v : vector) v *= scale;
    }
}

}  // namespace

HashedTokenEmbedding::HashedTokenEmbedding(NLScript script)
    : seed_(mixed(0x5155415241ULL + static_cast<std::uint64_t>(script))) {}

void HashedTokenEmbedding::enumerateTokenVectors(std::string_view text, const TokenVisitor& visit) const {
    Vector vector;
    Scratch scratch;
    for (auto [first, last] : WordTokenizer::wordRanges(text)) {
        tokenVector(vector, seed_, text.substr(first, last - first), scratch);
        if (!visit(vector, first, last)) return;
    }
}

}  // namespace quarn
