#include "QuarnApp/Shell/FolderIndexing.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/Enricher.hpp"
#include "QuarnML/SharedEmbedder.hpp"

namespace quarn {
namespace {

// Whether SQLite reads the file as something other than a sound database.
bool isDamage(const SQLiteError& error) {
    return error.message().find("file is not a database") != std::string::npos ||
           error.message().find("database disk image is malformed") != std::string::npos;
}

// `path`, once a database there that SQLite cannot read as one has been kept
// aside as "<path>.damaged" (its companions likewise): the run then builds a
// new index in its place, as the panel's notice of a damaged index promises.
const std::string& keepDamagedAside(const std::string& path) {
    try {
        IndexStore probe(path);
    } catch (const SQLiteError& error) {
        if (!isDamage(error)) throw;
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::error_code ignored;
            std::filesystem::rename(path + suffix, path + ".damaged" + suffix, ignored);
        }
        std::fprintf(stderr, "quarn-app: the index %s is damaged (%s); it is kept as %s.damaged and built anew\n",
                     path.c_str(), error.message().c_str(), path.c_str());
    }
    return path;
}

// The application's options: its files are read in helper processes, from
// the quarn-extract beside quarn-app, so that no file can take it down.
IndexOptions withHelper(IndexOptions options) {
    if (auto helper = ExtractorPool::besideExecutable()) options.extraction.helper = *helper;
    return options;
}

class IndexerEngine final : public FolderIndexing {
public:
    explicit IndexerEngine(const std::string& databasePath)
        : store_(keepDamagedAside(databasePath)),
          indexer_(store_, SharedEmbedder::current(), std::make_shared<Enricher>(), withHelper(IndexOptions{})) {}

    IndexReport index(const std::filesystem::path& root, const Indexer::Progress& progress,
                      std::stop_token stop) override {
        return indexer_.index(root, progress, std::move(stop));
    }

private:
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
