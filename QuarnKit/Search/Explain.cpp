// Retriever::explain: where one file's chunks stand for one query.
#include <algorithm>

#include "QuarnKit/Search/Retriever.hpp"
#include "QuarnKit/Support/Language/Script.hpp"
#include "QuarnKit/Support/Language/TextFold.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn {
namespace {

// Upper bound on the tokens taken from the folded text; a word past the first 20000 cannot make a
// term count as present.
constexpr int kTokenLimit = 20000;
constexpr int kPoolDepth = 400;

}  // namespace

std::optional<Retriever::Explanation> Retriever::explain(std::string_view queryText, std::string_view pathContains) {
    const std::string freeText = QueryFilters::parse(queryText).text;
    std::vector<IndexStore::FileRef> refs = store_.allFileRefs();
    // Takes the first match in the order the store lists its files; an ambiguous fragment silently
    // settles on that one.
    auto ref = std::find_if(refs.begin(), refs.end(), [&](const IndexStore::FileRef& r) {
        return Text::containsIgnoringCase(r.path, pathContains);
    });
    if (ref == refs.end()) return std::nullopt;

    Explanation out;
    out.fileID = ref->id;
    out.path = ref->path;
    out.terms = queryTerms(freeText);
    const int64_t fileID = ref->id;
    std::unordered_set<int64_t> chunkIDs = store_.chunkIDs(std::span<const int64_t>(&fileID, 1));
    const std::string script = Script::detect(freeText);

    // When the query cannot be embedded, the space, rank and cosine fields keep their defaults and
    // the term check below still runs.
    if (auto vector = embedder_->embedQuery(freeText, script)) {
        const VectorIndex& index = vectorIndex(vector->space);
        // Asks for as many hits as the index holds, so a chunk far below the pool still gets its
        // rank.
        std::vector<VectorHit> ranked = index.search(vector->values, static_cast<int>(index.ids().size()));
        out.querySpace = vector->space;
        out.chunksInSpace = static_cast<int>(index.ids().size());
        // With 1000 hits this reads index 399, with 150 the last one, 149; the empty check keeps
        // the subtraction from wrapping.
        if (!ranked.empty()) out.cosineAtPoolEdge = ranked[std::min<std::size_t>(kPoolDepth, ranked.size()) - 1].score;
        for (std::size_t i = 0; i < ranked.size(); ++i) {
            if (chunkIDs.count(ranked[i].id)) out.chunks.push_back({ranked[i].id, ranked[i].score, static_cast<int>(i + 1)});
        }
    }

    // The set has no fixed order; sorting makes the joined text, and what falls inside the token
    // limit, repeatable.
    std::vector<int64_t> ids(chunkIDs.begin(), chunkIDs.end());
    std::sort(ids.begin(), ids.end());
    auto rows = store_.chunks(ids);
    std::string haystack = ref->name + " " + ref->path;
    for (int64_t id : ids) {
        if (auto row = rows.find(id); row != rows.end()) haystack += " " + row->second.text;
    }
    // The tokens are views into this string, so it must outlive them.
    const std::string folded = TextFold::fold(haystack);
    const std::vector<std::string_view> tokens = tokenize(folded, kTokenLimit);
    const bool spaceless = Script::isSpaceless(script);
    for (const std::string& term : out.terms) {
        if (contains(term, tokens, folded, spaceless)) out.termsPresent.push_back(term);
    }
    out.isProjectSource = store_.projectSourceFileIDs().count(ref->id) > 0;
    return out;
}

}  // namespace quarn
