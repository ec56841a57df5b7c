// FileEventStream: a stream of file-system change events over a set of root
// folders, the stand-in for the platform's event streams. A stream delivers
// the paths that changed (files and folders, the roots' own paths included)
// in batches on a given SerialQueue, no sooner than its latency after the
// first change of a batch, and can start from a stored cursor so that the
// changes made while nothing was watching are delivered too.
//
// Event ids (the cursor): microseconds since 1970 at which the stream took
// an event in (FileEventID.hpp). 0 means none; kEventsSinceNow is a start
// position only and is never reported.
//
// Invariants:
//   1. Every callback runs on the options' queue; none runs after stop() has
//      returned.
//   2. latestEventID() never passes a change that has not been delivered
//      yet, nor one that a catch-up scan still has to find: a cursor stored
//      from it and replayed later loses nothing.
//
// Thread safety: start() and stop() from one owner thread (stop() may also
// run on the queue); latestEventID() from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Dispatch/SerialQueue.hpp"
#include "Platform/FileEvents/FileEventID.hpp"

namespace quarn {

struct FileEventStreamOptions {
    std::vector<std::string> roots;         // folder paths, absolute
    FileEventID since = kEventsSinceNow;    // replay changes after this cursor
    double latency = 1.0;                   // seconds
    std::shared_ptr<SerialQueue> queue;     // where the callback runs
    std::function<void(std::vector<std::string> paths)> callback;
    // Folder names whose contents are never watched or scanned. Default:
    // none skipped.
    std::function<bool(std::string_view name)> skipsFolder;
    // Whether a path is already known to the caller (it has an index row);
    // a replay delivers every file that is not, whatever its times. Called
    // from the stream's own threads. Default: nothing is known.
    std::function<bool(const std::string& path)> isKnown;
    // One line of text for the user about a degraded stream (an overflow, a
    // watch limit). Called from the stream's own threads. Default: dropped.
    std::function<void(const std::string& line)> notice;
    // Told when a root goes missing (deleted, moved away, its file system
    // unmounted; present false), or is missing when the stream starts, and
    // when it is back under its path and watched (true), after which
    // everything in it is delivered. Called from the stream's own threads,
    // and from start() for a root missing then. Default: not told.
    std::function<void(const std::string& root, bool present)> rootPresence;
};

class FileEventStream {
public:
    virtual ~FileEventStream() = default;

    // Begins watching and, when the options give a cursor, the replay.
    // Returns false when the stream cannot start (nothing is watched then).
    [[nodiscard]] virtual bool start() = 0;

    // Stops watching; no callback runs once it returns (invariant 1).
    // Idempotent; also run by the destructor.
    virtual void stop() = 0;

    // The id of the latest delivered event, held back by invariant 2; the
    // starting cursor before any event; 0 when there is neither.
    [[nodiscard]] virtual FileEventID latestEventID() const = 0;
};

// The service that creates streams.
class FileEventSource {
public:
    virtual ~FileEventSource() = default;

    // A new stream, not started; nullptr when one cannot be created (the
    // options lack a queue or a callback, or the service refuses).
    [[nodiscard]] virtual std::unique_ptr<FileEventStream> createStream(FileEventStreamOptions options) = 0;

    // The system's service: inotify (InotifyEventSource, default tuning).
    [[nodiscard]] static std::shared_ptr<FileEventSource> system();
};

}  // namespace quarn
