// The second half of Retriever::searchSync: how much of the query each
// candidate file covers, the chain of score multipliers, the results, and the
// shaping of the final list.
#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <set>

#include "QuarnKit/Extract/Extractor.hpp"
#include "QuarnKit/Extract/Symbols.hpp"
#include "QuarnKit/Search/SearchPlan.hpp"
#include "QuarnKit/Support/Language/TextFold.hpp"
#include "QuarnKit/Support/PathNames.hpp"
#include "QuarnKit/Support/SourceFiles.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn {
namespace {

constexpr int kTokenLimit = 20000;
constexpr int kSnippetWidth = 160;
constexpr double kSecondsPerDay = 86400;
constexpr std::size_t kMaxPassages = 6;
constexpr std::size_t kPassageBudget = 12000;  // characters over all passages of a file
constexpr double kPhraseFactor = 2;
constexpr double kBestProximity = Retriever::kBestProximityBoost;
const std::string kNoText;
constexpr int kEnoughFullMatches = 8;

bool isFullMatch(const SearchResult& r) { return r.coverage > 0.98; }

using Tokens = std::vector<std::string_view>;

using Lexicon = WordsByFirstByte;

// Per byte, whether it is an ASCII letter or digit: one load in the inner
// loop of every passage's word scan.
constexpr std::array<bool, 256> kASCIIWordBytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[static_cast<std::size_t>(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
    return table;
}();

bool isASCIIWordByte(char c) { return kASCIIWordBytes[static_cast<unsigned char>(c)]; }
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Calls visit(word) for the first `limit` words of an ASCII text, its runs of
// ASCII letters and digits (the words tokenize gives), until it returns false.
template <class Visit>
void forEachASCIIWord(std::string_view asciiText, Visit visit, std::size_t limit = kTokenLimit) {
    std::size_t words = 0;
    for (std::size_t at = 0; at < asciiText.size() && words < limit; ++words) {
        while (at < asciiText.size() && !isASCIIWordByte(asciiText[at])) ++at;
        const std::size_t start = at;
        while (at < asciiText.size() && isASCIIWordByte(asciiText[at])) ++at;
        if (at == start || !visit(asciiText.substr(start, at - start))) return;
    }
}

// Which words of a lexicon are present in one text, by the term presence
// rule: one of its tokens begins with the word, or, for spaceless scripts,
// the raw text holds it. The tokens are read once, each against the few words
// that share its first byte, until every word is found.
class Presence {
public:
    // Over `tokens`, the tokens of `raw`.
    Presence(const Tokens& tokens, std::string_view raw, bool spaceless, const Lexicon& lexicon)
        : Presence(raw, spaceless, lexicon) {
        if (spaceless) return;
        find(!tokens.empty(), [&](const auto& visit) {
            for (std::string_view token : tokens) {
                if (!visit(token)) return;
            }
        });
    }

    // Over the words of `asciiText`, a folded text of ASCII bytes only, read
    // on its bytes: the tokens tokenize gives it, without making them.
    static Presence ofASCII(std::string_view asciiText, std::string_view raw, bool spaceless, const Lexicon& lexicon) {
        Presence presence(raw, spaceless, lexicon);
        if (!spaceless) presence.findASCII<false>(asciiText);
        return presence;
    }

    // Over the words of the folded form of `asciiText`, a text of ASCII bytes
    // only, for a script written with spaces: such a text folds to itself in
    // lower case, so its bytes are read as they are, compared ignoring case.
    static Presence ofUnfoldedASCII(std::string_view asciiText, const Lexicon& lexicon) {
        Presence presence({}, false, lexicon);
        presence.findASCII<true>(asciiText);
        return presence;
    }

    // Whether word number `i` of the lexicon is present.
    bool has(std::size_t i) const {
        if (spaceless_) return raw_.find(lexicon_.word(i)) != std::string_view::npos;
        return found_[i];
    }

private:
    Presence(std::string_view raw, bool spaceless, const Lexicon& lexicon)
        : lexicon_(lexicon), raw_(raw), spaceless_(spaceless) {}

    template <bool kIgnoringCase>
    void findASCII(std::string_view asciiText) {
        bool anyWord = false;
        forEachASCIIWord(asciiText, [&](std::string_view) {
            anyWord = true;
            return false;
        });
        find<kIgnoringCase>(anyWord, [&](const auto& visit) { forEachASCIIWord(asciiText, visit); });
    }

    // Whether `token` begins with `word`, with the token's ASCII letters in
    // lower case when `kIgnoringCase`.
    template <bool kIgnoringCase>
    static bool begins(std::string_view token, std::string_view word) {
        if constexpr (!kIgnoringCase) return token.starts_with(word);
        if (word.size() > token.size()) return false;
        for (std::size_t k = 0; k < word.size(); ++k) {
            if (asciiLower(token[k]) != word[k]) return false;
        }
        return true;
    }

    // Marks the words found among the tokens `forEachToken` hands its visitor
    // (which returns false once every word is found); `anyToken` tells
    // whether there is one, which every empty word begins.
    template <bool kIgnoringCase = false, class ForEachToken>
    void find(bool anyToken, const ForEachToken& forEachToken) {
        found_.assign(lexicon_.size(), false);
        std::size_t left = lexicon_.size();
        if (anyToken) {
            for (std::size_t i : lexicon_.empty()) found_[i] = true;
            left -= lexicon_.empty().size();
        }
        if (left == 0) return;
        forEachToken([&](std::string_view token) {
            if (token.empty()) return true;
            for (std::size_t i : lexicon_.beginningWith(kIgnoringCase ? asciiLower(token[0]) : token[0])) {
                if (!found_[i] && begins<kIgnoringCase>(token, lexicon_.word(i))) {
                    found_[i] = true;
                    --left;
                }
            }
            return left > 0;
        });
    }

    const Lexicon& lexicon_;
    std::string_view raw_;
    bool spaceless_;
    std::vector<bool> found_;
};

// The coverage of one candidate's texts: its header, and the header with each
// passage. A word is in the header with a passage when it is in either, so
// the header is looked up once.
class Coverage {
public:
    // Requires: `lexicon` is the query's and outlives the coverage.
    Coverage(const Retriever::Query& query, const Lexicon& lexicon, const Tokens& headerTokens, std::string_view header)
        : query_(query), lexicon_(lexicon), header_(headerTokens, header, query.spaceless, lexicon_) {
        for (std::size_t t = 0; t < query.terms.size(); ++t) headerTerms_.push_back(header_.has(t));
        std::size_t word = query.terms.size();
        for (const auto& [term, words] : query.synonyms) {
            bool inHeader = false;
            for (std::size_t w = 0; w < words.size(); ++w, ++word) inHeader = inHeader || header_.has(word);
            headerSynonyms_.push_back(inHeader);
        }
        consider(nullptr, -1);
    }

    // Measures the header with passage `index`, whose words are found in `passage`.
    void consider(const Presence& passage, int index) { consider(&passage, index); }

    double best() const { return query_.totalWeight > 0 ? best_ : 1.0; }
    // The text that reached the best coverage: -1 for the header alone, else a passage.
    int bestIndex() const { return bestIndex_; }
    const std::set<std::string>& matched() const { return matched_; }
    bool synonym() const { return synonym_; }
    bool hasEvidence() const { return query_.terms.empty() || !matched_.empty() || synonym_; }

private:
    void consider(const Presence* passage, int index) {
        double sum = 0;
        for (std::size_t t = 0; t < query_.terms.size(); ++t) {
            const std::string& term = query_.terms[t];
            if (headerTerms_[t] || (passage && passage->has(t))) {
                sum += query_.weights.at(term);
                matched_.insert(term);
            }
        }
        double credit = 0;
        std::size_t s = 0, word = query_.terms.size();
        for (const auto& [term, words] : query_.synonyms) {
            const bool inHeader = headerSynonyms_[s++];
            const std::size_t first = word;
            word += words.size();
            if (matched_.count(term)) continue;
            bool present = inHeader;
            for (std::size_t w = first; passage && !present && w < word; ++w) present = passage->has(w);
            if (present) {
                synonym_ = true;
                credit = std::max(credit, query_.weights.at(term));
            }
        }
        double coverage = query_.totalWeight > 0 ? (sum + 0.6 * credit) / query_.totalWeight : 1.0;
        if (coverage > best_ || index < 0) {
            if (coverage > best_) best_ = coverage;
            bestIndex_ = index;
        }
    }

    const Retriever::Query& query_;
    const Lexicon& lexicon_;
    Presence header_;
    std::vector<bool> headerTerms_;
    std::vector<bool> headerSynonyms_;
    std::set<std::string> matched_;
    bool synonym_ = false;
    double best_ = 0;
    int bestIndex_ = -1;
};

// The share of the term weight found among the identifier words of the name.
double nameWeightShare(const Retriever::Query& query, std::string_view name) {
    if (query.totalWeight <= 0) return 0;
    std::vector<std::string> words = Symbols::splitIdentifier(PathNames::stem(name));
    std::string raw = Text::joined(words, " ");
    double sum = 0;
    for (const std::string& term : query.terms) {
        if (Retriever::contains(term, words, raw, query.spaceless)) sum += query.weights.at(term);
    }
    return sum / query.totalWeight;
}

bool isLocalized(const std::string& path, const LocaleTrees& trees) {
    return Localization::resource(path).has_value() || trees.resource(path).has_value();
}


// The texts of the candidate's first chunks, cut to a shared budget of
// characters. While the chunks hold fewer bytes than the budget, none is cut
// and none needs counting: a character is at least one byte.
std::vector<std::string_view> passagesOf(const Retriever::Query& query, const Retriever::Candidate& candidate) {
    std::vector<const std::string*> texts;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < candidate.group.size() && i < kMaxPassages; ++i) {
        auto row = query.chunkRows.find(candidate.group[i].first);
        if (row == query.chunkRows.end()) continue;
        texts.push_back(&row->second.text);
        bytes += row->second.text.size();
    }
    std::vector<std::string_view> passages;
    if (bytes < kPassageBudget) {
        for (const std::string* text : texts) passages.emplace_back(*text);
        return passages;
    }
    std::size_t budget = kPassageBudget;
    for (const std::string* text : texts) {
        if (budget < 1) break;
        Text::CharacterPrefix prefix = Text::characterPrefix(*text, budget);
        budget -= prefix.characters;
        passages.push_back(std::string_view(*text).substr(0, prefix.bytes));
    }
    return passages;
}


// One passage of a candidate as its coverage reads it.
struct PassageText {
    std::string_view passage;
    bool ascii = false;            // the passage is known to be ASCII
    std::string raw;               // the header, a space and the folded passage; empty until folded()
    std::optional<Tokens> tokens;  // of the folded passage, once made

