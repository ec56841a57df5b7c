// The ranking features of Retriever: tokenizing for term tests, proximity,
// kind and generated-file factors, reasons and snippets.
#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <optional>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "QuarnKit/Extract/Extractor.hpp"
#include "QuarnKit/Search/Retriever.hpp"
#include "QuarnKit/Search/SearchPlan.hpp"
#include "QuarnKit/Support/Language/SpacelessScripts.hpp"
#include "QuarnKit/Support/Language/TextFold.hpp"
#include "QuarnKit/Support/PathNames.hpp"
#include "QuarnKit/Support/SourceFiles.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn {
namespace {

// Per ASCII byte, whether it is a letter or a digit.
constexpr std::array<bool, 128> kASCIIWordBytes = [] {
    std::array<bool, 128> table{};
    for (char c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (char c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (char c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
    return table;
}();

inline bool isWordCharacter(char32_t first) {
    if (first < 0x80) return kASCIIWordBytes[first];
    return Text::isLetter(first) || Text::isNumber(first);
}

bool isASCIIByte(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Whether `c` continues the character before it: grapheme extenders, joiners
// and spacing marks (the combining vowel signs of Devanagari or Thai) never
// start a character of their own.
bool extendsCharacter(char32_t c) {
    int gcb = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
    return gcb == U_GCB_EXTEND || gcb == U_GCB_ZWJ || gcb == U_GCB_SPACING_MARK;
}

// Calls visit(start, end, first) for each character of `text` (byte offsets and
// its first code point) until it returns false. A character is a code point
// with the extenders that follow it, and CR LF; for the letter and number tests
// of ranking this agrees with the full cluster rules, at a fraction of the cost.
template <typename Visit>
void forEachCharacter(std::string_view text, Visit visit) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        // An ASCII byte but CR before another (or the end) is a character of its own.
        if (isASCIIByte(text[pos]) && text[pos] != '\r' && (pos + 1 == text.size() || isASCIIByte(text[pos + 1]))) {
            if (!visit(start, ++pos, static_cast<char32_t>(text[start]))) return;
            continue;
        }
        char32_t first = Text::decodeNext(text, pos);
        if (first == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
        while (pos < text.size() && static_cast<unsigned char>(text[pos]) >= 0x80) {
            std::size_t next = pos;
            if (!extendsCharacter(Text::decodeNext(text, next))) break;
            pos = next;
        }
        if (!visit(start, pos, first)) return;
    }
}

double spanFactor(std::size_t span) {
    if (span < 20) return Retriever::kBestProximityBoost;
    if (span < 80) return 1.2;
    if (span < 400) return 0.8;
    return 0.45;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool hasPart(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// --- Snippet matching -------------------------------------------------------

// Case and diacritics folded, width kept: full-width forms are only case-folded.
std::string snippetFold(std::string_view character) {
    std::size_t pos = 0;
    char32_t first = Text::decodeNext(character, pos);
    if (first == 0x3000 || (first >= 0xFF00 && first <= 0xFFEF)) {
        icu::UnicodeString u = icu::UnicodeString::fromUTF8(
            icu::StringPiece(character.data(), static_cast<int32_t>(character.size())));
        std::string out;
        u.foldCase().toUTF8String(out);
        return out;
    }
    return TextFold::fold(character);
}

// A text folded character by character, remembering where each character's
// fold starts, so that a match in the fold maps back to original characters.
struct FoldedText {
    std::vector<std::size_t> originalStart;  // byte offset of character i; one extra at the end
    std::vector<std::size_t> foldedStart;    // byte offset of character i's fold
    std::string folded;

    explicit FoldedText(std::string_view text) {
        if (Text::isASCII(text)) folded.reserve(text.size());
        forEachCharacter(text, [&](std::size_t start, std::size_t end, char32_t) {
            originalStart.push_back(start);
            foldedStart.push_back(folded.size());
            std::string_view ch = text.substr(start, end - start);
            if (ch.size() == 1 && static_cast<unsigned char>(ch[0]) < 0x80) {
                folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch[0]))));
            } else {
                folded += snippetFold(ch);
            }
            return true;
        });
        originalStart.push_back(text.size());
    }

    std::size_t characters() const { return foldedStart.size(); }

    // The character whose fold holds folded byte `offset`.
    std::size_t characterAt(std::size_t offset) const {
        auto it = std::upper_bound(foldedStart.begin(), foldedStart.end(), offset);
        return static_cast<std::size_t>(it - foldedStart.begin()) - 1;
    }

    // Whether character `at` of `text` (the text this was folded from) begins
    // a word as ranking's tokens begin them: after a character that is no
    // letter or digit, or where a script written without spaces meets another.
    // In such a script ranking looks for a term anywhere, so every character
    // there begins one.
    bool beginsWord(std::string_view text, std::size_t at) const {
        const char32_t first = firstOf(text, at);
        if (first >= 0x80 && SpacelessScripts::uses(first)) return true;
        if (at == 0) return true;
        const char32_t before = firstOf(text, at - 1);
        return !isWordCharacter(before) || (before >= 0x80 && SpacelessScripts::uses(before));
    }

    // The folded byte at which `needle` first occurs where it begins a word
    // of `text` (beginsWord), as ranking counts a term; npos when it begins none.
    std::size_t findWordStart(std::string_view text, std::string_view needle) const {
        for (std::size_t at = folded.find(needle); at != std::string::npos; at = folded.find(needle, at + 1)) {
            const std::size_t character = characterAt(at);
            if (foldedStart[character] == at && beginsWord(text, character)) return at;
        }
        return std::string::npos;
    }

    char32_t firstOf(std::string_view text, std::size_t character) const {
        std::size_t pos = originalStart[character];
        return Text::decodeNext(text, pos);
    }
};


std::vector<std::string> snippetNeedles(std::string_view query, const std::vector<std::string>& terms) {
    if (!terms.empty()) {
        std::vector<std::string> needles;
        for (const std::string& term : terms) needles.push_back(TextFold::fold(term));
        std::stable_sort(needles.begin(), needles.end(), [](const std::string& a, const std::string& b) {
            return Text::graphemeCount(a) > Text::graphemeCount(b);
        });
        return needles;
    }
    // Query pieces between characters that are not letters, marks or digits.
    std::vector<std::string> pieces;
    std::string current;
    std::size_t pos = 0;
    auto flush = [&] {
        if (Text::graphemeCount(current) >= 2) pieces.push_back(TextFold::fold(current));
        current.clear();
    };
    while (pos < query.size()) {
        std::size_t start = pos;
        char32_t c = Text::decodeNext(query, pos);
        if (Text::isAlphanumeric(c)) {
            current.append(query.substr(start, pos - start));
        } else {
            flush();
        }
    }
    flush();
    return pieces;
}

// tokenize for an ASCII text: there every character is one byte (CR LF, two,
// is no word character either), the word characters are the letters and
// digits, and no script is spaceless, so the words are the runs of letters
// and digits.
std::vector<std::string_view> asciiTokens(std::string_view text, std::size_t limit) {
    std::vector<std::string_view> tokens;
    tokens.reserve(std::min<std::size_t>(limit, 512));
    for (std::size_t at = 0; at < text.size() && tokens.size() < limit;) {
        while (at < text.size() && !isWordCharacter(static_cast<unsigned char>(text[at]))) ++at;
        const std::size_t start = at;
        while (at < text.size() && isWordCharacter(static_cast<unsigned char>(text[at]))) ++at;
        if (at > start) tokens.push_back(text.substr(start, at - start));
    }
    return tokens;
}

std::string_view trimmedSpacesAndTabs(std::string_view s) {
    std::size_t start = s.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    std::size_t end = s.find_last_not_of(" \t");
    return s.substr(start, end - start + 1);
}

// --- Snippet edges -----------------------------------------------------------

// How far past its 60 or 100 characters an excerpt reaches for the edge of a
// word; a longer run without a place to cut is cut at the nearest edge of a
// character as a person sees it.
constexpr std::size_t kWordSlack = 40;

// Per character of `folded` (code points with their extenders), whether it
// begins an extended grapheme cluster: a cut before any other would split an
// emoji sequence or pair a flag's half with the next flag. Empty when every
// character does (an ASCII text).
std::vector<bool> clusterStarts(std::string_view text, const FoldedText& folded) {
    if (Text::isASCII(text)) return {};
    std::vector<bool> starts(folded.characters(), false);
    const std::vector<std::size_t> ends = Text::characterEnds(text);
    std::size_t end = 0;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t start = folded.originalStart[i];
        while (end < ends.size() && ends[end] < start) ++end;
        starts[i] = start == 0 || (end < ends.size() && ends[end] == start);
    }
    return starts;
}

// Where an excerpt of `text` (whose characters `folded` knows) may begin or
// end: before character `at` without cutting a word in two, or at least no
// character as a person sees it.
class SnippetEdges {
public:
    SnippetEdges(std::string_view text, const FoldedText& folded)
        : text_(text), folded_(folded), clusterStarts_(clusterStarts(text, folded)) {}

