// IndexWatcher: keeps the index current while the application runs. It
// watches the root folders stored in the index with one FileEventStream,
// keeps the changed paths worth indexing, waits for a quiet period, and then
// re-indexes changed files and removes deleted ones in batches of at most
// maxBatch paths, through an Indexer that its owner makes per batch. It stores
// the stream's cursor in `roots`, so that the next start replays what changed
// while nothing was watching, and after each start it sweeps the index once
// for files that have disappeared.
//
// Invariants:
//   1. Only regular files reach the indexer (and document packages, as one
//      file each), at most maxFileSize bytes, checked on a descriptor opened
//      without following a symbolic link and without blocking: a FIFO or a
//      device named like a document cannot stall a batch.
//   2. The index database's own files (the database, its -wal, -shm and
//      -journal companions, its vector snapshots, its impact indexes and the
//      status file beside it) never reach a batch, whatever their names.
//   3. What a batch could not apply is tried again after a back-off, at most
//      kMaxTries times in all; paths given up on are left to the next start's
//      replay. That is the whole batch when its store cannot be opened; the
//      paths handed to its indexing run when the run throws or stops at a
//      full disk (the files it committed before are then skipped as
//      unchanged); and each deleted path whose rows could not all be removed.
//      A batch that met a full disk gives up on nothing: its paths wait, and
//      are tried again every kMaxRetryDelay at the most, until written.
//      A batch that meets the index damaged is not tried again: it reports
//      Update::damaged, always, and its paths are left to the next start.
//   4. The cursor is written only after a batch, when nothing is pending, and
//      never past a change that is neither applied nor left to that replay.
//   5. One batch at a time; consecutive batches are kBatchPause apart.
//   6. Only the database file that start() opened is written: once it is
//      deleted, truncated below a database header or replaced by another
//      file (garbage, another program's database), batches fail as if their
//      store could not be opened, and neither the sweep nor the cursor write
//      opens it, since opening would make a new, empty index in its place.
//   7. A root that goes missing (deleted, moved away, unmounted), or is
//      missing at the start, stays watched for: the owner is told
//      (Services::onRoots), its rows go as its files' do (those of a root
//      missing at the start stay), its cursor is not written, and once it is
//      back everything in it is delivered and its rows are swept, so that
//      its files return to the index as at a start.
//
// Thread safety: create(), start(), stop() and probeAccess() from any thread,
// start() and stop() also at once. All mutable state lives on the watcher's
// own SerialQueue: the stream is started and stopped there (so a stop() waits
// for a start in progress), and events, the flush timer, the post-batch step,
// the sweep, the cursor write and the probe run there; a batch runs on a
// thread of its own with its own store.
// Both threads run at utility priority (ThreadPriority).
// onUpdate is called from that thread (liveEdit) or from the queue
// (launchCatchUp), never from the owner's thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "Platform/Dispatch/SerialQueue.hpp"
#include "Platform/FileEvents/FileEventStream.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/IndexOptions.hpp"
#include "QuarnKit/Pipeline/PendingPaths.hpp"

namespace quarn {

class Indexer;

// A watched root folder as the watcher last found it (IndexWatcher::WatchedRoot).
struct IndexWatcherRoot {
    std::string path;
    bool readable = true;
    // False while the folder is missing (deleted, moved away, its disk or
    // share unmounted): its return is followed, and then it is caught up.
    bool present = true;
    bool operator==(const IndexWatcherRoot&) const = default;
};

// The services an IndexWatcher runs on; the defaults are the system's.
struct IndexWatcherServices {
    std::shared_ptr<FileEventSource> events = FileEventSource::system();
    std::shared_ptr<QueueClock> clock = QueueClock::steady();  // of the queue's timers
    // The run's size limit: larger files are not handed to the indexer.
    // Default: IndexOptions' default.
    std::int64_t maxFileSize = IndexOptions{}.maxFileSize;
    // How long a batch or the sweep waits on one call into a file system that
    // can stall for good (StallGuard); a path whose call did not end in time
    // is tried again like one whose write failed (invariant 3), and a file
    // that may still be there keeps its rows. Default: 10 s.
    std::chrono::milliseconds patience{10'000};
    // Told, on the watcher's queue, the watched roots as probeAccess() finds
    // them each time one goes missing or is back. Default: not told.
    std::function<void(std::vector<IndexWatcherRoot>)> onRoots;
};

class IndexWatcher : public std::enable_shared_from_this<IndexWatcher> {
public:
    // What one batch did.
    struct Update {
        int indexed = 0;                  // files the batch's run reported indexed
        int removed = 0;                  // files deleted from the index
        int failed = 0;                   // files the run reported failed, and paths given up on
        std::vector<std::string> sample;  // names of the batch's first 3 paths
        // The batch met the index's full disk (SQLiteError::Cause::DiskFull):
        // what it could not write is tried again (invariant 3).
        bool diskFull = false;
        int waiting = 0;  // paths the full disk kept from being written, which wait for room
        // The batch met the index damaged (SQLiteError::Cause::Corrupt): its
        // paths are not tried again, since writing on into a damaged file can
        // only spread the damage; the owner repairs the index, whose rebuild
        // reads the folders anew.
        bool damaged = false;
        bool operator==(const Update&) const = default;
    };

