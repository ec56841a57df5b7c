/*
 * Generates the corpus once per test, then opens a new store on the same database path for each
 * indexing run and each search. Results pass between them through that database, while the
 * embedder and enricher objects are shared by both.
 */
#include "AcceptanceFixture.hpp"

#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"
#include "QuarnKit/Search/Retriever.hpp"
#include "support/FontCaches.hpp"

namespace quarn::test {

namespace fs = std::filesystem;

AcceptanceFixture::AcceptanceFixture()
    : root_(dir_.path() / "corpus"), dbPath_((dir_.path() / "db" / "index.sqlite").string()) {
    releaseFontCachesAtExit();
    AcceptanceCorpus::write(root_);
}

IndexReport AcceptanceFixture::indexCorpus() {
    IndexStore store(dbPath_);
    Indexer indexer(store, embedder_, enricher_, IndexOptions{});
    return indexer.index(root_);
}

std::vector<std::string> AcceptanceFixture::search(const std::string& query) {
    IndexStore store(dbPath_);
    Retriever retriever(store, embedder_, enricher_);
    std::vector<std::string> paths;
    for (const auto& result : retriever.searchSync(query, 25).results) {
        // Stored paths begin with the root: root/notes/a.md comes out as notes/a.md.
        paths.push_back(fs::path(result.path).lexically_relative(root_).string());
    }
    return paths;
}

IndexWatcher::MakeIndexer AcceptanceFixture::watcherIndexers() const {
    // Captures the shared pointers rather than the fixture, so the factory holds its own share of
    // both engines.
    return [embedder = embedder_, enricher = enricher_](IndexStore& store) {
        IndexOptions options;
        options.concurrency = 1;
        return std::make_unique<Indexer>(store, embedder, enricher, options);
    };
}

}  // namespace quarn::test
