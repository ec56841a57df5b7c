/*
 * Picks the label a result row shows and the sentence that explains it. A search hit goes through
 * make(), which tests its evidence in a fixed order and asks declaredKind() to read the outline
 * first when the chunk holds symbols. A row listed by filters alone goes through listing(), which
 * sets a flag besides the kind. explanation() reads that flag before the kind, because the two
 * paths share kinds but need different sentences.
 */
#include "QuarnKit/Search/ResultBadge.hpp"

#include <algorithm>

#include "QuarnKit/Extract/Symbols.hpp"
#include "QuarnKit/Support/Language/TextFold.hpp"

namespace quarn {
namespace {

bool isSymbolKind(std::string_view word) {
    return Symbols::kinds().count(std::string(word)) > 0;
}

// The first run of characters without a space, after leading spaces.
std::string_view firstWord(std::string_view line) {
    std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    // Without a later space the length passed on is npos, so the word runs to the end of the line.
    // The view points into the caller's text.
    std::size_t end = line.find(' ', start);
    return line.substr(start, end == std::string_view::npos ? end : end - start);
}

// Counts how many terms occur, not how often: a term found twice adds one. The line is folded here
// but the terms are not, so they must arrive folded. A term may match inside a longer word.
int termsIn(std::string_view line, const std::vector<std::string>& terms) {
    std::string folded = TextFold::fold(line);
    return static_cast<int>(std::count_if(terms.begin(), terms.end(), [&](const std::string& term) {
        return folded.find(term) != std::string::npos;
    }));
}

}  // namespace

std::string_view ResultBadge::rawValue(Kind kind) {
    switch (kind) {
        case Kind::code: return "code";
        case Kind::photo: return "photo";
        case Kind::scanned: return "scanned";
        case Kind::meaning: return "meaning";
        case Kind::text: return "text";
        case Kind::name: return "name";
    }
    return "text";
}

std::optional<std::string> ResultBadge::declaredKind(std::string_view outline,
                                                     const std::vector<std::string>& terms) {
    std::optional<std::string_view> best;
    // Starts below zero so that a declaration line holding no term (count 0) still becomes the
    // best one. That keeps "no declaration" apart from "declaration without a term" at the end.
    int bestCount = -1;
    std::size_t start = 0;
    while (start < outline.size()) {
        std::size_t end = outline.find('\n', start);
        if (end == std::string_view::npos) end = outline.size();
        std::string_view line = outline.substr(start, end - start);
        // For a last line without a newline this steps past the size, which ends the loop.
        start = end + 1;
        std::string_view word = firstWord(line);
        if (line.empty() || !isSymbolKind(word)) continue;
        int count = termsIn(line, terms);
        // Two declaration lines holding 0 and then 1 of the terms replace the best twice (0 > -1,
        // 1 > 0); a third holding 1 changes nothing.
        if (count > bestCount) {
            best = word;
            bestCount = count;
        }
    }
    if (!best) return std::nullopt;
    return bestCount == 0 ? std::string("code") : std::string(*best);
}

ResultBadge ResultBadge::make(std::string_view chunkSource, std::string_view outline,
                              const std::vector<std::string>& terms, bool isImage, int ocrChars,
                              bool matchedName, std::string_view reason) {
    if (chunkSource == "symbols") {
        // A symbols chunk without a declaration line falls through to the rules below.
        if (auto kind = declaredKind(outline, terms)) return {*kind, Kind::code};
    }
    if (isImage || chunkSource == "caption" || chunkSource == "scene") return {"Photo", Kind::photo};
    if (ocrChars > 0) return {"Scanned", Kind::scanned};
    if (matchedName || chunkSource.empty()) return {"Name", Kind::name};
    if (reason == "semantic") return {"Meaning", Kind::meaning};
    return {"Text", Kind::text};
}

ResultBadge ResultBadge::listing(bool isImage, int ocrChars, bool isCode) {
    // Tested before the recognised text, so an image with ocrChars > 0 is still a photo.
    if (isImage) return {"Photo", Kind::photo, true};
    if (ocrChars > 0) return {"Scanned", Kind::scanned, true};
    if (isCode) return {"Code", Kind::code, true};
    return {"Matches your filters", Kind::text, true};
}

namespace {

std::string listedExplanation(ResultBadge::Kind kind) {
    switch (kind) {
        case ResultBadge::Kind::photo: return "A picture that matches your filters";
        case ResultBadge::Kind::scanned: return "A scanned document that matches your filters";
        case ResultBadge::Kind::code: return "Source code that matches your filters";
        // Of the kinds listing() gives, only text arrives here.
        default: return "Listed because it matches your filters \u2014 no words were typed to search for";
    }
}

}  // namespace

std::string ResultBadge::explanation() const {
    if (listed) return listedExplanation(kind);
    switch (kind) {
        case Kind::code: return "This file declares a " + text + " that matches what you asked for";
        case Kind::photo: return "Found in a picture \u2014 its words were read, or it was described";
        case Kind::scanned: return "Its text was read off the page, not copied out of it";
        case Kind::meaning: return "Matched by meaning \u2014 the words you typed are not in the file";
        case Kind::text: return "The words you typed are in this file";
        case Kind::name: return "The file's own name matched";
    }
    return {};
}

}  // namespace quarn