    // The folded passage, inside `raw`, which it makes on first need. An ASCII
    // text folds to its ASCII lower case, which needs no folding.
    std::string_view folded(const std::string& header) {
        if (raw.empty()) {
            raw.reserve(header.size() + 1 + passage.size());
            (raw += header) += ' ';
            if (!ascii) {
                raw += TextFold::fold(passage);
            } else {
                raw += passage;
                std::transform(raw.begin() + static_cast<std::ptrdiff_t>(header.size() + 1), raw.end(),
                               raw.begin() + static_cast<std::ptrdiff_t>(header.size() + 1), asciiLower);
            }
        }
        return std::string_view(raw).substr(header.size() + 1);
    }
};

// The factors after the phrase and proximity, in their order.
double timesRecordFactors(double score, const CandidateProspect& p) {
    score *= p.name;
    score *= p.docType;
    score *= p.matchedName;
    score *= p.recent;
    score *= p.kind;
    score *= p.generated;
    score *= p.localized;
    return score;
}

// The largest share of the total weight one text can hold: 1, unless some
// weight is negative (a count above the chunk total).
double coverageCeiling(const Retriever::Query& query) {
    if (query.totalWeight <= 0) return 1;
    double positive = 0;
    for (const auto& [term, weight] : query.weights) positive += std::max(weight, 0.0);
    return std::max(1.0, positive / query.totalWeight);
}

}  // namespace