    enum class Trigger {
        liveEdit,       // a batch of events, replayed ones included
        launchCatchUp,  // the deletion sweep after start()
    };

    using WatchedRoot = IndexWatcherRoot;

    class WatcherError : public std::runtime_error {
    public:
        enum class Code {
            streamCreationFailed,  // "could not create the file-system event stream"
            streamStartFailed,     // "could not start the file-system event stream"
        };
        explicit WatcherError(Code code);
        [[nodiscard]] Code code() const noexcept { return code_; }
        bool operator==(const WatcherError& other) const noexcept { return code_ == other.code_; }

    private:
        Code code_;
    };

    using MakeIndexer = std::function<std::unique_ptr<Indexer>(IndexStore& store)>;
    using OnUpdate = std::function<void(const Update& update, Trigger trigger)>;

    using Services = IndexWatcherServices;

    static constexpr std::size_t maxBatch = 400;
    static constexpr int kMaxTries = 3;
    static constexpr std::chrono::milliseconds kBatchPause{300};
    // The wait before the second try of a failed batch; doubled for the third.
    static constexpr std::chrono::seconds kRetryDelay{1};
    // The longest wait between tries of paths that wait for room on a full
    // disk: once there is room, they are written within it.
    static constexpr std::chrono::seconds kMaxRetryDelay{4};
    // The queue's label: the application's identifier and ".watcher".
    static constexpr std::string_view kQueueLabel = "io.quarn.watcher";

    // Stores the arguments and creates the queue; opens nothing. Durations in
    // seconds. The watcher is owned through the returned pointer: everything
    // it posts holds it weakly.
    [[nodiscard]] static std::shared_ptr<IndexWatcher> create(std::string storePath, double quietPeriod,
                                                              double streamLatency, MakeIndexer makeIndexer,
                                                              OnUpdate onUpdate, Services services = {});
    // Stops the stream (waits for a batch in progress unless destroyed by it).
    ~IndexWatcher();
    IndexWatcher(const IndexWatcher&) = delete;
    IndexWatcher& operator=(const IndexWatcher&) = delete;

    // Opens the store, chooses the cursor to start from (the smallest
    // non-zero cursor among the roots that exist, else from now), starts the
    // stream over every stored root and schedules the deletion sweep of those
    // that exist. A root whose cursor was never stored (0) is replayed whole:
    // every file below it is delivered, so none that exists at the start
    // stays unindexed. A root missing at the start keeps its rows and its
    // cursor and is followed until it is back, then caught up (invariant 7).
    // Returns the watched roots, all readable, the missing ones not present;
    // an empty list (and no stream, no sweep) when no root is stored, or
    // once stop() has been called, before or during this call. Called once
    // per watcher.
    // Throws: SQLiteError from the store; WatcherError.
    std::vector<WatchedRoot> start();

    // Cancels the scheduled flush and stops the stream; no batch starts
    // afterwards, and the cursor is not written again. A batch in progress
    // runs to its end and still reports; stop() waits for it, so no callback
    // runs once it has returned. Idempotent.
    void stop();

    // On the queue: tries to list each watched root and calls `completion`,
    // on the queue, with one entry per root telling whether that worked
    // (a missing root: not present, and readable).
    void probeAccess(std::function<void(std::vector<WatchedRoot>)> completion);

    // The event filter: false for a path with a component beginning with "."
    // or named in Extractor::skippedDirectories(), or whose last component
    // ends in "-wal", "-shm" or ".sqlite"; true otherwise.
    [[nodiscard]] static bool isWorthIndexing(std::string_view path);

    // The lines the stream has appended to the status file so far (a watch
    // limit reached, an overflowed event queue), oldest first. Any thread.
    [[nodiscard]] std::vector<std::string> notices() const;

    // The document package (an iWork extension the extractor accepts) that is
    // `path` or contains it, if any.
    [[nodiscard]] static std::optional<std::filesystem::path> enclosingDocument(const std::filesystem::path& path);

private:
    struct BatchOutcome {
        Update update;
        std::vector<PendingPaths::Entry> retry;  // paths of a failed run to try again
        std::vector<PendingPaths::Entry> givenUp;
    };

