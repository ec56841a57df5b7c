// ReembedPass: moves an index into one vector space. It embeds, with the
// transformer embedder, every chunk that has no vector in the target space,
// batch by batch (one model pass and one immediate transaction each), and
// then deletes the vectors of every other space, which can no longer be
// searched together with the target space's.
//
// The sweep runs only after a complete pass: when any chunk of the selection
// got no vector (a skipped batch, an empty vector), the vectors of other
// spaces are kept, so that those chunks stay findable by vector in their old
// space, and the report says how many chunks fell short. Running the pass
// again continues with the chunks still missing, since the selection is made
// afresh.
//
// Chunk texts are read one batch at a time, in ascending id order, so memory
// stays bounded by the batch size whatever the size of the index.
//
// Thread safety: a pass uses its store's connection and is run by one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnML/MLXEmbedderBridge.hpp"

namespace quarn {

class ReembedPass {
public:
    struct Report {
        std::int64_t chunks = 0;         // chunks without a target vector when the pass started
        std::int64_t embedded = 0;       // vectors written
        double elapsed = 0;              // seconds for the whole pass, model load included
        std::int64_t straysRemoved = 0;  // vectors of other spaces deleted
        std::int64_t shortfall = 0;      // chunks of the selection left without a target vector;
                                         // when above 0 the sweep did not run

        // elapsed in whole milliseconds divided by embedded; 0 when nothing
        // was embedded.
        [[nodiscard]] std::int64_t perChunkMS() const;
    };

    // Receives the number of chunks covered so far and the total.
    using Progress = std::function<void(std::int64_t covered, std::int64_t total)>;

    // Requires: embedder; `store` outlives the pass.
    ReembedPass(IndexStore& store, std::shared_ptr<MLXEmbedderBridge> embedder, std::string space);

    // Loads the model, embeds the chunks without a vector in the space in
    // batches of `batchSize` passages (a batch whose row count does not match
    // is skipped and reports no progress; an empty vector skips its chunk),
    // each chunk's old vector replaced by the new one, then sweeps the other
    // spaces when nothing fell short. Throws: std::invalid_argument for a
    // batch size below 1; the load's error; SQLiteError from the selection, a
    // batch's write (that batch is rolled back) or the sweep.
    Report run(int batchSize, const Progress& onProgress = {});

private:
    struct Row {
        std::int64_t id = 0;
        std::string text;
    };

    std::int64_t countSelection();
    // The next (at most) `limit` chunks without a target vector with an id
    // above `after` and at most `last`.
    std::vector<Row> nextRows(std::int64_t after, std::int64_t last, int limit);
    std::int64_t lastSelectedID();
    // Writes the batch's non-empty vectors; returns how many.
    std::int64_t write(const std::vector<Row>& rows, const std::vector<std::vector<float>>& vectors);
    Report sweepStrays(Report report, std::chrono::steady_clock::time_point started);

    IndexStore& store_;
    std::shared_ptr<MLXEmbedderBridge> embedder_;
    std::string space_;
};

}  // namespace quarn
