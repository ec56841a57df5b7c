// One Embedder shared by many threads: the indexer's own embedder, every
// watcher batch and the symbol backfill embed through the one shared embedder
// at the same time. Unguarded, the model cache and the script sets were
// written by several threads at once (rehashing the cache under readers);
// under the sanitizer build that shows as heap-use-after-free, and a loaded
// model could be lost or loaded twice.
#include "QuarnKit/Pipeline/Embedder.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "QuarnKit/Support/Language/Script.hpp"
#include "support/FakeContextualEmbeddings.hpp"

namespace quarn {
namespace {

constexpr int threadCount = 8;
constexpr int rounds = 100;

TEST(EmbedderConcurrency, EightThreadsShareOneEmbedder) {
    const std::vector<Script::Entry>& scripts = Script::all();
    // Greek has no assets, so threads also write the script sets at once.
    auto fake = std::make_shared<test::FakeContextualEmbeddings>();
    test::FakeModel missing;
    missing.assetsOnDisk = false;
    fake->set(NLScript::Greek, missing);

    auto reference = std::make_shared<Embedder>(fake);
    std::vector<std::optional<EmbeddingVector>> expected;
    for (const Script::Entry& entry : scripts) expected.push_back(reference->embed("shared text", entry.tag));

    for (int round = 0; round < rounds; ++round) {
        auto shared = std::make_shared<Embedder>(fake);
        std::vector<int> mismatches(threadCount, 0);
        {
            std::vector<std::jthread> threads;
            for (int t = 0; t < threadCount; ++t) {
                threads.emplace_back([&, t] {
                    for (std::size_t k = 0; k < scripts.size(); ++k) {
                        std::size_t i = (k + static_cast<std::size_t>(t) * 7) % scripts.size();
                        std::optional<EmbeddingVector> got = shared->embed("shared text", scripts[i].tag);
                        bool same = got.has_value() == expected[i].has_value() &&
                                    (!got || (got->values == expected[i]->values && got->space == expected[i]->space));
                        if (!same) ++mismatches[t];
                        if (shared->dimension() != 4) ++mismatches[t];
                    }
                });
            }
        }
        for (int t = 0; t < threadCount; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
        EXPECT_EQ(shared->missingAssets(), std::set<std::string>{"Grek"});
    }
    // Each round's embedder loaded each usable model exactly once.
    EXPECT_EQ(fake->loads(NLScript::Latin), rounds + 1);
}

TEST(EmbedderConcurrency, SystemModelsServeManyThreads) {
    auto shared = std::make_shared<Embedder>();
    std::optional<EmbeddingVector> expected = Embedder().embed("folders full of notes", std::nullopt);
    ASSERT_TRUE(expected);
    std::vector<int> mismatches(threadCount, 0);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([&, t] {
                for (int k = 0; k < 200; ++k) {
                    std::optional<EmbeddingVector> got = shared->embed("folders full of notes", std::nullopt);
                    if (!got || got->values != expected->values) ++mismatches[t];
                }
            });
        }
    }
    for (int t = 0; t < threadCount; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace quarn
