/*
 * Compares two embedders on the same rows: run() samples the index once, embeds the rows with the
 * system embedder and then with the transformer, and scores the probe queries against each corpus
 * through cosineStats(). A corpus holds vectors and paths as parallel arrays, so a score's corpus
 * index leads back to the file it came from. Scores and ranks stay within one embedder's corpus;
 * the two sets of vectors are never mixed. The times cover embedding the corpus, not the probe
 * queries or the model load.
 */
#include "QuarnML/EmbedderBakeoff.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "QuarnKit/Pipeline/Embedder.hpp"
#include "QuarnML/MLXTextEmbedder.hpp"

namespace quarn {
namespace {

// Vectors with the path of the chunk each belongs to.
struct Corpus {
    // vectors[i] belongs to paths[i]. Rows that gave no vector leave no gap, so i is not a row
    // number of the sample.
    std::vector<std::vector<float>> vectors;
    std::vector<std::string> paths;
};

using SteadyClock = std::chrono::steady_clock;

std::int64_t millisecondsSince(SteadyClock::time_point started) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started).count();
}

std::string corpusLine(const std::string& label, std::size_t vectors, std::int64_t ms) {
    return "  " + label + ": " + std::to_string(vectors) + " vectors, " + std::to_string(ms) + " ms";
}

// Reads columns by position, so both SELECTs in sample() must keep the order id, file_id, text,
// path.
EmbedderBakeoff::SampledChunk sampledChunk(const Statement& s) {
    return {s.integer(0), s.integer(1), s.text(2), s.text(3)};
}

// Every row's text by the system embedder, no script hint; rows without a
// vector are left out.
Corpus embedWithSystem(Embedder& system, const std::vector<EmbedderBakeoff::SampledChunk>& rows) {
    Corpus corpus;
    for (const auto& row : rows) {
        if (auto vector = system.embed(row.text, std::nullopt)) {
            corpus.vectors.push_back(std::move(vector->values));
            corpus.paths.push_back(row.path);
        }
    }
    return corpus;
}

// Every row's text as a passage, kBatchSize texts per pass; each returned
// non-empty row is paired with the path of the row at its position.
Corpus embedWithTransformer(MLXTextEmbedder& transformer, const std::vector<EmbedderBakeoff::SampledChunk>& rows,
                            const std::function<void(const std::string&)>& say) {
    Corpus corpus;
    for (std::size_t start = 0; start < rows.size(); start += EmbedderBakeoff::kBatchSize) {
        // The last batch may be short: 70 rows run as 0-32, 32-64 and 64-70.
        const std::size_t end = std::min(rows.size(), start + EmbedderBakeoff::kBatchSize);
        std::vector<std::string> texts;
        for (std::size_t i = start; i < end; ++i) texts.push_back(rows[i].text);
        auto vectors = transformer.embed(texts, MLXTextEmbedder::Role::passage);
        // The model may return fewer rows than texts; the missing tail is then left out. The
        // second bound keeps a surplus row from taking a path of the next batch.
        for (std::size_t i = 0; i < vectors.size() && start + i < end; ++i) {
            if (vectors[i].empty()) continue;
            corpus.vectors.push_back(std::move(vectors[i]));
            corpus.paths.push_back(rows[start + i].path);
        }
        // Batch starts are multiples of 32 and 640 is 20 batches, so lines come at 0, 640, 1280
        // and so on. The number counts the rows before this batch.
        if (start % EmbedderBakeoff::kLogEvery == 0)
            say("    embedded " + std::to_string(start) + "/" + std::to_string(rows.size()));
    }
    return corpus;
}

}  // namespace

std::vector<EmbedderBakeoff::SampledChunk> EmbedderBakeoff::sample(std::int64_t limit,
                                                                   const std::vector<std::string>& targets) {
    // The order by id makes the sample repeatable on an unchanged index.
    auto rows = store_.db().query(
        "SELECT c.id, c.file_id, c.text, f.path\n"
        "FROM chunks c JOIN files f ON f.id = c.file_id\n"
        "WHERE length(c.text) > 80\n"
        "ORDER BY c.id LIMIT ?;",
        {limit}, sampledChunk);
    // Ids already in the result, so a chunk that is in the sample or matches several targets
    // appears once.
    std::unordered_set<std::int64_t> taken;
    for (const auto& row : rows) taken.insert(row.chunkID);
    for (const auto& target : targets) {
        // There is no LIMIT here: targets add rows beyond `limit`. A 60-character chunk, too short
        // for the sample above, is taken.
        const auto matches = store_.db().query(
            "SELECT c.id, c.file_id, c.text, f.path\n"
            "FROM chunks c JOIN files f ON f.id = c.file_id\n"
            "WHERE f.path LIKE ? AND length(c.text) > 40;",
            {"%" + target + "%"}, sampledChunk);
        for (const auto& match : matches)
            if (taken.insert(match.chunkID).second) rows.push_back(match);
    }
    return rows;
}

