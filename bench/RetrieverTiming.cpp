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
#include <random>
#include <string>
#include <vector>

#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Search/Retriever.hpp"

namespace {

using namespace quarn;
using Clock = std::chrono::steady_clock;
constexpr int kDim = 256;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Zipf-like words: a few very common, a long tail of rare ones.
class Vocabulary {
public:
    explicit Vocabulary(std::mt19937& rng) : rng_(rng) {
        const char* common[] = {"the", "and", "of", "report", "budget", "project", "meeting", "data"};
        for (const char* w : common) words_.emplace_back(w);
        for (int i = 0; i < 20000; ++i) words_.push_back(syllables(i));
    }
    const std::string& draw() {
        std::uniform_real_distribution<double> u(0, 1);
        double x = u(rng_);
        auto index = static_cast<std::size_t>(std::pow(x, 3.0) * static_cast<double>(words_.size()));
        return words_[std::min(index, words_.size() - 1)];
    }
    const std::string& at(std::size_t i) const { return words_[i % words_.size()]; }

private:
    static std::string syllables(int n) {
        static const char* parts[] = {"ka", "lo", "mi", "ren", "tu", "sa", "vor", "ne", "pi", "dal"};
        std::string w;
        do {
            w += parts[n % 10];
            n /= 10;
        } while (n > 0);
        return w + "x";
    }
    std::mt19937& rng_;
    std::vector<std::string> words_;
};

std::vector<float> randomVector(std::mt19937& rng) {
    std::normal_distribution<float> normal;
    std::vector<float> v(kDim);
    for (float& x : v) x = normal(rng);
    return v;
}

class RandomQueryEmbedder final : public TextEmbedding {
public:
    std::optional<EmbeddingVector> embed(std::string_view, const std::optional<std::string>&) override {
        return EmbeddingVector{randomVector(rng_), "Latn"};
    }
    int dimension() const override { return kDim; }

private:
    std::mt19937 rng_{11};
};

void fill(IndexStore& store, int files, int chunksPerFile, std::mt19937& rng, Vocabulary& vocabulary) {
    const char* extensions[] = {"txt", "md", "pdf", "docx", "swift"};
    for (int f = 0; f < files; ++f) {
        store.db().transaction([&] {
            IndexStore::FileUpsert row;
            row.name = vocabulary.at(static_cast<std::size_t>(f) * 7 + 8) + "-" + std::to_string(f) + "." +
                       extensions[f % 5];
            row.path = "/home/user/folder" + std::to_string(f % 200) + "/" + row.name;
            row.uttype = f % 5 == 2 ? "com.adobe.pdf" : "public.plain-text";
            row.size = 4000 + f;
            row.modifiedAt = 1.7e9 - f * 600.0;
            row.quickHash = std::to_string(f);
            row.tier = 1;
            std::int64_t id = store.upsertFile(row);
            for (int c = 0; c < chunksPerFile; ++c) {
                std::string text;
                for (int w = 0; w < 200; ++w) text += vocabulary.draw() + " ";
                std::int64_t chunk = store.insertChunk(id, c, "body", text, "Latn");
                std::vector<float> v = randomVector(rng);
                store.insertVector(chunk, "Latn", v);
            }
        });
    }
}

std::vector<std::string> queries(Vocabulary& vocabulary) {
    std::vector<std::string> out = {"the report", "budget", "project meeting notes", "type:pdf budget",
                                    "ext:md meeting", "in:folder12 data", "the and of", "report 2024"};
    while (out.size() < 50) {
        std::string q;
        int words = 1 + static_cast<int>(out.size() % 4);
        for (int w = 0; w < words; ++w) q += (w ? " " : "") + vocabulary.at(out.size() * 131 + w * 17 + 8);
        out.push_back(q);
    }
    return out;
}

}  // namespace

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
