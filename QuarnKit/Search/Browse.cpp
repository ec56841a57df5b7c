// Retriever's filter-only listing: the newest files that pass the filters.
#include "QuarnKit/Search/Retriever.hpp"

namespace quarn {

std::vector<SearchResult> Retriever::browse(const QueryFilters& filters, int limit) {
    struct Row {
        int64_t id;
        std::string path, name, uttype;
        double modifiedAt;
    };
    std::vector<Row> rows = store_.db().query(
        "SELECT id, path, name, uttype, modified_at FROM files ORDER BY modified_at DESC;", {},
        [](const Statement& s) { return Row{s.integer(0), s.text(1), s.text(2), s.text(3), s.real(4)}; });
    // The files of the corpus are tested in memory; a row written after the
    // corpus was built is tested on its own.
    const Corpus& corpus = this->corpus();
    const std::vector<bool> passing = corpus.passing(filters);
    auto passes = [&](const Row& row) {
        const std::optional<std::size_t> at = corpus.position(row.id);
        if (at && corpus.files[*at].path == row.path && corpus.files[*at].uttype == row.uttype) return bool(passing[*at]);
        return filters.matches(row.path, row.name, row.uttype);
    };
    std::vector<SearchResult> results;
    for (const Row& row : rows) {
        if (static_cast<int>(results.size()) >= limit) break;
        if (!passes(row)) continue;
        SearchResult result(row.id, row.path, row.name, row.modifiedAt, "", "recent");
        if (auto facts = store_.enrichment(row.id)) {
            result.title = facts->title;
            result.docType = facts->docType;
        }
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace quarn