EmbedderBakeoff::Outcome EmbedderBakeoff::cosineStats(const std::vector<float>& query,
                                                      const std::vector<std::vector<float>>& corpus,
                                                      const std::vector<std::string>& paths,
                                                      const std::optional<std::string>& expect,
                                                      const std::string& label) {
    std::vector<std::pair<double, std::size_t>> scored;  // score, corpus index
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        // Vectors of another length cannot be compared and are skipped. Positions in `scored` can
        // therefore differ from corpus positions, which is why the index is stored with the score.
        if (corpus[i].size() != query.size()) continue;
        double dot = 0;
        // This equals the cosine when both vectors have unit length; nothing is normalized here.
        for (std::size_t j = 0; j < query.size(); ++j) dot += double(query[j]) * double(corpus[i][j]);
        scored.emplace_back(dot, i);
    }
    Outcome outcome;
    outcome.label = label;
    // With nothing comparable, peak and median stay 0 and there is no rank.
    if (scored.empty()) return outcome;
    // Stable, so equal scores keep corpus order and ranks do not vary between runs.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    outcome.peak = scored.front().first;
    // For an even count this is the lower of the two middle scores: of 4 it takes index 2, the
    // third best. A single score is both peak and median, giving a gap of 0.
    outcome.median = scored[scored.size() / 2].first;
    if (!expect) return outcome;
    // The best-placed chunk of a matching file decides: a first match at index 2 gives rank 3.
    // Without a match the rank stays empty.
    for (std::size_t rank = 0; rank < scored.size(); ++rank) {
        if (paths[scored[rank].second].find(*expect) != std::string::npos) {
            outcome.rankOfExpected = static_cast<int>(rank + 1);
            break;
        }
    }
    return outcome;
}

EmbedderBakeoff::Result EmbedderBakeoff::run(const std::vector<Probe>& probes, std::int64_t sampleSize,
                                             const Log& log) {
    const auto say = [&](const std::string& line) {
        if (log) log(line);
    };
    // Passing the expected paths to sample() brings their chunks into the corpus even when they
    // lie outside the first `sampleSize`.
    std::vector<std::string> targets;
    for (const auto& probe : probes)
        if (probe.expect) targets.push_back(*probe.expect);
    const auto rows = sample(sampleSize, targets);
    say("  corpus sample: " + std::to_string(rows.size()) + " chunks (targets included)");

    Result result;
    Embedder system;
    auto started = SteadyClock::now();
    const Corpus systemCorpus = embedWithSystem(system, rows);
    result.appleMS = millisecondsSince(started);
    say(corpusLine(kSystemLabel, systemCorpus.vectors.size(), result.appleMS));
    for (const auto& probe : probes) {
        // A probe without a vector gets no outcome, so the two result lists can differ in length;
        // pair them by label, not by position.
        if (const auto vector = system.embed(probe.query, std::nullopt))
            result.apple.push_back(
                cosineStats(vector->values, systemCorpus.vectors, systemCorpus.paths, probe.expect, probe.label));
    }

    MLXTextEmbedder transformer(std::string(MLXTextEmbedder::defaultModelID), false);
    // Loaded before the clock restarts, which keeps the load out of mlxMS. A failure here ends the
    // run without a result.
    transformer.load();
    started = SteadyClock::now();
    const Corpus transformerCorpus = embedWithTransformer(transformer, rows, say);
    result.mlxMS = millisecondsSince(started);
    say(corpusLine(std::string(MLXTextEmbedder::defaultModelID), transformerCorpus.vectors.size(), result.mlxMS));
    for (const auto& probe : probes) {
        if (const auto vector = transformer.embedOne(probe.query, MLXTextEmbedder::Role::query))
            result.mlx.push_back(cosineStats(*vector, transformerCorpus.vectors, transformerCorpus.paths,
                                             probe.expect, probe.label));
    }
    return result;
}

}  // namespace quarn
