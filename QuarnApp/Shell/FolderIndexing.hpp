// FolderIndexing: the engine an indexing run drives, one folder at a time:
// by default an Indexer over a store of its own, with the shared embedder, a
// new Enricher and the default IndexOptions. Tests give runs an engine they
// can hold in the middle of a folder.
//
// Thread safety: one thread at a time; a run moves it between workers.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "QuarnKit/Pipeline/Indexer.hpp"

namespace quarn {

class FolderIndexing {
public:
    virtual ~FolderIndexing() = default;

    // Indexes `root` (Indexer::index with the same contract: Cancelled when
    // `stop` was stopped, SQLiteError when the store fails).
    virtual IndexReport index(const std::filesystem::path& root, const Indexer::Progress& progress,
                              std::stop_token stop) = 0;
};

// Opens the engine of one run over the database at the path it is given;
// throws when the database cannot be opened.
using MakeFolderIndexing = std::function<std::unique_ptr<FolderIndexing>(const std::string& databasePath)>;

// The Indexer described above. A database that SQLite finds damaged fails
// the opening, or the run, with SQLiteError::Cause::Corrupt, and the shell
// repairs it (AppDelegate, IndexRepair).
[[nodiscard]] MakeFolderIndexing defaultFolderIndexing();

// The indexer of a folder watcher's batches over `store`: the shared
// embedder, a new Enricher, files up to 64 MiB, no enrichment, at most 5
// recognised pages, quiet, on `concurrency` threads.
[[nodiscard]] std::unique_ptr<Indexer> makeWatchedBatchIndexer(IndexStore& store, int concurrency);

}  // namespace quarn
