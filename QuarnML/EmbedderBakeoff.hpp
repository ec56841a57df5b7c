// EmbedderBakeoff: compares the system embedder with the transformer embedder
// ("intfloat/multilingual-e5-small") on the user's own index. It samples
// chunks, embeds them with both, scores each probe query against each corpus
// and reports, per probe, the best score, the median score and the rank at
// which the file the probe was meant to find came up, and how long each
// embedder took for the corpus. Progress lines go to a caller's log callback.
//
// Thread safety: a bake-off uses its store's connection and is run by one
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QuarnKit/Index/IndexStore.hpp"

namespace quarn {

class EmbedderBakeoff {
public:
    struct Probe {
        std::string label;                  // the probe's name in the report
        std::string query;                  // the query text
        std::optional<std::string> expect;  // a piece of the path of the file that should match
    };

    struct Outcome {
        std::string label;
        double peak = 0;    // the best score
        double median = 0;  // the score at the middle rank
        std::optional<int> rankOfExpected;  // 1-based rank of the first result whose path contains expect

        [[nodiscard]] double gap() const { return peak - median; }
    };

    struct SampledChunk {
        std::int64_t chunkID = 0;
        std::int64_t fileID = 0;
        std::string text;
        std::string path;
    };

    struct Result {
        std::vector<Outcome> apple;  // the system embedder's outcomes
        std::vector<Outcome> mlx;    // the transformer embedder's outcomes
        std::int64_t appleMS = 0;    // the system embedder's time for the corpus
        std::int64_t mlxMS = 0;      // the transformer embedder's time for the corpus, load excluded
    };

    using Log = std::function<void(const std::string&)>;

    // The label of the system embedder's corpus line.
    static constexpr const char* kSystemLabel = "HashedTokenEmbedding";
    // Texts per transformer pass, and the batch starts that log a progress line.
    static constexpr std::size_t kBatchSize = 32;
    static constexpr std::size_t kLogEvery = 640;

    // Requires: `store` outlives the bake-off.
    explicit EmbedderBakeoff(IndexStore& store) : store_(store) {}

    // The first `limit` chunks (by id) longer than 80 characters, then, for
    // each target in order, the chunks longer than 40 characters of the files
    // whose path contains it (a LIKE pattern, not escaped) that are not taken
    // yet. Throws: SQLiteError.
    [[nodiscard]] std::vector<SampledChunk> sample(std::int64_t limit, const std::vector<std::string>& targets);

    // Samples `sampleSize` chunks plus the probes' targets, embeds them and
    // the probes with both embedders and scores them. Throws: SQLiteError
    // from the sampling; the transformer model's load error.
    [[nodiscard]] Result run(const std::vector<Probe>& probes, std::int64_t sampleSize, const Log& log);

    // The outcome of one probe: the dot products (in double precision) of
    // `query` with every corpus vector of its length, best first.
    [[nodiscard]] static Outcome cosineStats(const std::vector<float>& query,
                                             const std::vector<std::vector<float>>& corpus,
                                             const std::vector<std::string>& paths,
                                             const std::optional<std::string>& expect, const std::string& label);

private:
    IndexStore& store_;
};

}  // namespace quarn
