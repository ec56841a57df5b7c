// Throughput of the chunker (10 MB of text) and of the system embedder
// (10,000 chunks of about 1,500 characters, one thread and all threads
// through one shared Embedder). Targets: chunking at least 20 MB/s;
// embedding at least 5,000 chunks/s per thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "QuarnKit/Pipeline/Chunker.hpp"
#include "QuarnKit/Pipeline/Embedder.hpp"

namespace {

constexpr std::size_t kChunkedBytes = 10 << 20;
constexpr std::size_t kChunkCount = 10000;
constexpr std::size_t kChunkBytes = 1500;

// A vocabulary of 3,000 lower- and title-case pseudo-words of 2 to 11 letters.
std::vector<std::string> vocabulary(std::mt19937& rng) {
    std::vector<std::string> words;
    for (int i = 0; i < 3000; ++i) {
        std::string word;
        std::size_t length = 2 + rng() % 10;
        for (std::size_t j = 0; j < length; ++j) word += static_cast<char>('a' + rng() % 26);
        if (i % 5 == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
        words.push_back(word);
    }
    return words;
}

// Prose-like text of at least `bytes` bytes: words, punctuation, line breaks.
std::string prose(std::mt19937& rng, const std::vector<std::string>& words, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) {
        text += words[rng() % words.size()];
        unsigned pick = rng() % 40;
        text += pick == 0 ? ".\n\n" : pick < 3 ? ", " : pick < 5 ? ". " : " ";
    }
    return text;
}

const std::string& tenMegabytes() {
    static const std::string text = [] {
        std::mt19937 rng(7);
        return prose(rng, vocabulary(rng), kChunkedBytes);
    }();
    return text;
}

const std::vector<std::string>& chunkTexts() {
    static const std::vector<std::string> chunks = [] {
        std::mt19937 rng(11);
        std::vector<std::string> words = vocabulary(rng);
        std::vector<std::string> out;
        for (std::size_t i = 0; i < kChunkCount; ++i) out.push_back(prose(rng, words, kChunkBytes));
        return out;
    }();
    return chunks;
}

void BM_ChunkTenMegabytes(benchmark::State& state) {
    const std::string& text = tenMegabytes();
    for (auto _ : state) benchmark::DoNotOptimize(quarn::Chunker::chunk(text, std::nullopt, 500, 0.15));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ChunkTenMegabytes)->Unit(benchmark::kMillisecond);

// Each iteration embeds one chunk; items/s is chunks per second.
void BM_EmbedChunks(benchmark::State& state) {
    static const auto embedder = std::make_shared<quarn::Embedder>();
    const std::vector<std::string>& chunks = chunkTexts();
    std::size_t next = static_cast<std::size_t>(state.thread_index()) * 997;
    for (auto _ : state) {
        benchmark::DoNotOptimize(embedder->embed(chunks[next % chunks.size()], std::nullopt));
        ++next;
    }
    state.SetItemsProcessed(state.iterations());
}

// The 10,000 chunks once, by one thread, then shared out over all threads.
void embedAllChunks(benchmark::internal::Benchmark* bench, int threads) {
    bench->Threads(threads)
        ->Iterations(static_cast<benchmark::IterationCount>(kChunkCount) / threads)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_EmbedChunks)->Apply([](benchmark::internal::Benchmark* b) { embedAllChunks(b, 1); });
BENCHMARK(BM_EmbedChunks)->Apply([](benchmark::internal::Benchmark* b) {
    embedAllChunks(b, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
});

}  // namespace