    // Whether a cut before character `at` keeps every visible character whole.
    bool whole(std::size_t at) const { return at >= clusterStarts_.size() || clusterStarts_[at]; }

    // Whether a cut before character `at` also keeps every word whole.
    bool clean(std::size_t at) const {
        if (!whole(at)) return false;
        if (at == 0 || at >= folded_.characters()) return true;
        return SpacelessScripts::mayCutBetween(folded_.firstOf(text_, at - 1), folded_.firstOf(text_, at));
    }

    // The clean edge nearest `at` on the way to `toward` (reached at most),
    // else the nearest within kWordSlack characters the other way, else the
    // nearest whole edge found the same way (the text's ends always are).
    std::size_t near(std::size_t at, std::size_t toward) const {
        if (const auto edge = nearest(at, toward, kWordSlack, [this](std::size_t i) { return clean(i); })) return *edge;
        return *nearest(at, toward, folded_.characters(), [this](std::size_t i) { return whole(i); });
    }

    // The clean edge at or before `at` within kWordSlack characters, else the
    // whole edge at or before it.
    std::size_t back(std::size_t at) const {
        for (std::size_t i = at; i > 0 && i + kWordSlack > at; --i) {
            if (clean(i)) return i;
        }
        while (at > 0 && !whole(at)) --at;
        return at;
    }

