// Retriever's filter-only listing: the newest files that pass the filters.
#include "QuarnKit/Extract/Extractor.hpp"
#include "QuarnKit/Search/Retriever.hpp"
#include "QuarnKit/Support/PathNames.hpp"
#include "QuarnKit/Support/SourceFiles.hpp"

namespace quarn {

std::vector<SearchResult> Retriever::browse(const QueryFilters& filters, int limit) {
    struct Row {
        int64_t id;
        std::string path, name, uttype;
        double modifiedAt;
        int64_t ocrChars;
    };
    std::vector<Row> rows = store_.db().query(
        "SELECT id, path, name, uttype, modified_at, ocr_chars FROM files ORDER BY modified_at DESC;", {},
        [](const Statement& s) { return Row{s.integer(0), s.text(1), s.text(2), s.text(3), s.real(4), s.integer(5)}; });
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
        // Nothing was typed: the badge tells what kind of file passed the filters.
        result.badge = ResultBadge::listing(Extractor::imageExtensions().count(PathNames::extension(row.name)) > 0,
                                            static_cast<int>(row.ocrChars), SourceFiles::isCode(row.name, row.uttype));
        if (auto facts = store_.enrichment(row.id)) {
            result.title = facts->title;
            result.docType = facts->docType;
        }
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace quarn
