// The shaping of Retriever's final result list: copies and translations merged,
// crowding folders and names deferred, code moved behind, the weak tail cut.
#include <unordered_map>

#include "QuarnKit/Search/Retriever.hpp"
#include "QuarnKit/Support/Language/TextFold.hpp"

namespace quarn {
namespace {

// "a/b.txt" gives "a"; a path without a slash, or with its only slash in front, gives an empty
// string, so such files count as one folder.
std::string folderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The path's own reading wins only if it names a locale; otherwise the trees decide, and their
// answer may be nothing.
std::optional<LocaleResource> localeResource(const std::string& path, const LocaleTrees& trees) {
    auto own = Localization::resource(path);
    if (own && !own->locale.empty()) return own;
    return trees.resource(path);
}

}  // namespace

std::vector<SearchResult> Retriever::collapseDuplicates(const std::vector<SearchResult>& results) {
    std::vector<SearchResult> out;
    std::unordered_map<std::string, std::size_t> first;
    for (const SearchResult& result : results) {
        // Results without an identity are never merged, not even with each other.
        if (result.identity.empty()) {
            out.push_back(result);
            continue;
        }
        // Keeps a position in the output, not a pointer, since later appends may move the
        // elements. For a known identity emplace changes nothing and returns the earlier entry.
        auto [it, inserted] = first.emplace(result.identity, out.size());
        if (inserted) {
            out.push_back(result);
        } else {
            out[it->second].duplicatePaths.push_back(result.path);
        }
    }
    return out;
}

std::vector<SearchResult> Retriever::collapseLocalizations(const std::vector<SearchResult>& results,
                                                           const LocaleTrees& trees) {
    std::vector<SearchResult> out;
    std::unordered_map<std::string, std::size_t> first;
    for (const SearchResult& result : results) {
        auto resource = localeResource(result.path, trees);
        if (!resource) {
            out.push_back(result);
            continue;
        }
        auto [it, inserted] = first.emplace(resource->groupKey, out.size());
        if (inserted) {
            out.push_back(result);
        } else {
            // Only the locale of the later copy survives; the row shown is the one that came
            // first.
            out[it->second].otherLocales.push_back(resource->locale);
        }
    }
    return out;
}

Retriever::Diversified Retriever::diversify(const std::vector<SearchResult>& results) {
    Diversified out;
    std::unordered_map<std::string, int> perFolder, perName;
    for (const SearchResult& result : results) {
        int& folder = perFolder[folderOf(result.path)];
        int& name = perName[TextFold::fold(result.name)];
        // The counts are read before this result is added: the first two see 0 and 1 and stay, the
        // third sees 2 and is deferred. Deferred results and name matches are counted too, so they
        // use up places for those that follow.
        bool stays = (folder <= 1 && name <= 1) || result.matchedName;
        ++folder;
        ++name;
        (stays ? out.kept : out.deferred).push_back(result);
    }
    return out;
}

Retriever::CodeDeferral Retriever::deferCode(const Diversified& diversified, int limit) {
    std::vector<SearchResult> front, back;
    // Kept results are read before deferred ones, so a crowded document falls behind the kept
    // documents but still comes ahead of code whose name did not match.
    for (const auto* list : {&diversified.kept, &diversified.deferred}) {
        for (const SearchResult& result : *list) {
            (!result.isCode || result.matchedName ? front : back).push_back(result);
        }
    }
    CodeDeferral out;
    // The front list is returned whole, so it may be longer than `limit`.
    if (static_cast<int>(front.size()) >= limit) {
        out.withheld = static_cast<int>(back.size());
        out.results = std::move(front);
        return out;
    }
    out.results = std::move(front);
    out.results.insert(out.results.end(), back.begin(), back.end());
    return out;
}

std::vector<SearchResult> Retriever::cutAtCliff(const std::vector<SearchResult>& results) {
    if (results.size() < 3) return results;
    for (std::size_t i = 1; i + 1 < results.size(); ++i) {
        // A NaN on either side makes the comparison false: never a cut.
        if (results[i].score > 10 * results[i + 1].score) {
            return {results.begin(), results.begin() + static_cast<std::ptrdiff_t>(i) + 1};
        }
    }
    return results;
}

}  // namespace quarn
