// Retriever's full-text side: bm25 over the folded full-text tables, and the
// expansion words of the query terms.
#include <climits>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "QuarnKit/Search/Retriever.hpp"
#include "QuarnKit/Support/Language/Script.hpp"
#include "QuarnKit/Support/Language/TextFold.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn {
namespace {

// Turns a free-text query into chunk rowids and, separately, into expansion words for its terms.
// fullTextQuery folds and splits the query into an OR expression plus a numbering of its phrases,
// and bm25 hands both to the impact index or, failing that, to the sharded full-text search. For
// spaceless scripts bm25 then appends hits from a second table and drops repeated rowids. synonyms
// is independent of that path: it collects embedding neighbours for every term first, then looks
// up all their document frequencies in one call and keeps the rare ones.
constexpr double kMinExpansionIDF = 3;
constexpr double kECubed = 20.085536923187668;

// FTS5's bm25() gives better matches lower values, so the ascending order puts the best first. The
// table name is concatenated because SQLite cannot bind identifiers; the expression is bound.
std::vector<int64_t> matchingRows(IndexStore& store, const std::string& table, const std::string& expression,
                                  int limit) {
    const std::string sql = "SELECT rowid FROM " + table + " WHERE " + table + " MATCH ? ORDER BY bm25(" + table +
                            ") LIMIT ?;";
    return store.db().query(sql, {SQLValue(expression), SQLValue(limit)},
                            [](const Statement& row) { return row.integer(0); });
}

// Whether a piece of the folded query takes part in the full-text expression:
// two characters or more, or one character of a script written without
// spaces, where most words have one or two characters.
bool isSearchedPiece(std::string_view piece) {
    const std::size_t characters = Text::graphemeCount(piece);
    return characters >= 2 || (characters == 1 && Script::isSpaceless(Script::detect(piece)));
}

bool beginsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Whether `word` begins with a term or a term begins with it: the prefix
// search of the terms themselves already finds such words.
bool overlapsATerm(const std::string& word, const std::vector<std::string>& terms) {
    for (const std::string& term : terms) {
        if (beginsWith(word, term) || beginsWith(term, word)) return true;
    }
    return false;
}

}  // namespace

// Repeated pieces share one phrase number: "fox red fox den" gives the phrases "fox", "red" and
// "den"*, and the pieces string "0 1 0 2". The starred form is a different key, so in "red fox
// red" the last piece gets number 2 instead of reusing 0.
Retriever::FullTextQuery Retriever::fullTextQuery(std::string_view query, std::size_t maxPieces) {
    // Pieces hold letters, marks and digits only, so quoting them cannot
    // change the statement or raise an FTS5 syntax error.
    std::vector<std::string_view> pieces;
    bool cut = false;
    // The pieces are views into this string, so it must outlive them.
    const std::string folded = TextFold::fold(query);
    for (std::string_view piece : tokenize(folded, INT_MAX)) {
        if (!isSearchedPiece(piece)) continue;
        // Set only when a further searched piece exists. The last kept piece is then not the end
        // of the query, so it is matched as a whole word and gets no prefix star.
        if (pieces.size() == maxPieces) {
            cut = true;
            break;
        }
        pieces.push_back(piece);
    }
    FullTextQuery out;
    std::unordered_map<std::string, std::size_t> phrases;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string phrase = "\"" + std::string(pieces[i]) + "\"" + (i + 1 == pieces.size() && !cut ? "*" : "");
        auto [at, added] = phrases.try_emplace(phrase, phrases.size());
        if (added) {
            out.expression += (out.expression.empty() ? "" : " OR ") + phrase;
            out.phrases.push_back({std::string(pieces[i]), phrase.back() == '*'});
        }
        out.pieces += (i == 0 ? "" : " ") + std::to_string(at->second);
        out.phraseOfPiece.push_back(static_cast<int>(at->second));
    }
    return out;
}

