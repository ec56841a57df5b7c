// The search engine's building blocks: vector search against a plain read of
// the same matrix bytes (the memory-bandwidth ceiling), filter parsing with
// completion, snippets and tokenizing.
#include <benchmark/benchmark.h>

#include <cblas.h>

#include <map>
#include <memory>
#include <numeric>
#include <random>

#include "QuarnKit/Search/QueryFilters.hpp"
#include "QuarnKit/Search/Retriever.hpp"
#include "QuarnKit/Search/VectorIndex.hpp"

namespace {

constexpr int kDim = 384;

// Builds the index for a row count on first use and keeps it until the program ends, so repeated
// calls by the benchmark library and both matrix benchmarks share one matrix. The row count is
// also the seed, which makes the values the same on each run. At 1,000,000 rows the floats alone
// take 1,000,000 x 384 x 4 bytes, about 1.5 GB.
const quarn::VectorIndex& indexOf(int rows) {
    static std::map<int, std::unique_ptr<quarn::VectorIndex>> cache;
    auto& slot = cache[rows];
    if (!slot) {
        std::mt19937 rng(rows);
        std::uniform_real_distribution<float> uniform(-1, 1);
        std::vector<float> matrix(static_cast<std::size_t>(rows) * kDim);
        for (float& v : matrix) v = uniform(rng);
        std::vector<int64_t> ids(rows);
        std::iota(ids.begin(), ids.end(), 1);
        slot = std::make_unique<quarn::VectorIndex>(std::move(ids), kDim, std::move(matrix));
    }
    return *slot;
}

void BM_VectorSearch(benchmark::State& state) {
    const auto& index = indexOf(static_cast<int>(state.range(0)));
    std::vector<float> query(kDim, 0.1f);
    for (auto _ : state) benchmark::DoNotOptimize(index.search(query, 400));
    // Counts the whole matrix once per iteration: 100,000 rows are 153.6 MB. The read probe uses
    // the same formula, so the two rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * index.ids().size() * kDim * sizeof(float)));
}

// Adds up the matrix's bits as integers (which the compiler vectorises): one
// streaming read of the bytes the search reads, the memory-bandwidth ceiling.
void BM_MatrixReadProbe(benchmark::State& state) {
    const auto& index = indexOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Four separate sums keep one addition from waiting for the one before it.
        uint64_t a = 0, b = 0, c = 0, d = 0;
        for (std::size_t block = 0; block < index.rowBlockCount(); ++block) {
            const std::span<const float> rows = index.rowBlock(block);
            const auto* words = reinterpret_cast<const uint64_t*>(rows.data());
            // Two 4-byte floats fill one 8-byte word. The loop takes four words at a time and
            // leaves out up to three at a block's end; a 384-float row is 192 words, so blocks of
            // whole rows leave none.
            const std::size_t n = rows.size() / 2;
            for (std::size_t i = 0; i + 4 <= n; i += 4) {
                a += words[i];
                b += words[i + 1];
                c += words[i + 2];
                d += words[i + 3];
            }
        }
        // Using the sums keeps the compiler from dropping the loop as dead code.
        benchmark::DoNotOptimize(a + b + c + d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * index.ids().size() * kDim * sizeof(float)));
}

BENCHMARK(BM_VectorSearch)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatrixReadProbe)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_FilterParseAndCompletion(benchmark::State& state) {
    const std::vector<std::string> folders{"Work", "Projects", "Photos"};
    for (auto _ : state) {
        benchmark::DoNotOptimize(quarn::QueryFilters::parse("type:pdf quarterly report in:work"));
        benchmark::DoNotOptimize(quarn::QueryFilters::completion("budget type:spre", folders));
    }
}
BENCHMARK(BM_FilterParseAndCompletion)->Unit(benchmark::kMicrosecond);

// Appends whole sentences until 1,500 bytes are reached, so the two-byte é is never split. A
// sentence is 59 bytes, so 26 of them give 1,534.
std::string passage() {
    std::string text;
    while (text.size() < 1500) text += "The quarterly budget review covers caf\xC3\xA9 costs and travel. ";
    return text;
}

void BM_Snippet(benchmark::State& state) {
    // Puts the searched word in the middle, starting at byte 1,541 of 3,087, so a match lies far
    // from both ends.
    const std::string text = passage() + "unique needle here " + passage();
    for (auto _ : state) benchmark::DoNotOptimize(quarn::Retriever::snippet(text, "", {"needle"}, 160));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Snippet);

void BM_Tokenize(benchmark::State& state) {
    // Grows past 1 MiB by whole passages: 684 of 1,534 bytes make 1,049,256. The text is built
    // before the loop, so only tokenizing is timed.
    std::string text;
    while (text.size() < (1 << 20)) text += passage();
    for (auto _ : state) benchmark::DoNotOptimize(quarn::Retriever::tokenize(text, 20000));
}
BENCHMARK(BM_Tokenize);

}  // namespace
