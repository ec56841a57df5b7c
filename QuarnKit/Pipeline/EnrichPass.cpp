// The enrichment pass of an indexing run: document facts for the files that
// still lack them, after the last write.
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/Enricher.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn {
namespace {

constexpr int kChunksRead = 6;
constexpr std::size_t kShortestText = 20;  // characters; texts this short are passed over
constexpr int kProgressEvery = 5;

}  // namespace

// Ends at once when the model is unavailable, so the heuristic facts counted below come only from
// files whose language the model does not take.
void Indexer::enrichPass(IndexReport& report, const Progress& progress) {
    if (!enricher_->isAvailable()) return;
    for (const IndexStore::FileName& file : store_.filesNeedingEnrichment(options_.maxEnrichments)) {
        const std::string text = store_.textForFile(file.id, kChunksRead);
        // Such a file gets no saveEnrichment call and no count in the report.
        if (Text::graphemeCount(text) <= kShortestText) continue;
        const Enricher::Result result = enricher_->enrich(text, file.name, "English");
        report.enrichMS += result.latencyMS;

        const std::string status(Enricher::rawValue(result.status));
        std::optional<std::string> title, summary, docType, entities;
        if (result.facts) {
            title = result.facts->title;
            summary = result.facts->summary;
            docType = result.facts->docType;
            entities = joined(result.facts->entities, "; ");
        }
        // Runs on failure as well, with the four fields absent and the status telling the outcome.
        store_.saveEnrichment(file.id, title, summary, docType, entities, result.latencyMS, status);
        // Facts alone do not prove the model answered, since the heuristics also fill them; only
        // status ok raises the file to tier 2 here.
        if (result.facts && result.status == Enricher::Status::ok) {
            ++report.enriched;
            store_.db().run("UPDATE files SET tier = 2 WHERE id = ?;", {file.id});
        } else if (result.facts) {
            ++report.enrichedHeuristic;
        } else {
            // The key here is "error" or "empty_text", because enrich() returns facts with every
            // other status.
            ++report.enrichFailures[status];
        }
        if ((report.enriched + report.enrichedHeuristic) % kProgressEvery == 0 && progress) progress(report);
    }
}

}  // namespace quarn
