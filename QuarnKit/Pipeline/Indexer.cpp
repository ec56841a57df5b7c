// The indexing run: its order, the parallel hashing and change detection.
#include "QuarnKit/Pipeline/Indexer.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <utility>

#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/FileHashing.hpp"
#include "QuarnKit/Pipeline/TaskGroup.hpp"
#include "QuarnKit/Support/Cancelled.hpp"

namespace quarn {
namespace {

using SteadyClock = std::chrono::steady_clock;

// `transform` of every item on up to max(1, concurrency) threads; the results
// in the order in which the transforms finish.
template <class Item, class Transform>
auto parallelMap(const std::vector<Item>& items, int concurrency, Transform transform)
    -> std::vector<std::invoke_result_t<Transform&, const Item&>> {
    using Result = std::invoke_result_t<Transform&, const Item&>;
    std::vector<Result> results;
    if (items.empty()) return results;
    const std::size_t width = std::min(items.size(), static_cast<std::size_t>(std::max(1, concurrency)));
    TaskGroup<Result> group(static_cast<int>(width));
    std::size_t nextItem = 0;
    auto startNext = [&] {
        const Item& item = items[nextItem++];
        group.start([&transform, &item] { return transform(item); });
    };
    while (nextItem < width) startNext();
    results.reserve(items.size());
    while (group.pending() > 0) {
        results.push_back(group.next());
        if (nextItem < items.size()) startNext();
    }
    return results;
}

// The first occurrence of each path, in the given order.
std::vector<std::filesystem::path> distinct(const std::vector<std::filesystem::path>& files) {
    std::unordered_set<std::string> seen;
    std::vector<std::filesystem::path> kept;
    for (const auto& file : files) {
        if (seen.insert(file.native()).second) kept.push_back(file);
    }
    return kept;
}

// Runs `work`; a full disk ends it with `report` marked, any other failure
// of the store is thrown.
template <class Work>
void untilDiskFull(IndexReport& report, Work work) {
    try {
        work();
    } catch (const SQLiteError& error) {
        if (error.cause() != SQLiteError::Cause::DiskFull) throw;
        report.diskFull = true;
    }
}

double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

}  // namespace

Indexer::Indexer(IndexStore& store, std::shared_ptr<TextEmbedding> embedder,
                 std::shared_ptr<const Enricher> enricher, IndexOptions options)
    : store_(store), embedder_(std::move(embedder)), enricher_(std::move(enricher)), options_(options) {}

int Indexer::defaultConcurrency() {
    // The processors of the performance level cannot be told apart here, so
    // half of those online serve instead.
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return static_cast<int>(std::max(2L, online / 2));
}

IndexReport Indexer::index(const std::filesystem::path& root, const Progress& progress, std::stop_token stop) {
    IndexReport refused;
    refused.concurrency = options_.concurrency;
    untilDiskFull(refused, [&] { store_.addRoot(root.native()); });
    if (refused.diskFull) return refused;
    const Crawled crawled = crawl(root);
    IndexReport report = index(crawled.files, progress, std::move(stop));
    report.unreached = crawled.unreached.total();
    static_cast<void>(store_.db().truncateLog());
    return report;
}

IndexReport Indexer::index(const std::vector<std::filesystem::path>& files, const Progress& progress,
                           std::stop_token stop) {
    const auto start = SteadyClock::now();
    IndexReport report;
    report.concurrency = options_.concurrency;
    const std::vector<std::filesystem::path> paths = distinct(files);
    report.scanned = static_cast<int>(paths.size());
    if (progress) progress(report);
    if (paths.empty()) {
        report.elapsed = secondsSince(start);
        return report;
    }

    std::vector<std::optional<HashedFile>> hashed =
        parallelMap(paths, options_.concurrency, [this](const std::filesystem::path& path) {
            return FileHashing::hash(path, options_.extraction.deadline);
        });
    std::vector<HashedFile> readable;
    readable.reserve(hashed.size());
    for (auto& file : hashed) {
        if (file) readable.push_back(std::move(*file));  // the others count only in scanned
    }

    throwIfStopped(stop);
    // On a full disk nothing more can be written: the run ends there, and says why.
    untilDiskFull(report, [&] {
        const std::vector<HashedFile> toIndex = detectChanges(readable, report);
        if (progress) progress(report);
        prepareAndWrite(toIndex, report, progress, stop);
        if (options_.enrich) enrichPass(report, progress);
    });
    report.elapsed = secondsSince(start);
    return report;
}

std::vector<HashedFile> Indexer::detectChanges(const std::vector<HashedFile>& hashed, IndexReport& report) {
    std::vector<HashedFile> toIndex;
    for (const HashedFile& file : hashed) {
        const auto stored = store_.existingHash(file.url.native());
        if (stored && stored->hash == file.quickHash) {
            ++report.skippedUnchanged;
            continue;
        }
        // A file whose read stalled keeps what the index holds of it: nothing
        // says its content changed, and nothing of it could be read now.
        if (stored && file.stalled) continue;
        // The old rows go now, before the new content exists: until its write
        // succeeds the file is absent from the index.
        if (stored) store_.deleteFile(stored->id);
        toIndex.push_back(file);
    }
    return toIndex;
}

}  // namespace quarn