std::optional<CandidateProspect> CandidateScoring::prospect(const Retriever::Query& query,
                                                            const Retriever::Candidate& candidate,
                                                            std::size_t position, double now) {
    auto record = query.records.find(candidate.fileID);
    if (record == query.records.end()) return std::nullopt;
    const FileRecord& file = record->second;
    if (!query.filters.matches(file.path, file.name, file.uttype)) return std::nullopt;
    CandidateProspect p;
    p.candidate = position;
    p.file = &file;
    auto enrichment = query.enrichments.find(candidate.fileID);
    if (enrichment != query.enrichments.end()) p.facts = &enrichment->second;

    bool hasSymbols = std::any_of(candidate.group.begin(), candidate.group.end(), [&](const auto& pair) {
        auto row = query.chunkRows.find(pair.first);
        return row != query.chunkRows.end() && row->second.source == "symbols";
    });
    if (hasSymbols) p.symbols = query.preferCode ? 1.9 : 1.3;
    double share = nameWeightShare(query, file.name);
    p.name = 1 + 1.2 * share * share;
    if (query.docType && p.facts && p.facts->docType && Text::lowercased(*p.facts->docType) == *query.docType) {
        p.docType = 1.5;
    }
    p.foldedName = TextFold::fold(file.name);
    p.identity = std::to_string(file.size) + "|" + p.foldedName;
    p.nameMatches = !query.foldedQuery.empty() && p.foldedName.find(query.foldedQuery) != std::string::npos;
    if (p.nameMatches) p.matchedName = 1.4;
    if ((now - file.modifiedAt) / kSecondsPerDay < 90) p.recent = 1.1;
    const std::optional<std::size_t> listed = query.corpus->position(file.id);
    p.kind = Retriever::kindWeight(file.name, file.uttype, query.preferCode,
                                   listed && query.corpus->isRepositoryDoc(*listed));
    std::string foldedBase(PathNames::stem(p.foldedName));
    if (p.nameMatches && !foldedBase.empty() &&
        Text::graphemeCount(query.foldedQuery) >= 0.6 * Text::graphemeCount(foldedBase)) {
        p.kind = std::max(p.kind, 1.0);
    }
    p.generated = Retriever::generatedPenalty(file.path, file.name);
    if (isLocalized(file.path, query.corpus->localeTrees)) p.localized = 0.5;

    const double ceiling = coverageCeiling(query);
    double bound = candidate.score * std::max(ceiling * ceiling, 0.02) * p.symbols;
    if (query.terms.size() >= 2) bound *= kPhraseFactor * kBestProximity;
    // A margin for the rounding of products taken in another order.
    p.bound = timesRecordFactors(bound, p) * (1 + 1e-9);
    return p;
}

