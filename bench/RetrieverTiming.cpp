// searchSync on a generated index: 10,000 files, 200,000 chunks with 256-dim
// vectors; 50 warm queries (1-4 words, some with filters, some with common
// words); p50 and p95 in ms, the mean time of each phase, and the preload.
//
// Usage: timing_Retriever [files] [chunks per file]   (default 10000 20)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Search/Retriever.hpp"
#include "bench/GeneratedIndex.hpp"

using namespace quarn;
using namespace quarn::bench;

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int chunksPerFile = argc > 2 ? std::atoi(argv[2]) : 20;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "quarn-retriever-timing";
    std::filesystem::remove_all(dir);
    std::mt19937 rng(5);
    Vocabulary vocabulary(rng);
    IndexStore store((dir / "index.sqlite").string());
    auto start = Clock::now();
    fill(store, files, chunksPerFile, rng, vocabulary);
    std::printf("built %d files, %d chunks in %.1f s\n", files, files * chunksPerFile, msSince(start) / 1000);

    Retriever retriever(store, std::make_shared<RandomQueryEmbedder>(), nullptr);
    start = Clock::now();
    retriever.preload("Latn");
    std::printf("preload: %.0f ms\n", msSince(start));

    std::vector<std::string> list = queries(vocabulary);
    for (const std::string& q : list) (void)retriever.searchSync(q, 25);  // warm the caches
    std::vector<double> times;
    SearchDiagnostics sum;
    for (const std::string& q : list) {
        auto t = Clock::now();
        auto outcome = retriever.searchSync(q, 25);
        times.push_back(msSince(t));
        const auto& d = outcome.diagnostics;
        sum.setupMS += d.setupMS, sum.embedMS += d.embedMS, sum.vectorMS += d.vectorMS;
        sum.expandMS += d.expandMS, sum.lexicalMS += d.lexicalMS, sum.fuseMS += d.fuseMS;
        std::printf("  %-28s %7.1f ms  (lexical %d ms, fuse %d ms, %zu results)\n", q.c_str(), times.back(),
                    d.lexicalMS, d.fuseMS, outcome.results.size());
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    auto percentile = [&](double p) { return sorted[static_cast<std::size_t>(p * (sorted.size() - 1))]; };
    const double n = static_cast<double>(list.size());
    std::printf("searchSync over %zu queries: p50 %.1f ms, p95 %.1f ms\n", list.size(), percentile(0.5), percentile(0.95));
    std::printf("mean phases: setup %.1f, embed %.1f, vector %.1f, expand %.1f, lexical %.1f, fuse %.1f ms\n",
                sum.setupMS / n, sum.embedMS / n, sum.vectorMS / n, sum.expandMS / n, sum.lexicalMS / n, sum.fuseMS / n);
    std::filesystem::remove_all(dir);
    return 0;
}
