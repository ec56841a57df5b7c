#include "QuarnKit/Pipeline/Chunker.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "QuarnKit/Support/Language/Script.hpp"
#include "QuarnKit/Support/Language/Tokenizer.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn::Chunker {
namespace {

// A window shorter than this many characters is not worth storing.
constexpr std::size_t minimumChunkCharacters = 11;

std::string scriptOf(const std::string& text, const std::optional<std::string>& script) {
    return script ? *script : Script::detect(text);
}

// trunc(value) as an integer, clamped to [low, high], NaN read as 0.
// Requires: low <= 0 <= high.
long long truncatedWithin(double value, long long low, long long high) {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(low)) return low;
    if (value >= static_cast<double>(high)) return high;
    return static_cast<long long>(std::trunc(value));
}

long long windowWords(int targetTokens, bool spaceless) {
    double target = static_cast<double>(targetTokens);
    long long high = std::max(0, targetTokens);
    return spaceless ? std::max(80LL, truncatedWithin(target * 0.8, 0, high))
                     : std::max(50LL, truncatedWithin(target / 1.3, 0, high));
}

std::string joined(const std::vector<std::string>& words, std::size_t first, std::size_t last,
                   bool spaceless) {
    std::size_t size = 0;
    for (std::size_t i = first; i < last; ++i) size += words[i].size() + 1;
    std::string out;
    out.reserve(size);
    for (std::size_t i = first; i < last; ++i) {
        if (i > first && !spaceless) out += ' ';
        out += words[i];
    }
    return out;
}

bool hasMinimumLength(std::string_view text) {
    // Each character is at least one byte, so a short byte string settles it.
    if (text.size() < minimumChunkCharacters) return false;
    return Text::graphemePrefixLength(text, minimumChunkCharacters - 1) < text.size();
}

}  // namespace

// NULs removed, "[ \t]+" -> " ", "\n{3,}" -> "\n\n", then trimmed. One pass:
// the bytes involved never occur inside a multi-byte UTF-8 sequence, and since
// NULs go first, a removed NUL neither ends a run of blanks nor of line feeds.
std::string normalised(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inBlanks = false;
    int lineFeeds = 0;
    for (char ch : text) {
        if (ch == '\0') continue;
        if (ch == ' ' || ch == '\t') {
            if (!inBlanks) out += ' ';
            inBlanks = true;
            lineFeeds = 0;
            continue;
        }
        inBlanks = false;
        if (ch == '\n') {
            if (++lineFeeds <= 2) out += '\n';
            continue;
        }
        lineFeeds = 0;
        out += ch;
    }
    std::string_view kept = Text::trimmedView(out);
    if (kept.size() == out.size()) return out;
    return std::string(kept);
}

std::vector<Chunk> chunk(std::string_view text, const std::optional<std::string>& script,
                         int targetTokens, double overlapRatio) {
    std::string clean = normalised(text);
    if (clean.empty()) return {};
    std::string tag = scriptOf(clean, script);
    bool spaceless = Script::isSpaceless(tag);
    std::vector<std::string> words = Tokenizer::words(clean, tag);

    long long count = static_cast<long long>(words.size());
    long long window = windowWords(targetTokens, spaceless);
    if (window >= count) return {Chunk{0, std::move(clean)}};

    // A negative ratio widens the stride; anything past the word count just
    // ends the walk after the first window.
    long long overlap = truncatedWithin(static_cast<double>(window) * overlapRatio, -count, window);
    long long stride = std::max(1LL, window - overlap);

    std::vector<Chunk> chunks;
    int ord = 0;
    for (long long start = 0;;) {
        long long end = std::min(start + window, count);
        std::string piece = joined(words, static_cast<std::size_t>(start), static_cast<std::size_t>(end),
                                   spaceless);
        if (hasMinimumLength(piece)) chunks.push_back(Chunk{ord++, std::move(piece)});
        if (start + window >= count) break;
        start += stride;
        if (start >= count) break;
    }
    return chunks;
}

std::string condense(std::string_view text, const std::optional<std::string>& script, int maxChars) {
    std::string clean = normalised(text);
    std::string tag = scriptOf(clean, script);
    long long limit = Script::isSpaceless(tag) ? maxChars / 3 : maxChars;
    if (limit < 0) limit = 0;
    std::size_t length = static_cast<std::size_t>(limit);
    if (Text::graphemePrefixLength(clean, length) == clean.size()) return clean;
    std::size_t head = static_cast<std::size_t>(truncatedWithin(static_cast<double>(limit) * 0.7, 0, limit));
    std::size_t tail = length - head;
    std::size_t total = Text::graphemeCount(clean);
    std::string out(clean.substr(0, Text::graphemePrefixLength(clean, head)));
    out += "\n[\u2026]\n";
    out += clean.substr(Text::graphemePrefixLength(clean, total - tail));
    return out;
}

}  // namespace quarn::Chunker
