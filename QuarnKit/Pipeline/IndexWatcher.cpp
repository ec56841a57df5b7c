#include "QuarnKit/Pipeline/IndexWatcher.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>

#include "Platform/Dispatch/ThreadPriority.hpp"
#include "Platform/FileEvents/RootReturns.hpp"
#include "Platform/Linux/PrivateFiles.hpp"
#include "QuarnKit/Extract/Extractor.hpp"
#include "QuarnKit/Index/IndexRepair.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Index/VectorSnapshot.hpp"
#include "QuarnKit/Search/ImpactIndex.hpp"
#include "QuarnKit/Support/PathNames.hpp"

namespace quarn {
namespace {

// The wait after the `tries`th try of a batch: kRetryDelay, doubled for each
// try before it, kMaxRetryDelay at the most.
QueueClock::Duration retryDelay(int tries) {
    QueueClock::Duration delay = IndexWatcher::kRetryDelay;
    for (int i = 1; i < tries && delay < IndexWatcher::kMaxRetryDelay; ++i) delay *= 2;
    return std::min<QueueClock::Duration>(delay, IndexWatcher::kMaxRetryDelay);
}

QueueClock::Duration seconds(double value) {
    return std::chrono::duration_cast<QueueClock::Duration>(std::chrono::duration<double>(value));
}

const char* describe(IndexWatcher::WatcherError::Code code) {
    switch (code) {
        case IndexWatcher::WatcherError::Code::streamCreationFailed:
            return "could not create the file-system event stream";
        case IndexWatcher::WatcherError::Code::streamStartFailed:
            return "could not start the file-system event stream";
    }
    return "file-system event stream failed";
}

// Appends `line` to the status file at `path`, which is private.
void appendLine(const std::string& path, const std::string& line) {
    const FileDescriptor fd = PrivateFiles::open(path, O_WRONLY | O_APPEND);
    if (fd) static_cast<void>(writeAll(fd.get(), line + "\n"));
}

// Whether a path has a row, for a replay, which delivers the files that have
// none whatever their times. The rows are read once here, for the stream's
// scan thread; those of the `uncaught` roots are left out, so that every file
// below them is delivered.
std::function<bool(const std::string&)> knownPaths(IndexStore& store, const std::vector<std::string>& roots,
                                                   const std::vector<std::string>& uncaught) {
    auto known = std::make_shared<std::unordered_set<std::string>>();
    for (const std::string& root : roots) {
        if (std::ranges::find(uncaught, root) != uncaught.end()) continue;
        for (std::string& path : store.indexedPaths(root)) known->insert(std::move(path));
    }
    return [known](const std::string& path) { return known->contains(path); };
}

bool skipsFolder(std::string_view name) {
    return name.starts_with(".") || Extractor::skippedDirectories().contains(std::string(name));
}

}  // namespace

struct IndexWatcher::NoticeLog {
    mutable std::mutex mutex;
    std::vector<std::string> lines;  // guarded by mutex
};

IndexWatcher::WatcherError::WatcherError(Code code) : std::runtime_error(describe(code)), code_(code) {}

std::shared_ptr<IndexWatcher> IndexWatcher::create(std::string storePath, double quietPeriod, double streamLatency,
                                                   MakeIndexer makeIndexer, OnUpdate onUpdate, Services services) {
    return std::shared_ptr<IndexWatcher>(new IndexWatcher(std::move(storePath), quietPeriod, streamLatency,
                                                          std::move(makeIndexer), std::move(onUpdate),
                                                          std::move(services)));
}

IndexWatcher::IndexWatcher(std::string storePath, double quietPeriod, double streamLatency, MakeIndexer makeIndexer,
                           OnUpdate onUpdate, Services services)
    : storePath_(std::move(storePath)),
      statusPath_((std::filesystem::path(storePath_).parent_path() / "watch-status.txt").string()),
      quietPeriod_(seconds(quietPeriod)),
      streamLatency_(streamLatency),
      makeIndexer_(std::move(makeIndexer)),
      onUpdate_(std::move(onUpdate)),
      services_(std::move(services)),
      queue_(std::make_shared<SerialQueue>(std::string(kQueueLabel), services_.clock)),
      notices_(std::make_shared<NoticeLog>()) {
    queue_->post(ThreadPriority::lowerToUtility);
}

IndexWatcher::~IndexWatcher() {
    stop();
    if (batchThread_.joinable()) {
        // The last owner may be the batch itself, finishing on its own thread.
        if (batchThread_.get_id() == std::this_thread::get_id()) {
            batchThread_.detach();
        } else {
            batchThread_.join();
        }
    }
}

std::vector<IndexWatcher::WatchedRoot> IndexWatcher::start() {
    IndexStore store(storePath_);
    static_cast<void>(store.inferRootIfMissing());
    const StartingRoots starting = startingRoots(store.roots());
    const std::vector<std::string>& roots = starting.paths;
    if (roots.empty()) return {};
    struct stat opened {};
    if (::stat(storePath_.c_str(), &opened) == 0) database_ = FileIdentity{opened.st_dev, opened.st_ino};

    // A root without a cursor was never caught up with (a first run that
    // ended before its first batch, or a crash during it): it is replayed
    // whole, from the time of this start when no root has a cursor.
    FileEventID since = starting.since;
    if (since == kEventsSinceNow && !starting.uncaught.empty()) since = nextFileEventID();
    FileEventStreamOptions options = streamOptions(roots, since);
    if (since != kEventsSinceNow) options.isKnown = knownPaths(store, roots, starting.uncaught);
    // On the queue, as stop() is: a stop() from another thread waits for the
    // stream to have started, instead of destroying it while it starts.
    std::vector<WatchedRoot> watched;
    std::exception_ptr error;
    queue_->sync([&] {
        try {
            if (startStream(std::move(options), roots, since)) watched = rootsAsStarted();
        } catch (...) {
            error = std::current_exception();
        }
    });
    if (error) std::rethrow_exception(error);
    return watched;
}

bool IndexWatcher::startStream(FileEventStreamOptions options, const std::vector<std::string>& roots,
                               FileEventID since) {
    if (stopped_) return false;
    const FileEventID before = since == kEventsSinceNow ? nextFileEventID() : since;
    std::unique_ptr<FileEventStream> stream = services_.events->createStream(std::move(options));
    if (!stream) throw WatcherError(WatcherError::Code::streamCreationFailed);
    if (!stream->start()) throw WatcherError(WatcherError::Code::streamStartFailed);
    // A stop() made from inside the stream's start (so on this queue) found
    // no stream to stop: this one is stopped here.
    if (stopped_) {
        stream->stop();
        return false;
    }
    // Events reach the queue only after this item: the state they use is set.
    // Looked at after the stream started, which follows a root missing then:
    // one made meanwhile is told back by the stream, one gone meanwhile missing.
    roots_ = roots;
    missingRoots_.clear();
    std::ranges::copy_if(roots, std::back_inserter(missingRoots_), RootReturns::isAbsent);
    cursorBefore_ = before;
    stream_ = std::move(stream);
    // The sweep leaves a missing root's rows alone: its disk or share may
    // only be unplugged. Its return is caught up with a sweep of its own.
    std::vector<std::string> present;
    std::ranges::copy_if(roots, std::back_inserter(present),
                         [this](const std::string& root) { return !isRootMissing(root); });
    queue_->post([weak = weak_from_this(), present] {
        if (auto self = weak.lock()) self->reconcileDeletions(present);
    });
    return true;
}

std::vector<IndexWatcher::WatchedRoot> IndexWatcher::rootsAsStarted() const {
    std::vector<WatchedRoot> watched;
    for (const std::string& root : roots_) watched.push_back({root, true, !isRootMissing(root)});
    return watched;
}

bool IndexWatcher::isRootMissing(const std::string& root) const {
    return std::ranges::find(missingRoots_, root) != missingRoots_.end();
}

IndexWatcher::StartingRoots IndexWatcher::startingRoots(const std::vector<IndexStore::RootEntry>& stored) {
    StartingRoots starting;
    for (const auto& root : stored) {
        starting.paths.push_back(root.path);
        // A missing root has nothing to replay; everything in it is delivered
        // once it is back.
        if (RootReturns::isAbsent(root.path)) continue;
        if (root.lastEventID == 0)
            starting.uncaught.push_back(root.path);
        else
            starting.since = std::min(starting.since, static_cast<FileEventID>(root.lastEventID));
    }
    return starting;
}

FileEventStreamOptions IndexWatcher::streamOptions(const std::vector<std::string>& roots, FileEventID since) {
    FileEventStreamOptions options;
    options.roots = roots;
    options.since = since;
    options.latency = streamLatency_;
    options.queue = queue_;
    options.callback = [weak = weak_from_this()](std::vector<std::string> paths) {
        if (auto self = weak.lock()) self->enqueue(std::move(paths));
    };
    options.skipsFolder = skipsFolder;
    options.rootPresence = [queue = queue_, weak = weak_from_this()](const std::string& root, bool present) {
        queue->post([weak, root, present] {
            if (auto self = weak.lock()) self->rootPresence(root, present);
        });
    };
    // Not through the watcher: a stream thread must never hold its last
    // reference, whose release would stop the stream from inside it.
    options.notice = [statusPath = statusPath_, notices = notices_](const std::string& line) {
        {
            std::lock_guard guard(notices->mutex);
            notices->lines.push_back(line);
        }
        appendLine(statusPath, line);
    };
    return options;
}

std::vector<std::string> IndexWatcher::notices() const {
    std::lock_guard guard(notices_->mutex);
    return notices_->lines;
}

void IndexWatcher::stop() {
    const std::thread::id caller = std::this_thread::get_id();
    auto work = [this, caller] {
        stopped_ = true;
        if (flushWorkItem_) flushWorkItem_->cancel();
        flushWorkItem_.reset();
        if (stream_) stream_->stop();
        stream_.reset();
        // Wait for a batch in progress to end and report, so that no callback
        // runs once stop() has returned. The batch never waits for the queue
        // (it only posts to it), so joining here cannot deadlock; a batch that
        // stops its own watcher is left to the destructor.
        if (batchThread_.joinable() && batchThread_.get_id() != caller) batchThread_.join();
    };
    if (queue_->isCurrent()) {
        work();
    } else {
        queue_->sync(work);
    }
}

void IndexWatcher::probeAccess(std::function<void(std::vector<WatchedRoot>)> completion) {
    queue_->post([weak = weak_from_this(), completion = std::move(completion)] {
        if (auto self = weak.lock()) completion(self->probe());
    });
}

std::vector<IndexWatcher::WatchedRoot> IndexWatcher::probe() const {
    std::vector<WatchedRoot> result;
    for (const std::string& root : roots_) {
        if (isRootMissing(root)) {
            result.push_back({root, true, false});
            continue;
        }
        std::error_code error;
        std::filesystem::directory_iterator listing(root, error);
        result.push_back({root, !error, true});
    }
    return result;
}

void IndexWatcher::rootPresence(const std::string& root, bool present) {
    if (stopped_) return;
    const bool wasMissing = isRootMissing(root);
    std::erase(missingRoots_, root);
    if (!present) missingRoots_.push_back(root);
    if (services_.onRoots) services_.onRoots(probe());
    // Caught up as at a start: the stream delivers what the root holds, the
    // sweep removes the rows of files that went while it was away.
    if (present && wasMissing) reconcileDeletions({root});
}

bool IndexWatcher::isWorthIndexing(std::string_view path) {
    std::string_view name = PathNames::lastComponent(path);
    if (name.starts_with(".") || name.ends_with("-wal") || name.ends_with("-shm") || name.ends_with(".sqlite")) {
        return false;
    }
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string_view::npos) end = path.size();
        std::string_view component = path.substr(begin, end - begin);
        if (!component.empty() && skipsFolder(component)) return false;
        begin = end + 1;
    }
    return true;
}

