/*
 * Implements the shared ground of the watcher tests: a database and a watched root in one
 * temporary folder, a factory for indexers over fake models, and a log of updates. Watchers report
 * into the log from their own threads, so its entries are read and written under its mutex. The
 * helpers that look into the index open a store of their own for each call and share no connection
 * with a watcher.
 */
#include "WatcherFixture.hpp"

#include "QuarnKit/Pipeline/Embedder.hpp"
#include "QuarnKit/Pipeline/Enricher.hpp"
#include "support/FakeContextualEmbeddings.hpp"

namespace quarn::test {

void WatcherFixture::TearDown() {
    for (const auto& weak : watchers_) {
        // The list holds weak pointers, so a watcher the test has already let go is skipped; a
        // locked one stays alive until `stop` returns.
        if (auto watcher = weak.lock()) watcher->stop();
    }
}

std::shared_ptr<IndexWatcher> WatcherFixture::track(std::shared_ptr<IndexWatcher> watcher) {
    watchers_.push_back(watcher);
    return watcher;
}

void UpdateLog::add(const IndexWatcher::Update& update, IndexWatcher::Trigger trigger) {
    std::lock_guard lock(mutex_);
    entries_.emplace_back(update, trigger);
    changed_.notify_all();
}

bool UpdateLog::waitFor(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The condition is checked before waiting, so updates that came earlier count, and once more
    // at the timeout.
    return changed_.wait_for(lock, timeout, [&] { return entries_.size() >= count; });
}

std::vector<std::pair<IndexWatcher::Update, IndexWatcher::Trigger>> UpdateLog::entries() {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can go through it while further updates
    // arrive.
    return entries_;
}

std::size_t UpdateLog::size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// The database folder lies beside the root, not in it, so writes to the index are no changes in
// the watched folder.
WatcherFixture::WatcherFixture() : dbPath_((dir_.path() / "db" / "index.sqlite").string()) {
    std::filesystem::create_directories(dir_.path() / "root");
    IndexStore store(dbPath_);
    store.addRoot(root());
}

IndexWatcher::MakeIndexer WatcherFixture::indexerFactory(std::function<void()> before,
                                                        ExtractorPool::Options extraction) {
    auto embedder = std::make_shared<Embedder>(std::make_shared<FakeContextualEmbeddings>());
    auto enricher = std::make_shared<Enricher>();
    // Captures by value, so the factory can outlive this call; the indexers it makes share one
    // embedder and one enricher.
    return [embedder, enricher, before, extraction](IndexStore& store) {
        if (before) before();
        IndexOptions options;
        options.concurrency = 1;
        options.extraction = extraction;
        return std::make_unique<Indexer>(store, embedder, enricher, options);
    };
}

void WatcherFixture::indexNow(const std::vector<std::string>& paths) {
    IndexStore store(dbPath_);
    auto indexer = indexerFactory()(store);
    std::vector<std::filesystem::path> files(paths.begin(), paths.end());
    static_cast<void>(indexer->index(files));
}

bool WatcherFixture::hasRow(const std::string& path) {
    IndexStore store(dbPath_);
    return store.existingHash(path).has_value();
}

bool WatcherFixture::isSearchable(const std::string& path, const std::string& word) {
    IndexStore store(dbPath_);
    auto rows = store.db().query(
        "SELECT count(*) FROM fts_chunks JOIN chunks ON chunks.id = fts_chunks.rowid "
        "JOIN files ON files.id = chunks.file_id WHERE fts_chunks MATCH ? AND files.path = ?;",
        {SQLValue(word), SQLValue(path)}, [](const Statement& row) { return row.integer(0); });
    // count(*) gives a row even without a match, so the number decides. `word` is read as an FTS5
    // expression, not as plain text.
    return !rows.empty() && rows[0] > 0;
}

std::vector<IndexStore::RootEntry> WatcherFixture::storedRoots() {
    IndexStore store(dbPath_);
    return store.roots();
}

}  // namespace quarn::test
