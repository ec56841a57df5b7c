// The index watcher with the application's timings (quiet period 3 s,
// latency 1 s) on real inotify events:
//   - WriteToSearchable: from a file write to its word being found in
//     fts_chunks, in ms. Target: at most quiet period + latency + 500 ms.
//   - Burst: 10,000 files changed at once, from the first write to the last
//     file indexed, in files/s. Target: at least 200 files/s.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <stdlib.h>

#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/Embedder.hpp"
#include "QuarnKit/Pipeline/Enricher.hpp"
#include "QuarnKit/Pipeline/IndexWatcher.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Both values go to the watcher and into target_ms, so the target moves with them: (3 + 1) * 1000
// + 500 = 4,500 ms.
constexpr double kQuietPeriod = 3.0;
constexpr double kLatency = 1.0;
constexpr int kBurst = 10000;

// A scratch folder with a root to watch and an index database beside it,
// and a watcher over them that counts the files its batches indexed.
class Scratch {
public:
    // The order matters: the folder has to exist and be stored as a root before the watcher
    // starts, because the watcher is given only the database path and no root.
    Scratch() {
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and dir_ can
        // be set only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "quarn-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        std::filesystem::create_directories(root());
        quarn::IndexStore store(dbPath());
        store.addRoot(root());
        auto embedder = std::make_shared<quarn::Embedder>();
        auto enricher = std::make_shared<quarn::Enricher>();
        watcher_ = quarn::IndexWatcher::create(
            dbPath(), kQuietPeriod, kLatency,
            [embedder, enricher](quarn::IndexStore& batchStore) {
                quarn::IndexOptions options;
                // Half the default concurrency, but never 0: a default of 8 gives 4, and a default
                // of 1 would give 0 without the max.
                options.concurrency = std::max(1, quarn::Indexer::defaultConcurrency() / 2);
                return std::make_unique<quarn::Indexer>(batchStore, embedder, enricher, options);
            },
            [this](const quarn::IndexWatcher::Update& update, quarn::IndexWatcher::Trigger) {
                // Adds up the batches, since a burst may be split over several. The counter is
                // atomic because the benchmark thread polls it while updates come in.
                indexed_ += update.indexed;
            });
        if (watcher_->start().size() != 1) throw std::runtime_error("the root is not watched");
    }

    ~Scratch() {
        // Released by hand before the folder is deleted. Left to the members' own order, indexed_
        // would be destroyed before the watcher whose callback adds to it.
        watcher_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string root() const { return (dir_ / "root").string(); }
    std::string dbPath() const { return (dir_ / "index.sqlite").string(); }
    int indexed() const { return indexed_.load(); }

    void write(const std::string& relative, const std::string& text) const {
        std::filesystem::path path = std::filesystem::path(root()) / relative;
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream is closed at the end of the statement, so the text is on its way to
        // the watcher when write returns.
        std::ofstream(path) << text;
    }

    // Opens the database anew on each call, so it sees what the watcher's own connection has
    // committed. The word is parsed as a MATCH expression and should hold only letters and digits.
    bool isSearchable(const std::string& word) const {
        quarn::IndexStore store(dbPath());
        auto rows = store.db().query("SELECT count(*) FROM fts_chunks WHERE fts_chunks MATCH ?;",
                                     {quarn::SQLValue(word)},
                                     [](const quarn::Statement& row) { return row.integer(0); });
        return !rows.empty() && rows[0] > 0;
    }

private:
    std::filesystem::path dir_;
    std::shared_ptr<quarn::IndexWatcher> watcher_;
    std::atomic<int> indexed_{0};
};

void WriteToSearchable(benchmark::State& state) {
    Scratch scratch;
    int round = 0;
    double worstMS = 0;
    for (auto _ : state) {
        // The number makes the word new in each round (zebraaword0, zebrabword1); a repeated word
        // would be found at once from an earlier note.
        std::string word = "zebra" + std::string(1, static_cast<char>('a' + round % 26)) + "word" +
                           std::to_string(round);
        auto start = Clock::now();
        scratch.write("note" + std::to_string(round++) + ".txt", "a note about " + word + "\n");
        while (!scratch.isSearchable(word)) {
            if (Clock::now() - start > 60s) {
                state.SkipWithError("the file never became searchable");
                return;
            }
            // The polling step, together with the query itself, is the error of the measured time.
            std::this_thread::sleep_for(5ms);
        }
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        worstMS = std::max(worstMS, ms);
        state.SetIterationTime(ms / 1000);
        // Let the batch end before the next write, as a user's next save would.
        std::this_thread::sleep_for(500ms);
    }
    state.counters["worst_ms"] = worstMS;
    state.counters["target_ms"] = (kQuietPeriod + kLatency) * 1000 + 500;
}
// The iteration count is fixed because a round takes seconds, and manual time keeps the pause
// after each round out of the result.
BENCHMARK(WriteToSearchable)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void Burst(benchmark::State& state) {
    for (auto _ : state) {
        // A new scratch for each iteration starts from an empty index and a zero count; its setup
        // comes before the clock.
        Scratch scratch;
        auto start = Clock::now();
        for (int i = 0; i < kBurst; ++i) {
            // Spreads the files over 100 folders of 100 each: file 1234 becomes
            // burst/34/f1234.txt. The folders appear while the watcher is already running.
            scratch.write("burst/" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".txt",
                          "burst file number " + std::to_string(i) + " with a few words of text\n");
        }
        while (scratch.indexed() < kBurst) {
            // The limit is far above the target, which at 200 files/s allows 50 s for the 10,000
            // files.
            if (Clock::now() - start > 600s) {
                state.SkipWithError("the burst was not indexed");
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["files_per_s"] = kBurst / seconds;
    }
    state.counters["target_files_per_s"] = 200;
}
BENCHMARK(Burst)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
