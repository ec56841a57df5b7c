// WatcherFixture: an index database in a temporary folder, a root folder to
// watch, and the updates a watcher reports, with bounded waits on them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/IndexWatcher.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"
#include "support/Eventually.hpp"
#include "support/TempDir.hpp"

namespace quarn::test {

// The updates of one watcher, in the order reported.
class UpdateLog {
public:
    void add(const IndexWatcher::Update& update, IndexWatcher::Trigger trigger);

    // Waits up to `timeout` for at least `count` updates; true iff they came.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = kPatience);

    std::vector<std::pair<IndexWatcher::Update, IndexWatcher::Trigger>> entries();
    std::size_t size();

    IndexWatcher::OnUpdate callback() {
        return [this](const IndexWatcher::Update& update, IndexWatcher::Trigger trigger) { add(update, trigger); };
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<IndexWatcher::Update, IndexWatcher::Trigger>> entries_;
};

class WatcherFixture : public ::testing::Test {
protected:
    WatcherFixture();

    // Stops every watcher the test made (through `track`), waiting for their
    // batches, before the update log and the folders go away: a batch in
    // progress holds its watcher and reports even after the test let go.
    void TearDown() override;

    // Remembers `watcher` for TearDown; returns it.
    std::shared_ptr<IndexWatcher> track(std::shared_ptr<IndexWatcher> watcher);

    // The watched folder and a path in it.
    std::string root() const { return (dir_.path() / "root").string(); }
    std::string at(const std::string& relative) const { return root() + "/" + relative; }
    std::string dbPath() const { return dbPath_; }

    std::filesystem::path write(const std::string& relative, std::string_view bytes) const {
        return dir_.write("root/" + relative, bytes);
    }

    // Indexes `paths` the way a watcher batch does, outside any watcher.
    void indexNow(const std::vector<std::string>& paths);

    // Whether the index has a row for `path`, and whether `word` is found in
    // fts_chunks for it.
    bool hasRow(const std::string& path);
    bool isSearchable(const std::string& path, const std::string& word);

    std::vector<IndexStore::RootEntry> storedRoots();

    // A factory for the watcher's indexers: the system embedder over fake
    // models, no enrichment, one worker, files read as `extraction` says
    // (default: in process). `before` runs first on each call and may throw
    // to fail the batch.
    IndexWatcher::MakeIndexer indexerFactory(std::function<void()> before = {},
                                             ExtractorPool::Options extraction = {});

    TempDir dir_;
    std::string dbPath_;
    UpdateLog updates_;
    std::vector<std::weak_ptr<IndexWatcher>> watchers_;
};

}  // namespace quarn::test
