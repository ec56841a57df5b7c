// The indexing run: its order, the parallel hashing and change detection.
#include "QuarnKit/Pipeline/Indexer.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/FileHashing.hpp"
#include "QuarnKit/Support/Cancelled.hpp"

namespace quarn {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The fewest files hashed at once. Hashing mostly waits on the file system,
// and a file on a stalled mount holds its thread until its deadline: files on
// many stalled mounts are waited for side by side, not one after another.
constexpr int kMinHashingWidth = 8;

// `transform` of every item on up to max(1, concurrency) threads, the
// calling one among them, each taking the next item not yet taken: no
// hand-off per item. The results in the order of the items; the first
// exception a transform threw is thrown once every thread has ended.
template <class Item, class Transform>
auto parallelMap(const std::vector<Item>& items, int concurrency, Transform transform)
    -> std::vector<std::invoke_result_t<Transform&, const Item&>> {
    using Result = std::invoke_result_t<Transform&, const Item&>;
    std::vector<std::optional<Result>> slots(items.size());
    std::atomic<std::size_t> nextItem{0};
    std::mutex errorMutex;
    std::exception_ptr error;
    auto work = [&] {
        for (std::size_t i = nextItem++; i < items.size(); i = nextItem++) {
            try {
                slots[i].emplace(transform(items[i]));
            } catch (...) {
                std::lock_guard lock(errorMutex);
                if (!error) error = std::current_exception();
                nextItem = items.size();
            }
        }
    };
    const std::size_t width = std::min(items.size(), static_cast<std::size_t>(std::max(1, concurrency)));
    {
        std::vector<std::jthread> helpers;
        for (std::size_t i = 1; i < width; ++i) helpers.emplace_back(work);
        work();
    }
    if (error) std::rethrow_exception(error);
    std::vector<Result> results;
    results.reserve(items.size());
    for (std::optional<Result>& slot : slots) results.push_back(std::move(*slot));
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
        parallelMap(paths, std::max(options_.concurrency, kMinHashingWidth), [this](const std::filesystem::path& path) {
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
        // Nothing is known of it now: what the index holds stays, and a later
        // run, once its file system answers, reads it.
        if (file.notYetRead) {
            ++report.notYetRead;
            continue;
        }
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
