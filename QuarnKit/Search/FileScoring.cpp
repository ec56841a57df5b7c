// The second half of Retriever::searchSync: how much of the query each
// candidate file covers, the chain of score multipliers, the results, and the
// shaping of the final list.
#include <algorithm>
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

using Tokens = std::vector<std::string_view>;

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) out += (out.empty() ? "" : " ") + word;
    return out;
}

// The coverage of one candidate's texts (its header, and the header with each
// passage), kept across the texts examined.
class Coverage {
public:
    explicit Coverage(const Retriever::Query& query) : query_(query) {}

    void consider(const Tokens& tokens, std::string_view raw) {
        double sum = 0;
        for (const std::string& term : query_.terms) {
            if (Retriever::contains(term, tokens, raw, query_.spaceless)) {
                sum += query_.weights.at(term);
                matched_.insert(term);
            }
        }
        double credit = 0;
        for (const auto& [term, words] : query_.synonyms) {
            if (matched_.count(term)) continue;
            bool present = std::any_of(words.begin(), words.end(), [&](const std::string& word) {
                return Retriever::contains(word, tokens, raw, query_.spaceless);
            });
            if (present) {
                synonym_ = true;
                credit = std::max(credit, query_.weights.at(term));
            }
        }
        double coverage = query_.totalWeight > 0 ? (sum + 0.6 * credit) / query_.totalWeight : 1.0;
        if (coverage > best_ || !seen_) {
            if (coverage > best_) best_ = coverage;
            bestTokens_ = tokens;
            bestRaw_ = std::string(raw);
            seen_ = true;
        }
    }

    double best() const { return query_.totalWeight > 0 ? best_ : 1.0; }
    const std::set<std::string>& matched() const { return matched_; }
    bool synonym() const { return synonym_; }
    const Tokens& bestTokens() const { return bestTokens_; }
    const std::string& bestRaw() const { return bestRaw_; }
    bool hasEvidence() const { return query_.terms.empty() || !matched_.empty() || synonym_; }

private:
    const Retriever::Query& query_;
    std::set<std::string> matched_;
    bool synonym_ = false;
    bool seen_ = false;
    double best_ = 0;
    Tokens bestTokens_;
    std::string bestRaw_;
};

// The share of the term weight found among the identifier words of the name.
double nameWeightShare(const Retriever::Query& query, std::string_view name) {
    if (query.totalWeight <= 0) return 0;
    std::vector<std::string> words = Symbols::splitIdentifier(PathNames::stem(name));
    std::string raw = joined(words);
    double sum = 0;
    for (const std::string& term : query.terms) {
        if (Retriever::contains(term, words, raw, query.spaceless)) sum += query.weights.at(term);
    }
    return sum / query.totalWeight;
}

bool isLocalized(const std::string& path, const LocaleTrees& trees) {
    return Localization::resource(path).has_value() || trees.resource(path).has_value();
}


}  // namespace

