// AcceptanceFixture: the generated corpus in a temporary folder, an index
// database beside it (never inside it), and the real engines over both: the
// Indexer with the system embedder and the Retriever with the installed
// thesauri.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "QuarnKit/Pipeline/Embedder.hpp"
#include "QuarnKit/Pipeline/Enricher.hpp"
#include "QuarnKit/Pipeline/IndexReport.hpp"
#include "QuarnKit/Pipeline/IndexWatcher.hpp"
#include "support/AcceptanceCorpus.hpp"
#include "support/TempDir.hpp"

namespace quarn::test {

class AcceptanceFixture : public ::testing::Test {
protected:
    AcceptanceFixture();

    const std::filesystem::path& root() const { return root_; }
    const std::string& dbPath() const { return dbPath_; }

    // Indexes the corpus folder as the application's indexing run does.
    IndexReport indexCorpus();

    // The paths, relative to the corpus, of what a fresh Retriever over the
    // index answers to `query` (limit 25), best first.
    std::vector<std::string> search(const std::string& query);

    // A factory for the watcher's indexers: the same embedder, one worker.
    IndexWatcher::MakeIndexer watcherIndexers() const;

    TempDir dir_;
    std::filesystem::path root_;
    std::string dbPath_;
    std::shared_ptr<Embedder> embedder_ = std::make_shared<Embedder>();
    std::shared_ptr<Enricher> enricher_ = std::make_shared<Enricher>();
};

}  // namespace quarn::test