    // Whether anything but spaces and tabs lies outside characters [from, to).
    bool leavesOutBefore(std::size_t from) const {
        return !trimmedSpacesAndTabs(text_.substr(0, folded_.originalStart[from])).empty();
    }
    bool leavesOutAfter(std::size_t to) const {
        return !trimmedSpacesAndTabs(text_.substr(folded_.originalStart[to])).empty();
    }

private:
    // The first edge from `at` on the way to `toward` (reached at most) that
    // `isEdge`, else the first within `slack` characters the other way.
    template <typename IsEdge>
    std::optional<std::size_t> nearest(std::size_t at, std::size_t toward, std::size_t slack, IsEdge isEdge) const {
        const bool forward = toward >= at;
        for (std::size_t i = at;; forward ? ++i : --i) {
            if (isEdge(i)) return i;
            if (i == toward) break;
        }
        for (std::size_t step = 1; step <= slack; ++step) {
            const std::size_t i = forward ? (at >= step ? at - step : 0) : std::min(at + step, folded_.characters());
            if (isEdge(i)) return i;
        }
        return std::nullopt;
    }

    std::string_view text_;
    const FoldedText& folded_;
    std::vector<bool> clusterStarts_;
};

// The excerpt of `flat` around the match of `size` folded bytes at folded
// byte `at`: 60 characters before it to 100 after, moved to clean edges.
std::string excerpt(std::string_view flat, const FoldedText& folded, const SnippetEdges& edges, std::size_t at,
                    std::size_t size) {
    const std::size_t first = folded.characterAt(at);
    const std::size_t last = folded.characterAt(at + size - 1) + 1;
    const std::size_t from = edges.near(first > 60 ? first - 60 : 0, first);
    const std::size_t to = edges.near(std::min(folded.characters(), last + 100), last);
    const std::string_view window =
        flat.substr(folded.originalStart[from], folded.originalStart[to] - folded.originalStart[from]);
    return (edges.leavesOutBefore(from) ? "\u2026" : "") + std::string(trimmedSpacesAndTabs(window)) +
           (edges.leavesOutAfter(to) ? "\u2026" : "");
}

}  // namespace