Retriever::Outcome Retriever::scoreAndShape(const Query& query, std::vector<Candidate>& candidates,
                                            SearchDiagnostics diagnostics) {
    const Corpus& corpus = *query.corpus;
    const bool multiTerm = query.terms.size() >= 2;
    const double now = environment_.now ? environment_.now() : 0;
    std::vector<SearchResult> results;

    for (const Candidate& candidate : candidates) {
        auto record = query.records.find(candidate.fileID);
        if (record == query.records.end()) continue;
        const FileRecord& file = record->second;
        if (!query.filters.matches(file.path, file.name, file.uttype)) continue;
        auto enrichment = query.enrichments.find(candidate.fileID);
        const IndexStore::EnrichmentEntry* facts = enrichment == query.enrichments.end() ? nullptr : &enrichment->second;

        // Coverage over the header and over the header with each passage.
        std::string header = TextFold::fold(file.name + " " + file.path + " " + (facts && facts->title ? *facts->title : "") +
                                            " " + joined(Symbols::pathWords(file.path)));
        Tokens headerTokens = tokenize(header, kTokenLimit);
        Coverage coverage(query);
        coverage.consider(headerTokens, header);
        std::vector<std::string> raws;
        raws.reserve(candidate.passages.size());
        for (const std::string& passage : candidate.passages) {
            raws.push_back(header + " " + TextFold::fold(passage));
            Tokens tokens = headerTokens;
            Tokens passageTokens = tokenize(std::string_view(raws.back()).substr(header.size() + 1), kTokenLimit);
            tokens.insert(tokens.end(), passageTokens.begin(), passageTokens.end());
            coverage.consider(tokens, raws.back());
        }
        if (!coverage.hasEvidence()) continue;

        // The chain of multipliers.
        const double covered = coverage.best();
        double score = candidate.score * std::max(covered * covered, 0.02);
        bool hasSymbols = std::any_of(candidate.group.begin(), candidate.group.end(), [&](const auto& pair) {
            auto row = query.chunkRows.find(pair.first);
            return row != query.chunkRows.end() && row->second.source == "symbols";
        });
        if (hasSymbols) score *= query.preferCode ? 1.9 : 1.3;
        if (multiTerm) {
            if (!query.foldedQuery.empty() && coverage.bestRaw().find(query.foldedQuery) != std::string::npos) score *= 2;
            score *= proximityBoost(coverage.bestTokens(), query.terms, query.spaceless, coverage.bestRaw());
        }
        double share = nameWeightShare(query, file.name);
        score *= 1 + 1.2 * share * share;
        if (query.docType && facts && facts->docType && Text::lowercased(*facts->docType) == *query.docType) score *= 1.5;
        const std::string foldedName = TextFold::fold(file.name);
        const bool matchedName = !query.foldedQuery.empty() && foldedName.find(query.foldedQuery) != std::string::npos;
        if (matchedName) score *= 1.4;
        if ((now - file.modifiedAt) / kSecondsPerDay < 90) score *= 1.1;
        double kind = kindWeight(file.name, file.uttype, query.preferCode, corpus.repositoryDocs.count(file.id) > 0);
        std::string foldedBase(PathNames::stem(foldedName));
        if (matchedName && !foldedBase.empty() &&
            Text::graphemeCount(query.foldedQuery) >= 0.6 * Text::graphemeCount(foldedBase)) {
            kind = std::max(kind, 1.0);
        }
        score *= kind;
        score *= generatedPenalty(file.path, file.name);
        if (isLocalized(file.path, corpus.localeTrees)) score *= 0.5;

        // The best chunk, the reason and the result.
        std::string text, source;
        if (candidate.bestChunk) {
            auto row = query.chunkRows.find(*candidate.bestChunk);
            text = row == query.chunkRows.end() ? "" : row->second.text;
            source = row == query.chunkRows.end() ? "body" : row->second.source;
        }
        const bool nameOnly = !candidate.bestChunk;
        std::string why = nameOnly ? "filename"
                          : source == "symbols" ? "declares"
                          : coverage.matched().empty() && coverage.synonym()
                              ? "similar wording"
                              : reason(query.denseList, query.lexicalList, *candidate.bestChunk);
        const std::string ext = PathNames::extension(file.name);
        SearchResult result(file.id, file.path, file.name, score, snippet(text, query.freeText, query.terms, kSnippetWidth),
                            why);
        result.badge = ResultBadge::make(source, source == "symbols" ? text : "", query.terms,
                                         Extractor::imageExtensions().count(ext) > 0, static_cast<int>(file.ocrChars),
                                         nameOnly, why);
        if (facts) {
            result.title = facts->title;
            result.docType = facts->docType;
        }
        result.hasLexicalSupport = !coverage.matched().empty();
        result.isCode = SourceFiles::isCode(file.name, file.uttype) || demotedButVisible().count(ext);
        result.matchedName = matchedName;
        result.coverage = covered;
        result.matchedTerms.assign(coverage.matched().begin(), coverage.matched().end());
        result.identity = std::to_string(file.size) + "|" + foldedName;
        result.sceneLabels = file.sceneLabels;
        result.caption = file.caption;
        results.push_back(std::move(result));
    }
    diagnostics.lexicalEvidence = static_cast<int>(results.size());

    // Partial matches give way when enough results cover the whole query.
    if (multiTerm) {
        std::size_t full = std::count_if(results.begin(), results.end(), [](const SearchResult& r) { return r.coverage > 0.98; });
        if (full >= static_cast<std::size_t>(std::min(query.limit, 8))) {
            std::size_t before = results.size();
            std::erase_if(results, [](const SearchResult& r) { return !(r.coverage > 0.98); });
            diagnostics.partialMatchesDropped = static_cast<int>(before - results.size());
        }
    }
    std::stable_sort(results.begin(), results.end(), [](const SearchResult& a, const SearchResult& b) {
        return a.score > b.score || (a.score == b.score && a.path < b.path);
    });
    std::size_t before = results.size();
    results = collapseLocalizations(collapseDuplicates(results), corpus.localeTrees);
    diagnostics.duplicatesCollapsed = static_cast<int>(before - results.size());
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