bool IndexWatcher::isOwnFile(std::string_view path) const {
    for (std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
        if (path.size() == storePath_.size() + suffix.size() && path.starts_with(storePath_) &&
            path.ends_with(suffix)) {
            return true;
        }
    }
    return path == statusPath_ || VectorSnapshot::isSnapshotOf(storePath_, path) ||
           ImpactIndex::isFileOf(storePath_, path) || IndexRepair::isFileOf(storePath_, path);
}

void IndexWatcher::requireStartedDatabase() const {
    // The smallest database is one page of at least 512 bytes, its header first.
    constexpr off_t kSmallestDatabase = 512;
    struct stat now {};
    if (!database_ || ::stat(storePath_.c_str(), &now) != 0 || now.st_dev != database_->device ||
        now.st_ino != database_->inode || now.st_size < kSmallestDatabase) {
        throw SQLiteError::open("the index at " + storePath_ + " was deleted or replaced while it was watched");
    }
}

void IndexWatcher::enqueue(std::vector<std::string> paths) {
    FileEventID since = cursorBefore_;
    if (stream_) cursorBefore_ = stream_->latestEventID();
    bool added = false;
    for (std::string& path : paths) {
        if (!isWorthIndexing(path) || isOwnFile(path)) continue;
        pending_.add(std::move(path), since);
        added = true;
    }
    if (added) scheduleFlush(quietPeriod_);
}