const std::set<std::string>& Retriever::documentExtensions() {
    static const std::set<std::string> set{"pdf", "docx", "doc", "xlsx", "xls", "pptx", "ppt", "key", "pages",
                                           "numbers", "rtf", "txt", "md", "mdx", "markdown", "csv", "epub"};
    return set;
}

const std::set<std::string>& Retriever::demotedButVisible() {
    static const std::set<std::string> set{"svg", "log"};
    return set;
}

std::vector<std::string_view> Retriever::tokenize(std::string_view text, int limit) {
    std::vector<std::string_view> tokens;
    if (limit <= 0) return tokens;
    if (Text::isASCII(text)) return asciiTokens(text, static_cast<std::size_t>(limit));
    tokens.reserve(static_cast<std::size_t>(std::min(limit, 512)));
    std::size_t wordStart = std::string_view::npos;
    auto finish = [&](std::size_t end) {
        if (wordStart != std::string_view::npos) tokens.push_back(text.substr(wordStart, end - wordStart));
        wordStart = std::string_view::npos;
        return static_cast<int>(tokens.size()) < limit;
    };
    bool going = true;
    bool wordSpaceless = false;  // a word ends where a spaceless script meets other letters
    forEachCharacter(text, [&](std::size_t start, std::size_t, char32_t first) {
        if (isWordCharacter(first)) {
            const bool spaceless = first >= 0x80 && SpacelessScripts::uses(first);
            if (wordStart != std::string_view::npos && spaceless != wordSpaceless) {
                going = finish(start);
                if (!going) return false;
            }
            if (wordStart == std::string_view::npos) {
                wordStart = start;
                wordSpaceless = spaceless;
            }
            return true;
        }
        going = finish(start);
        return going;
    });
    if (going) finish(text.size());
    return tokens;
}

TermPositions::TermPositions(const WordsByFirstByte& words, std::size_t terms) : words_(words), positions_(terms) {}

void TermPositions::add(std::string_view token) {
    const std::size_t at = next_++;
    // Only a term with the token's first byte, or an empty one, begins it.
    for (std::size_t t : words_.empty()) {
        if (t < positions_.size()) positions_[t].push_back(at);
    }
    if (token.empty()) return;
    for (std::size_t t : words_.beginningWith(token[0])) {
        if (t < positions_.size() && startsWith(token, words_.word(t))) positions_[t].push_back(at);
    }
}

double TermPositions::boost() const {
    std::vector<const std::vector<std::size_t>*> lists;
    for (const std::vector<std::size_t>& list : positions_) {
        if (!list.empty()) lists.push_back(&list);
    }
    if (lists.size() < 2) return 1.0;
    std::vector<std::size_t> pointer(lists.size(), 0);
    std::size_t best = std::numeric_limits<std::size_t>::max();
    while (true) {
        std::size_t smallest = 0, low = (*lists[0])[pointer[0]], high = low;
        for (std::size_t l = 1; l < lists.size(); ++l) {
            std::size_t position = (*lists[l])[pointer[l]];
            if (position < low) {
                low = position;
                smallest = l;
            }
            high = std::max(high, position);
        }
        best = std::min(best, high - low);
        if (++pointer[smallest] == lists[smallest]->size()) break;
    }
    return spanFactor(best);
}

double Retriever::proximityBoost(const std::vector<std::string_view>& tokens,
                                 const std::vector<std::string>& terms, bool spaceless, std::string_view) {
    if (spaceless || terms.size() < 2 || tokens.empty()) return 1.0;
    const WordsByFirstByte words(std::vector<std::string_view>(terms.begin(), terms.end()));
    TermPositions positions(words, terms.size());
    for (std::string_view token : tokens) positions.add(token);
    return positions.boost();
}