std::string_view CandidateScoring::folderOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::vector<std::string> CandidateScoring::pathWords(const std::vector<std::string>& folderWords,
                                                     std::string_view path) {
    const std::size_t slash = path.rfind('/');
    std::vector<std::string> words = folderWords;
    // The path's words are those of its pieces between "/", ".", "-", "_" and
    // " ", in order, so the folder's pieces come first; "/" ends the last one.
    for (std::string& word : Symbols::pathWords(slash == std::string_view::npos ? path : path.substr(slash + 1))) {
        const bool inFolder = std::find(folderWords.begin(), folderWords.end(), word) != folderWords.end();
        if (!inFolder) words.push_back(std::move(word));
    }
    return words;
}

WordsByFirstByte CandidateScoring::lexicon(const Retriever::Query& query) {
    WordsByFirstByte lexicon;
    for (const std::string& term : query.terms) lexicon.add(term);
    for (const auto& [term, words] : query.synonyms) {
        for (const std::string& word : words) lexicon.add(word);
    }
    return lexicon;
}

std::optional<SearchResult> CandidateScoring::score(const Retriever::Query& query, const WordsByFirstByte& lexicon,
                                                    const Retriever::Candidate& candidate,
                                                    const CandidateProspect& p) {
    const FileRecord& file = *p.file;
    const IndexStore::EnrichmentEntry* facts = p.facts;

    // Coverage over the header and over the header with each passage.
    std::string header = TextFold::fold(file.name + " " + file.path + " " + (facts && facts->title ? *facts->title : "") +
                                        " " + Text::joined(pathWords(*p.folderWords, file.path), " "));
    Tokens headerTokens = Retriever::tokenize(header, kTokenLimit);
    Coverage coverage(query, lexicon, headerTokens, header);
    const std::vector<std::string_view> passages = passagesOf(query, candidate);
    std::vector<PassageText> texts(passages.size());
    for (std::size_t i = 0; i < passages.size(); ++i) {
        PassageText& text = texts[i];
        text.passage = passages[i];
        const int index = static_cast<int>(i);
        // Most passages are ASCII, and most candidates found by meaning alone
        // hold no query word: such a passage is read on its bytes, and folded
        // and split into tokens only should the phrase and proximity of the
        // best text need it.
        if (!query.spaceless && Text::isASCII(text.passage)) {
            text.ascii = true;
            coverage.consider(Presence::ofUnfoldedASCII(text.passage, lexicon), index);
            continue;
        }
        const std::string_view folded = text.folded(header);
        if (Text::isASCII(folded)) {
            coverage.consider(Presence::ofASCII(folded, text.raw, query.spaceless, lexicon), index);
        } else if (!query.spaceless && !lexicon.anyWithin(folded)) {
            // No word stands anywhere in the text, so none begins one of its
            // tokens (an empty word would stand everywhere).
            coverage.consider(Presence(Tokens(), text.raw, false, lexicon), index);
        } else {
            text.tokens = Retriever::tokenize(folded, kTokenLimit);
            coverage.consider(Presence(*text.tokens, text.raw, query.spaceless, lexicon), index);
        }
    }
    if (!coverage.hasEvidence()) return std::nullopt;
    const int bestText = coverage.bestIndex();

    // The chain of multipliers.
    const double covered = coverage.best();
    double score = candidate.score * std::max(covered * covered, 0.02);
    score *= p.symbols;
    if (query.terms.size() >= 2) {
        PassageText* best = bestText < 0 ? nullptr : &texts[static_cast<std::size_t>(bestText)];
        const std::string_view bestFolded = best ? best->folded(header) : std::string_view();
        const std::string& bestRaw = best ? best->raw : header;
        if (!query.foldedQuery.empty() && bestRaw.find(query.foldedQuery) != std::string::npos) score *= kPhraseFactor;
        if (!query.spaceless) {
            // The header's tokens, then the best passage's; those of a passage
            // that folds to ASCII are read off its bytes, as tokenize splits them.
            TermPositions positions(lexicon, query.terms.size());
            for (std::string_view token : headerTokens) positions.add(token);
            if (best && !best->tokens && !Text::isASCII(bestFolded)) {
                best->tokens = Retriever::tokenize(bestFolded, kTokenLimit);
            }
            if (best && best->tokens) {
                for (std::string_view token : *best->tokens) positions.add(token);
            } else if (best) {
                forEachASCIIWord(bestFolded, [&](std::string_view token) {
                    positions.add(token);
                    return true;
                });
            }
            score *= positions.boost();
        }
    }
    score = timesRecordFactors(score, p);

    // The best chunk, the reason and the result.
    const std::string* text = &kNoText;
    std::string source;
    if (candidate.bestChunk) {
        auto row = query.chunkRows.find(*candidate.bestChunk);
        if (row != query.chunkRows.end()) text = &row->second.text;
        source = row == query.chunkRows.end() ? "body" : row->second.source;
    }
    const bool nameOnly = !candidate.bestChunk;
    std::string why = nameOnly ? "filename"
                      : source == "symbols" ? "declares"
                      : coverage.matched().empty() && coverage.synonym()
                          ? "similar wording"
                          : Retriever::reason(query.denseList, query.lexicalList, *candidate.bestChunk);
    const std::string ext = PathNames::extension(file.name);
    SearchResult result(file.id, file.path, file.name, score, "", why);
    result.badge = ResultBadge::make(source, source == "symbols" ? *text : "", query.terms,
                                     Extractor::imageExtensions().count(ext) > 0, static_cast<int>(file.ocrChars),
                                     nameOnly, why);
    if (facts) {
        result.title = facts->title;
        result.docType = facts->docType;
    }
    result.hasLexicalSupport = !coverage.matched().empty();
    result.isCode = SourceFiles::isCode(file.name, file.uttype) || Retriever::demotedButVisible().count(ext);
    result.matchedName = p.nameMatches;
    result.coverage = covered;
    result.matchedTerms.assign(coverage.matched().begin(), coverage.matched().end());
    result.identity = p.identity;
    result.sceneLabels = file.sceneLabels;
    result.caption = file.caption;
    return result;
}