void IndexWatcher::scheduleFlush(QueueClock::Duration delay) {
    if (stopped_) return;
    if (flushWorkItem_) flushWorkItem_->cancel();
    flushWorkItem_ = queue_->postAfter(delay, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->flush();
    });
}

void IndexWatcher::flush() {
    if (stopped_) return;
    if (isProcessing_) {
        scheduleFlush(quietPeriod_);
        return;
    }
    QueueClock::Duration now = queue_->clock().now();
    if (now < retryNotBefore_) {
        scheduleFlush(retryNotBefore_ - now);
        return;
    }
    std::vector<PendingPaths::Entry> batch = pending_.take(maxBatch);
    if (batch.empty()) return;
    isProcessing_ = true;
    // The previous batch thread has posted its last step, which has run:
    // at most its onUpdate call is left to wait for.
    if (batchThread_.joinable()) batchThread_.join();
    // The batch holds the watcher to its end, so that a batch in progress
    // finishes and reports even when its owner lets go meanwhile.
    batchThread_ = std::thread([self = shared_from_this(), batch = std::move(batch)]() mutable {
        ThreadPriority::lowerToUtility();
        BatchOutcome outcome = self->process(std::move(batch));
        Update update = outcome.update;
        self->queue_->post([weak = self->weak_from_this(), outcome = std::move(outcome)]() mutable {
            if (auto watcher = weak.lock()) watcher->afterBatch(std::move(outcome));
        });
        // A full disk or damage is told even when nothing else happened: the
        // owner says so, or repairs.
        if (update.indexed + update.removed + update.failed >= 1 || update.diskFull || update.damaged)
            self->onUpdate_(update, Trigger::liveEdit);
    });
}