double Retriever::kindWeight(std::string_view name, std::string_view uttype, bool boostCode, bool repositoryDoc) {
    static const std::array<std::string_view, 7> commonImages{"png", "jpg", "jpeg", "heic", "heif", "tiff", "gif"};
    std::string ext = PathNames::extension(name);
    bool codeLike = SourceFiles::isCode(name, uttype) || demotedButVisible().count(ext);
    bool documentLike = documentExtensions().count(ext) || uttype == "com.adobe.pdf" ||
                        hasPart(uttype, "word") || hasPart(uttype, "excel") || hasPart(uttype, "powerpoint");
    bool image = startsWith(uttype, "public.image") ||
                 std::find(commonImages.begin(), commonImages.end(), ext) != commonImages.end();
    if (boostCode) return codeLike ? 1.0 : 0.4;
    if (codeLike) return 0.2;
    if (repositoryDoc) return 0.3;
    if (image || documentLike) return 1.0;
    return 0.6;
}

double Retriever::generatedPenalty(std::string_view path, std::string_view name) {
    if (hasPart(name, ".min.")) return 0.15;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start && Extractor::skippedDirectories().count(std::string(path.substr(start, end - start)))) {
            return 0.15;
        }
        start = end + 1;
    }
    return 1.0;
}

std::string Retriever::reason(const std::vector<int64_t>& dense, const std::vector<int64_t>& lexical,
                              int64_t chunkID) {
    bool inDense = std::find(dense.begin(), dense.end(), chunkID) != dense.end();
    bool inLexical = std::find(lexical.begin(), lexical.end(), chunkID) != lexical.end();
    if (inDense && inLexical) return "semantic + keyword";
    if (inLexical) return "keyword";
    if (inDense) return "semantic";
    return "related passage";
}

std::string Retriever::snippet(std::string_view text, std::string_view query,
                               const std::vector<std::string>& terms, int width) {
    std::string flat(text);
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    const FoldedText folded(flat);
    const SnippetEdges edges(flat, folded);
    const std::vector<std::string> needles = snippetNeedles(query, terms);
    // A needle where it begins a word, as ranking counts it; inside another
    // word ("sonic" in "supersonic") only when no needle begins one.
    for (const bool wordStart : {true, false}) {
        for (const std::string& needle : needles) {
            if (needle.empty()) continue;
            const std::size_t at = wordStart ? folded.findWordStart(flat, needle) : folded.folded.find(needle);
            if (at != std::string::npos) return excerpt(flat, folded, edges, at, needle.size());
        }
    }
    std::size_t keep = static_cast<std::size_t>(std::max(width, 0));
    if (folded.characters() <= keep) return flat;
    std::string_view kept = std::string_view(flat).substr(0, folded.originalStart[edges.back(keep)]);
    kept = kept.substr(0, kept.find_last_not_of(" \t") + 1);
    return std::string(kept) + "\u2026";
}

std::optional<std::pair<std::size_t, std::size_t>> Retriever::firstMatch(std::string_view text,
                                                                       const std::vector<std::string>& words) {
    const FoldedText folded(text);
    std::vector<std::string> needles;
    for (const std::string& word : words) needles.push_back(TextFold::fold(word));
    // As the snippet chooses: a word where it begins a word of the text, else anywhere.
    for (const bool wordStart : {true, false}) {
        std::optional<std::pair<std::size_t, std::size_t>> first;
        for (const std::string& needle : needles) {
            if (needle.empty()) continue;
            const std::size_t at = wordStart ? folded.findWordStart(text, needle) : folded.folded.find(needle);
            if (at == std::string::npos) continue;
            const std::size_t begin = folded.originalStart[folded.characterAt(at)];
            const std::size_t end = folded.originalStart[folded.characterAt(at + needle.size() - 1) + 1];
            if (!first || begin < first->first || (begin == first->first && end > first->second))
                first.emplace(begin, end);
        }
        if (first) return first;
    }
    return std::nullopt;
}

}  // namespace quarn