namespace {

// The snippet of a result: the text around the query in its file's best chunk.
std::string snippetOf(const Retriever::Query& query, const std::vector<Retriever::Candidate>& candidates,
                      int64_t fileID) {
    auto candidate = std::find_if(candidates.begin(), candidates.end(),
                                  [&](const Retriever::Candidate& c) { return c.fileID == fileID; });
    const std::string* text = &kNoText;
    if (candidate != candidates.end() && candidate->bestChunk) {
        auto row = query.chunkRows.find(*candidate->bestChunk);
        if (row != query.chunkRows.end()) text = &row->second.text;
    }
    return Retriever::snippet(*text, query.freeText, query.terms, kSnippetWidth);
}

}  // namespace

bool CandidateScoring::dropsPartialMatches(const Retriever::Query& query, const std::vector<SearchResult>& results) {
    if (query.terms.size() < 2) return false;
    const auto full = std::count_if(results.begin(), results.end(), isFullMatch);
    return full >= std::min(query.limit, kEnoughFullMatches);
}

std::vector<SearchResult> CandidateScoring::ranked(const Retriever::Query& query, std::vector<SearchResult> results,
                                                   int* partialMatchesDropped, int* duplicatesCollapsed) {
    // Partial matches give way when enough results cover the whole query.
    if (dropsPartialMatches(query, results)) {
        const std::size_t before = results.size();
        std::erase_if(results, [](const SearchResult& r) { return !isFullMatch(r); });
        if (partialMatchesDropped) *partialMatchesDropped += static_cast<int>(before - results.size());
    }
    std::stable_sort(results.begin(), results.end(), [](const SearchResult& a, const SearchResult& b) {
        return a.score > b.score || (a.score == b.score && a.path < b.path);
    });
    const std::size_t before = results.size();
    results = Retriever::collapseLocalizations(Retriever::collapseDuplicates(results), query.corpus->localeTrees);
    if (duplicatesCollapsed) *duplicatesCollapsed += static_cast<int>(before - results.size());
    return results;
}