void IndexWatcher::afterBatch(BatchOutcome outcome) {
    isProcessing_ = false;
    for (const PendingPaths::Entry& entry : outcome.givenUp) {
        givenUpSince_ = std::min(givenUpSince_.value_or(entry.since), entry.since);
    }
    fullDiskTries_ = outcome.update.diskFull ? fullDiskTries_ + 1 : 0;
    if (!outcome.retry.empty()) {
        int tries = fullDiskTries_;
        for (PendingPaths::Entry& entry : outcome.retry) {
            tries = std::max(tries, entry.tries);
            pending_.restore(std::move(entry));
        }
        retryNotBefore_ = queue_->clock().now() + retryDelay(tries);
    }
    if (!pending_.empty()) {
        scheduleFlush(kBatchPause);
    } else if (!outcome.update.damaged) {
        // A damaged file is not written: its repair replaces it.
        persistCursor();
    }
}

void IndexWatcher::reconcileDeletions(const std::vector<std::string>& roots) {
    if (stopped_) return;
    int removed = 0;
    try {
        requireStartedDatabase();
        IndexStore store(storePath_);
        for (const std::string& root : roots) {
            std::vector<std::string> paths;
            try {
                paths = store.indexedPaths(root);
            } catch (const SQLiteError&) {
            }
            for (const std::string& path : paths) {
                if (!isMissing(path)) continue;
                try {
                    if (store.deleteFile(path)) ++removed;
                } catch (const SQLiteError&) {
                }
            }
        }
    } catch (const SQLiteError&) {
        return;
    }
    if (removed >= 1) onUpdate_(Update{0, removed, 0, {}}, Trigger::launchCatchUp);
}

void IndexWatcher::persistCursor() {
    if (!stream_) return;
    FileEventID id = stream_->latestEventID();
    if (givenUpSince_) id = std::min(id, *givenUpSince_);
    if (id == 0) return;
    try {
        requireStartedDatabase();
        IndexStore store(storePath_);
        for (const std::string& root : roots_) {
            // A missing root's cursor stays where it was: what changed in it
            // while it was away, at whatever times, is not caught up yet.
            if (isRootMissing(root)) continue;
            try {
                store.setLastEventID(id, root);
            } catch (const SQLiteError&) {
            }
        }
    } catch (const SQLiteError&) {
    }
}

}  // namespace quarn