// Each source is asked for up to `limit` rows, so the combined list can be longer than `limit`.
// Hits of the main search come first.
std::vector<int64_t> Retriever::bm25(std::string_view query, int limit, std::size_t maxPieces) {
    const std::string folded = TextFold::fold(query);
    const FullTextQuery fullText = fullTextQuery(query, maxPieces);
    std::vector<int64_t> ids;
    std::optional<std::vector<ImpactIndex::Hit>> fromImpact;
    if (!fullText.expression.empty() && usesImpactIndex_) {
        if (auto impact = impact_.current(store_.db()))
            fromImpact = impact->top(store_.db(), fullText.phrases, fullText.phraseOfPiece, limit);
    }
    // An engaged but empty result counts as an answer; only a missing one leads to the full-text
    // statement.
    if (fromImpact) {
        for (const ImpactIndex::Hit& hit : *fromImpact) ids.push_back(hit.rowid);
    } else if (!fullText.expression.empty()) {
        // An aggregate without GROUP BY yields one row even for an empty table, so front() below
        // has an element.
        const auto maxChunkID = store_.db().query("SELECT max(id) FROM chunks;", {},
                                                  [](const Statement& row) { return row.integer(0); });
        ids = fullText_.matching(store_.db(), "fts_chunks", fullText.expression, fullText.pieces, limit,
                                 maxChunkID.front());
    }
    std::string trimmed = Text::trimmed(folded);
    if (Script::isSpaceless(Script::detect(trimmed)) && Text::graphemeCount(trimmed) > 2) {
        // A quote left inside would end the phrase early and change the expression.
        std::erase(trimmed, '"');
        for (int64_t id : matchingRows(store_, "fts_chunks_tri", "\"" + trimmed + "\"", limit)) ids.push_back(id);
    }
    std::unordered_set<int64_t> seen;
    // The first occurrence stays, so a row found by both sources keeps its better-placed position
    // from the main search.
    std::erase_if(ids, [&](int64_t id) { return !seen.insert(id).second; });
    return ids;
}

std::map<std::string, std::vector<std::string>> Retriever::synonyms(const std::vector<std::string>& terms,
                                                                    std::string_view query) {
    std::shared_ptr<WordEmbedding> embedding;
    if (auto language = Script::language(query)) embedding = wordEmbeddingFor(*language);
    if (!embedding) embedding = wordEmbeddingFor("en");
    if (!embedding) return {};

    std::map<std::string, std::vector<std::string>> candidates;
    std::vector<std::string> distinct;
    std::unordered_set<std::string> seen;
    for (const std::string& term : terms) {
        if (Text::graphemeCount(term) < 3) continue;
        std::vector<std::string> words;
        for (const WordNeighbour& neighbour : embedding->neighbours(term, static_cast<int>(kMaxExpansionWords))) {
            if (neighbour.distance > 1) continue;
            std::string word = TextFold::fold(neighbour.word);
            // Compared with all the terms, not just the one being expanded, since the others are
            // searched too.
            if (word.empty() || overlapsATerm(word, terms)) continue;
            // `distinct` spans all terms, so a word near two of them is counted once but stays a
            // candidate for both.
            if (seen.insert(word).second) distinct.push_back(word);
            words.push_back(std::move(word));
        }
        if (!words.empty()) candidates[term] = std::move(words);
    }
    if (candidates.empty()) return {};

    const int64_t n = cachedCorpusSize_ < 3 ? 2 : cachedCorpusSize_;
    // A word found in `cap` of n documents is already too common. For n = 10000, cap is 497 + 1 =
    // 498, and ln(10000 / 498) falls just below 3, while 497 documents would still pass.
    const int64_t cap = std::max<int64_t>(64, static_cast<int64_t>(static_cast<double>(n) / kECubed) + 1);
    auto [df, total] = documentFrequency(distinct, cap);
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& [term, words] : candidates) {
        std::vector<std::string> kept;
        for (const std::string& word : words) {
            int64_t count = df[word];
            // Words absent from the corpus would find nothing, and a zero count must not reach the
            // division.
            if (count <= 0) continue;
            // With 10000 documents, a word in 400 has ln(25) = 3.22 and is kept; one in 600 has
            // 2.81 and is dropped.
            double idf = std::log(static_cast<double>(std::max<int64_t>(total, 2)) / static_cast<double>(count));
            if (idf >= kMinExpansionIDF && kept.size() < kMaxExpansionWords) kept.push_back(word);
        }
        if (!kept.empty()) out[term] = std::move(kept);
    }
    return out;
}

}  // namespace quarn
