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

std::string caseFolded(std::string_view token) {
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(token.size()));
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, icu::StringPiece(token.data(), static_cast<int32_t>(token.size())),
                           sink, nullptr, status);
    return U_SUCCESS(status) ? out : std::string(token);
}

// Byte offsets of the code point boundaries of `framed`, both ends included.
std::vector<std::size_t> codePointBoundaries(std::string_view framed) {
    std::vector<std::size_t> bounds{0};
    int32_t length = static_cast<int32_t>(framed.size());
    for (int32_t i = 0; i < length;) {
        U8_FWD_1(framed.data(), i, length);
        bounds.push_back(static_cast<std::size_t>(i));
    }
    return bounds;
}

void tokenVector(Vector& vector, std::uint64_t seed, std::string_view token) {
    vector.fill(0.0);
    std::string folded = caseFolded(token);
    addFeature(vector, seed, folded, wordWeight);
    std::string framed = startMark + folded + endMark;
    std::vector<std::size_t> bounds = codePointBoundaries(framed);
    for (std::size_t i = 0; i + 3 < bounds.size(); ++i) {
        addFeature(vector, seed, std::string_view(framed).substr(bounds[i], bounds[i + 3] - bounds[i]),
                   trigramWeight);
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
    for (auto [first, last] : WordTokenizer::wordRanges(text)) {
        tokenVector(vector, seed_, text.substr(first, last - first));
        if (!visit(vector, first, last)) return;
    }
}

}  // namespace quarn
