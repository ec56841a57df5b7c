/*
 * Moves chunks into the target vector space by paging through those that lack a vector there.
 * run() loads the model, fixes the size and upper id of the selection, then alternates between
 * reading a page, embedding it and writing it in one transaction. Only when the count written
 * reaches the count selected does it go on to delete the vectors of other spaces.
 */
#include "QuarnML/ReembedPass.hpp"

#include <chrono>
#include <limits>
#include <stdexcept>

namespace quarn {
namespace {

// The space test belongs in the join: a chunk with vectors only in other spaces then still yields
// a row with a null chunk_id and is selected. Its placeholder comes first, so space_ is the first
// bound value in each query built on this.
constexpr const char* kWithoutTargetVector =
    "FROM chunks c\n"
    "LEFT JOIN vectors v ON v.chunk_id = c.id AND v.space = ?\n"
    "WHERE v.chunk_id IS NULL";

double secondsSince(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace

std::int64_t ReembedPass::Report::perChunkMS() const {
    if (embedded <= 0) return 0;
    // Integer division rounds down: 12.5 seconds for 60 vectors is 12500 / 60, giving 208.
    return static_cast<std::int64_t>(elapsed * 1000) / embedded;
}

ReembedPass::ReembedPass(IndexStore& store, std::shared_ptr<MLXEmbedderBridge> embedder, std::string space)
    : store_(store), embedder_(std::move(embedder)), space_(std::move(space)) {
    if (!embedder_) throw std::invalid_argument("ReembedPass: no embedder");
}

ReembedPass::Report ReembedPass::run(int batchSize, const Progress& onProgress) {
    if (batchSize < 1) throw std::invalid_argument("ReembedPass: batch size below 1");
    const auto started = std::chrono::steady_clock::now();
    embedder_->load();

    Report report;
    report.chunks = countSelection();
    // A fixed upper bound lets the loop end even if chunks with higher ids are added while it
    // runs.
    const std::int64_t last = lastSelectedID();
    std::int64_t covered = 0;
    std::int64_t after = std::numeric_limits<std::int64_t>::min();
    for (;;) {
        const auto rows = nextRows(after, last, batchSize);
        if (rows.empty()) break;
        // Moves on before the batch is embedded, so a skipped batch is not read again; otherwise
        // the continue below could repeat it forever.
        after = rows.back().id;
        // Skipped batches count as covered. For 250 chunks in batches of 100, progress reads 100,
        // 200, 250, or 100, 250 if the second batch is skipped.
        covered += static_cast<std::int64_t>(rows.size());
        std::vector<std::string> texts;
        texts.reserve(rows.size());
        for (const auto& row : rows) texts.push_back(row.text);
        const auto vectors = embedder_->embedBatch(texts, MLXTextEmbedder::Role::passage);
        if (vectors.size() != rows.size()) continue;  // the model gave no usable batch: nothing written
        report.embedded += write(rows, vectors);
        if (onProgress) onProgress(covered, report.chunks);
    }

    report.shortfall = report.chunks > report.embedded ? report.chunks - report.embedded : 0;
    if (report.shortfall > 0) {
        report.elapsed = secondsSince(started);
        return report;
    }
    return sweepStrays(report, started);
}

std::int64_t ReembedPass::countSelection() {
    const auto rows = store_.db().query(std::string("SELECT COUNT(*) ") + kWithoutTargetVector + ";", {space_},
                                        [](const Statement& s) { return s.integer(0); });
    return rows.empty() ? 0 : rows.front();
}

std::int64_t ReembedPass::lastSelectedID() {
    // MAX over an empty selection is NULL, which COALESCE turns into 0.
    const auto rows = store_.db().query(std::string("SELECT COALESCE(MAX(c.id), 0) ") + kWithoutTargetVector + ";",
                                        {space_}, [](const Statement& s) { return s.integer(0); });
    return rows.empty() ? 0 : rows.front();
}

// Pages by id and not by offset, because written chunks leave the selection and an offset would
// then jump over unread ones.
std::vector<ReembedPass::Row> ReembedPass::nextRows(std::int64_t after, std::int64_t last, int limit) {
    return store_.db().query(std::string("SELECT c.id, c.text ") + kWithoutTargetVector +
                                 " AND c.id > ? AND c.id <= ?\nORDER BY c.id LIMIT ?;",
                             {space_, after, last, limit},
                             [](const Statement& s) { return Row{s.integer(0), s.text(1)}; });
}

std::int64_t ReembedPass::write(const std::vector<Row>& rows, const std::vector<std::vector<float>>& vectors) {
    return store_.db().transaction([&] {
        std::int64_t written = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // The chunk keeps its old vector and is not counted, which shows up as shortfall and
            // holds back the sweep.
            if (vectors[i].empty()) continue;
            // Removes the chunk's vectors in every space. Sharing a transaction with the insert
            // means a failure cannot leave the chunk with neither old nor new vector.
            store_.db().run("DELETE FROM vectors WHERE chunk_id = ?;", {rows[i].id});
            store_.insertVector(rows[i].id, space_, vectors[i]);
            ++written;
        }
        return written;
    });
}

ReembedPass::Report ReembedPass::sweepStrays(Report report, std::chrono::steady_clock::time_point started) {
    const auto counts = store_.db().query("SELECT COUNT(*) FROM vectors WHERE space != ?;", {space_},
                                          [](const Statement& s) { return s.integer(0); });
    const std::int64_t strays = counts.empty() ? 0 : counts.front();
    if (strays >= 1) {
        store_.db().run("DELETE FROM vectors WHERE space != ?;", {space_});
        report.straysRemoved = strays;
    }
    report.elapsed = secondsSince(started);
    return report;
}

}  // namespace quarn