Retriever::Outcome Retriever::scoreAndShape(const Query& query, std::vector<Candidate>& candidates,
                                            SearchDiagnostics diagnostics) {
    const bool multiTerm = query.terms.size() >= 2;
    const double now = environment_.now ? environment_.now() : 0;
    std::vector<SearchResult> results = CandidateScoring::scoreAll(query, candidates, now, scoreEveryCandidate_);
    diagnostics.lexicalEvidence = static_cast<int>(results.size());
    results = CandidateScoring::ranked(query, std::move(results), &diagnostics.partialMatchesDropped,
                                       &diagnostics.duplicatesCollapsed);
    if (!query.preferCode) {
        Diversified diversified = diversify(results);
        diagnostics.directoryCrowded = static_cast<int>(diversified.deferred.size());
        CodeDeferral deferral = deferCode(diversified, query.limit);
        diagnostics.codeDeferred = deferral.withheld;
        results = std::move(deferral.results);
    }
    std::size_t beforeCut = std::min(results.size(), static_cast<std::size_t>(query.limit));
    if (results.size() > beforeCut) results.resize(beforeCut);
    results = cutAtCliff(results);
    diagnostics.tailCut = static_cast<int>(beforeCut - results.size());
    for (SearchResult& result : results) result.snippet = snippetOf(query, candidates, result.fileID);

    if (multiTerm) {
        std::set<std::string> found;
        for (const SearchResult& r : results) found.insert(r.matchedTerms.begin(), r.matchedTerms.end());
        std::vector<std::string> unmatched;
        for (const std::string& term : query.terms) {
            if (!found.count(term)) unmatched.push_back(term);
        }
        std::stable_sort(unmatched.begin(), unmatched.end(), [&](const std::string& a, const std::string& b) {
            return query.weights.at(a) > query.weights.at(b);
        });
        diagnostics.unmatchedTerms = std::move(unmatched);
    }
    diagnostics.fuseMS = SearchClock::ms(query.fuseStart);
    return Outcome{std::move(results), std::move(diagnostics)};
}

}  // namespace quarn
