// GeneratedIndex: the generated index of the search timings: files with
// chunks of Zipf-like words and random 256-dim vectors in space "Latn", the
// queries asked of it, a query embedder of random vectors, and the clock of
// the timings that use it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/TextEmbedding.hpp"

namespace quarn::bench {

inline constexpr int kDim = 256;

using Clock = std::chrono::steady_clock;

// Milliseconds on the timings' clock since `start`.
inline double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Zipf-like words: a few very common, a long tail of rare ones.
class Vocabulary {
public:
    explicit Vocabulary(std::mt19937& rng);
    const std::string& draw();
    const std::string& at(std::size_t i) const { return words_[i % words_.size()]; }

private:
    std::mt19937& rng_;
    std::vector<std::string> words_;
};

std::vector<float> randomVector(std::mt19937& rng);

class RandomQueryEmbedder final : public TextEmbedding {
public:
    std::optional<EmbeddingVector> embed(std::string_view, const std::optional<std::string>&) override {
        return EmbeddingVector{randomVector(rng_), "Latn"};
    }
    int dimension() const override { return kDim; }

private:
    std::mt19937 rng_{11};
};

// Writes `files` files of `chunksPerFile` chunks of 200 words each, each
// chunk's vector made by `embedder` (RandomQueryEmbedder gives random ones).
void fill(IndexStore& store, int files, int chunksPerFile, TextEmbedding& embedder, Vocabulary& vocabulary);

// Indexes the file at position `nth` of the listing (modulo its length) again,
// as the indexer does after the file changed: in one transaction its row is
// written anew and its chunks are replaced by as many new ones, with new ids
// and new random vectors.
void indexOneFileAgain(IndexStore& store, std::size_t nth, std::mt19937& rng);

// 50 queries of 1-4 words, some with filters, some with common words.
std::vector<std::string> queries(Vocabulary& vocabulary);

// A generated index on disk and the queries asked of it.
struct GeneratedIndex {
    std::filesystem::path folder;  // removed by the caller when done
    std::string path;              // the database inside `folder`
    std::vector<std::string> queries;
};

// Makes `folder` afresh under the temporary folder and fills a database in it
// with `files` files of `chunksPerFile` chunks with random vectors, printing
// how long that took.
GeneratedIndex generateIndex(const std::string& folder, int files, int chunksPerFile);

}  // namespace quarn::bench
