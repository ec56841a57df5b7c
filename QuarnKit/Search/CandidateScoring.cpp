// CandidateScoring::scoreAll: the candidates of one search scored in rounds,
// best bound first, until no candidate left can change the returned list.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <thread>
#include <unordered_set>
#include <vector>

#include "QuarnKit/Extract/Symbols.hpp"
#include "QuarnKit/Search/SearchPlan.hpp"

namespace quarn {
namespace {

constexpr std::size_t kMaxScoringThreads = 4;
constexpr std::size_t kCandidatesPerThread = 32;
// The first round scores this many candidates, or twice the limit when that
// is more; each later round as many as all rounds before it.
constexpr std::size_t kFirstRound = 64;

using Scored = std::vector<std::optional<SearchResult>>;

// Calls work(i) once for each i in [0, count), spread over a few threads:
// each call stands on its own, so what they compute is the same on any
// number of threads.
template <class Work>
void inParallel(std::size_t count, const Work& work) {
    const std::size_t threads =
        std::min<std::size_t>({kMaxScoringThreads, std::max(1u, std::thread::hardware_concurrency()),
                               (count + kCandidatesPerThread - 1) / kCandidatesPerThread});
    std::atomic<std::size_t> next{0};
    auto loop = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
    };
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(loop);
    loop();
}

// Scores the prospects at positions [from, to) of `order` into `scored`
// (indexed like `prospects`).
void scoreRound(const Retriever::Query& query, const WordsByFirstByte& lexicon,
                const std::vector<Retriever::Candidate>& candidates, const std::vector<CandidateProspect>& prospects,
                const std::vector<std::size_t>& order, std::size_t from, std::size_t to, Scored& scored) {
    inParallel(to - from, [&](std::size_t i) {
        const CandidateProspect& p = prospects[order[from + i]];
        scored[order[from + i]] = CandidateScoring::score(query, lexicon, candidates[p.candidate], p);
    });
}

std::vector<SearchResult> resultsOf(const Scored& scored) {
    std::vector<SearchResult> results;
    for (const auto& result : scored) {
        if (result) results.push_back(*result);
    }
    return results;
}

// The identities of the results the list shaping returns first, when the
// results scored so far decide them against any candidate that scores at most
// `bound`; none otherwise. Such a candidate ranks behind every returned
// result, so it can neither come before one nor change whether one is kept
// in place by the diversity step, which counts the results ranked before.
std::optional<std::unordered_set<std::string>> settledIdentities(const Retriever::Query& query,
                                                                 const Scored& scored, double bound) {
    std::vector<SearchResult> results = resultsOf(scored);
    // With too few full matches so far, a candidate left may still make the
    // partial ones go.
    if (query.terms.size() >= 2 && !CandidateScoring::dropsPartialMatches(query, results)) return std::nullopt;
    std::vector<SearchResult> list = CandidateScoring::ranked(query, std::move(results));
    if (!query.preferCode) {
        // The results kept in place come first, code that did not match its
        // name behind the others.
        Retriever::Diversified diversified = Retriever::diversify(list);
        list.clear();
        for (SearchResult& result : diversified.kept) {
            if (!result.isCode || result.matchedName) list.push_back(std::move(result));
        }
    }
    const auto limit = static_cast<std::size_t>(query.limit);
    if (list.size() < limit) return std::nullopt;
    std::unordered_set<std::string> identities;
    for (std::size_t i = 0; i < limit; ++i) {
        if (!(list[i].score > bound)) return std::nullopt;
        identities.insert(list[i].identity);
    }
    return identities;
}

// Whether the list shaping would merge the candidate into a returned result.
bool mayMergeInto(const CandidateProspect& p, const std::unordered_set<std::string>& returned) {
    return p.localized != 1 || returned.count(p.identity) > 0;
}

}  // namespace

std::vector<SearchResult> CandidateScoring::scoreAll(const Retriever::Query& query,
                                                     const std::vector<Retriever::Candidate>& candidates,
                                                     double now, bool everyCandidate) {
    std::vector<std::optional<CandidateProspect>> every(candidates.size());
    inParallel(candidates.size(), [&](std::size_t i) { every[i] = prospect(query, candidates[i], i, now); });
    std::vector<CandidateProspect> prospects;
    for (std::optional<CandidateProspect>& p : every) {
        if (p) prospects.push_back(std::move(*p));
    }
    // The words of each candidate's folder, once per folder: candidates
    // often share one.
    std::unordered_map<std::string_view, std::vector<std::string>> folderWords;
    for (const CandidateProspect& p : prospects) folderWords.try_emplace(folderOf(p.file->path));
    std::vector<std::pair<const std::string_view, std::vector<std::string>>*> folders;
    for (auto& entry : folderWords) folders.push_back(&entry);
    inParallel(folders.size(), [&](std::size_t i) { folders[i]->second = Symbols::pathWords(folders[i]->first); });
    for (CandidateProspect& p : prospects) p.folderWords = &folderWords.at(folderOf(p.file->path));

    std::vector<std::size_t> order(prospects.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // A bound that is not a number bounds nothing: such candidates go first.
    auto key = [&](std::size_t i) {
        const double b = prospects[i].bound;
        return std::isnan(b) ? std::numeric_limits<double>::infinity() : b;
    };
    if (!everyCandidate) std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) > key(b); });

    const WordsByFirstByte lexicon = CandidateScoring::lexicon(query);
    Scored scored(prospects.size());
    std::size_t done = 0;
    std::size_t round = everyCandidate ? order.size() : std::max(kFirstRound, 2 * static_cast<std::size_t>(query.limit));
    while (done < order.size()) {
        const std::size_t end = std::min(order.size(), done + round);
        scoreRound(query, lexicon, candidates, prospects, order, done, end, scored);
        done = end;
        round = done;
        if (done == order.size()) break;
        auto returned = settledIdentities(query, scored, key(order[done]));
        if (!returned) continue;
        std::vector<std::size_t> merging;
        for (std::size_t i = done; i < order.size(); ++i) {
            if (mayMergeInto(prospects[order[i]], *returned)) merging.push_back(order[i]);
        }
        scoreRound(query, lexicon, candidates, prospects, merging, 0, merging.size(), scored);
        break;
    }

    return resultsOf(scored);
}

}  // namespace quarn