    IndexWatcher(std::string storePath, double quietPeriod, double streamLatency, MakeIndexer makeIndexer,
                 OnUpdate onUpdate, Services services);

    // The stored roots that exist, in the store's order; those among them
    // without a cursor; and the smallest non-zero cursor among them
    // (kEventsSinceNow when there is none).
    // Every stored root; the cursor and the roots never caught up with,
    // among those that are there.
    struct StartingRoots {
        std::vector<std::string> paths;
        std::vector<std::string> uncaught;
        FileEventID since = kEventsSinceNow;
    };
    static StartingRoots startingRoots(const std::vector<IndexStore::RootEntry>& stored);

    // All below run on queue_ unless said otherwise.
    // Creates and starts the stream, then sets the state its events use and
    // schedules the sweep; false (nothing running) once stop() was called.
    // Throws: WatcherError.
    bool startStream(FileEventStreamOptions options, const std::vector<std::string>& roots, FileEventID since);
    void enqueue(std::vector<std::string> paths);
    void scheduleFlush(QueueClock::Duration delay);
    void flush();
    void afterBatch(BatchOutcome outcome);
    void reconcileDeletions(const std::vector<std::string>& roots);
    void persistCursor();
    std::vector<WatchedRoot> probe() const;
    // The roots as the stream started: readable, and present unless missing.
    std::vector<WatchedRoot> rootsAsStarted() const;
    bool isRootMissing(const std::string& root) const;
    // Told by the stream that `root` went missing or is back.
    void rootPresence(const std::string& root, bool present);
    bool isOwnFile(std::string_view path) const;
    // Any thread. Throws SQLiteError (Open) when the database file is no
    // longer the one start() opened (invariant 6).
    void requireStartedDatabase() const;

    // What removing the rows of one missing path did.
    struct Removal {
        int removed = 0;        // rows deleted
        bool complete = true;   // false: a row may be left, the path is tried again
        bool diskFull = false;  // a deletion failed for a full disk
        bool damaged = false;   // a deletion met the index damaged
    };

    // On the batch thread.
    BatchOutcome process(std::vector<PendingPaths::Entry> batch);
    // Deletes the row of `path` and those below it that are missing on disk
    // (not those whose file system did not say in time).
    Removal removeMissing(IndexStore& store, const std::string& path) const;
    // Indexes `files` into `store` with a new indexer, counting into `update`;
    // false when the run threw or stopped at a full disk, so that its files
    // are tried again.
    bool indexFiles(IndexStore& store, const std::vector<std::filesystem::path>& files, Update& update) const;
    // Whether `path` is a regular file small enough to index; nothing when
    // its file system did not say in time.
    std::optional<bool> admits(const std::filesystem::path& path) const;
    // Whether the entry at `path` is missing: false when its file system did
    // not say in time, since a file that may be there keeps its rows.
    bool isMissing(const std::filesystem::path& path) const;
    // Sorts the entries a batch could not apply into outcome: tried again, or
    // given up on (and counted failed) after kMaxTries or on a damaged index;
    // after a full disk, all of them wait (invariant 3).
    void failed(std::vector<PendingPaths::Entry> entries, BatchOutcome& outcome) const;

    FileEventStreamOptions streamOptions(const std::vector<std::string>& roots, FileEventID since);

    // Constant after construction.
    const std::string storePath_;
    const std::string statusPath_;  // "watch-status.txt" beside the database
    const QueueClock::Duration quietPeriod_;
    const double streamLatency_;
    const MakeIndexer makeIndexer_;
    const OnUpdate onUpdate_;
    const Services services_;
    const std::shared_ptr<SerialQueue> queue_;
    struct NoticeLog;
    const std::shared_ptr<NoticeLog> notices_;  // shared with the stream's threads

    // State below is used on queue_ only.
    std::unique_ptr<FileEventStream> stream_;
    std::vector<std::string> roots_;
    std::vector<std::string> missingRoots_;
    PendingPaths pending_;
    WorkItem::Ptr flushWorkItem_;
    bool isProcessing_ = false;
    bool stopped_ = false;
    FileEventID cursorBefore_ = 0;                // the stream's cursor before the latest delivery
    std::optional<FileEventID> givenUpSince_;     // the oldest change left to the next start
    QueueClock::Duration retryNotBefore_{0};
    int fullDiskTries_ = 0;  // consecutive batches that met a full disk
    std::thread batchThread_;
    // Set by start() before the stream runs; read-only afterwards.
    struct FileIdentity {
        dev_t device = 0;
        ino_t inode = 0;
    };
    std::optional<FileIdentity> database_;
};

}  // namespace quarn
