/*
 * Builds Indexers in two ways: inside an engine that owns its store, for a run over folders, and
 * over a store the caller provides, for watched batches. Both take the current shared embedder and
 * an Enricher of their own, and pass their options through withHelper.
 */
#include "QuarnApp/Shell/FolderIndexing.hpp"

#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/Enricher.hpp"
#include "QuarnML/SharedEmbedder.hpp"

namespace quarn {
namespace {

// The application's options: its files are read in helper processes, from
// the quarn-extract beside quarn-app, so that no file can take it down.
IndexOptions withHelper(IndexOptions options) {
    // With no helper found, extraction.helper keeps its default.
    if (auto helper = ExtractorPool::besideExecutable()) options.extraction.helper = *helper;
    return options;
}

class IndexerEngine final : public FolderIndexing {
public:
    explicit IndexerEngine(const std::string& databasePath)
        : store_(databasePath),
          indexer_(store_, SharedEmbedder::current(), std::make_shared<Enricher>(), withHelper(IndexOptions{})) {}

    IndexReport index(const std::filesystem::path& root, const Indexer::Progress& progress,
                      std::stop_token stop) override {
        return indexer_.index(root, progress, std::move(stop));
    }

private:
    // Must stay declared before indexer_, which is constructed from it: members are built in this
    // order and destroyed in reverse, so the store outlives the indexer.
    IndexStore store_;
    Indexer indexer_;
};

}  // namespace

MakeFolderIndexing defaultFolderIndexing() {
    return [](const std::string& databasePath) { return std::make_unique<IndexerEngine>(databasePath); };
}

std::unique_ptr<Indexer> makeWatchedBatchIndexer(IndexStore& store, int concurrency) {
    IndexOptions options;
    options.maxFileSize = 67'108'864;
    options.enrich = false;
    options.maxEnrichments = 200;
    options.maxOCRPages = 5;
    options.verbose = false;
    options.concurrency = concurrency;
    return std::make_unique<Indexer>(store, SharedEmbedder::current(), std::make_shared<Enricher>(),
                                     withHelper(options));
}

}  // namespace quarn
