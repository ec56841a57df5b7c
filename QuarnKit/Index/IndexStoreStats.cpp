// Index statistics: seven totals and six breakdowns of the whole database.
#include "QuarnKit/Index/IndexStore.hpp"

namespace quarn {
namespace {

// Images by type identifier only (an SVG recognised by its suffix alone is not
// counted).
const std::string kImageTest =
    "uttype LIKE 'public.image%' OR uttype IN ('public.jpeg','public.png','public.heic')";

std::int64_t total(const SQLiteDB& db, const std::string& sql) {
    std::vector<std::int64_t> rows = db.query(sql, {}, [](const Statement& r) { return r.integer(0); });
    return rows.empty() ? 0 : rows.front();
}

IndexStore::Counts counts(const SQLiteDB& db, const std::string& sql) {
    return db.query(sql, {}, [](const Statement& r) { return std::pair(r.text(0), r.integer(1)); });
}

}  // namespace

IndexStore::Stats IndexStore::stats() {
    Stats stats;
    stats.files = total(db_, "SELECT COUNT(*) FROM files;");
    stats.chunks = total(db_, "SELECT COUNT(*) FROM chunks;");
    stats.vectors = total(db_, "SELECT COUNT(*) FROM vectors;");
    stats.enriched = total(db_, "SELECT COUNT(*) FROM enrichment WHERE status='ok';");
    Statement tiers = db_.prepare("SELECT tier, COUNT(*) FROM files GROUP BY tier;");
    while (tiers.step()) stats.byTier[tiers.integer(0)] = tiers.integer(1);
    tiers.finalize();
    stats.byType = counts(db_, "SELECT uttype, COUNT(*) c FROM files GROUP BY uttype ORDER BY c DESC LIMIT 12;");
    stats.images = total(db_, "SELECT COUNT(*) FROM files WHERE " + kImageTest + ";");
    stats.imagesBelowOCRGate =
        total(db_, "SELECT COUNT(*) FROM files WHERE (" + kImageTest + ") AND ocr_chars < 20;");
    stats.enrichFailures = counts(
        db_, "SELECT status, COUNT(*) c FROM enrichment WHERE status != 'ok' GROUP BY status ORDER BY c DESC;");
    stats.byScript = counts(db_, "SELECT script, COUNT(*) c FROM files GROUP BY script ORDER BY c DESC;");
    stats.byLanguage = counts(db_,
                              "SELECT language, COUNT(*) c FROM files WHERE language IS NOT NULL "
                              "GROUP BY language ORDER BY c DESC LIMIT 15;");
    stats.vectorsBySpace = counts(db_, "SELECT space, COUNT(*) c FROM vectors GROUP BY space ORDER BY c DESC;");
    // The same count as a LEFT JOIN of chunks and vectors, but the chunk ids of
    // the vectors come from one scan of the small vectors_space index (the "+"
    // keeps the planner from probing the vectors table itself, whose pages hold
    // the blobs: a probe per chunk reads the whole table).
    stats.filesWithoutVectors =
        total(db_, "SELECT COUNT(DISTINCT file_id) FROM chunks WHERE id NOT IN (SELECT +chunk_id FROM vectors);");
    return stats;
}

}  // namespace quarn
