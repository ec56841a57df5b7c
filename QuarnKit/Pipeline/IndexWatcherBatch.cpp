// The batch step of IndexWatcher: what one batch of changed paths does to the
// index. Runs on the batch's own thread with a store of its own.
#include <sys/stat.h>

#include <algorithm>
#include <iterator>

#include "QuarnKit/Extract/Extractor.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/IndexWatcher.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"
#include "Platform/Files/FileReader.hpp"
#include "Platform/Files/ResourceValues.hpp"
#include "Platform/Files/StallGuard.hpp"
#include "QuarnKit/Support/PathNames.hpp"

namespace quarn {

// Tries the path itself and then each parent, so the innermost match wins: for a change at
// /a/b.pages/Data/x.jpg, x.jpg and Data are tried before b.pages. Nothing is returned when no
// level passes both tests.
std::optional<std::filesystem::path> IndexWatcher::enclosingDocument(const std::filesystem::path& path) {
    for (std::filesystem::path current = path; current.has_relative_path(); current = current.parent_path()) {
        if (Extractor::iWorkExtensions().contains(PathNames::extension(current.native())) &&
            Extractor::canExtract(current)) {
            return current;
        }
        if (current.parent_path() == current) break;
    }
    return std::nullopt;
}

// Empty means no answer within the patience, which process() retries; false is a definite refusal,
// which it drops. A file of exactly maxFileSize is admitted.
std::optional<bool> IndexWatcher::admits(const std::filesystem::path& path) const {
    // The path and the limit are captured by copy, so the work refers to neither the watcher nor
    // the caller's variables.
    return StallGuard::call(path, services_.patience, [path, maxFileSize = services_.maxFileSize] {
        FileDescriptor fd = FileReader::openRegular(path, FileReader::Links::Refuse);
        struct stat st {};
        // The size is read from the open descriptor, so it belongs to the file that was opened
        // even if the name is replaced meanwhile.
        return fd && ::fstat(fd.get(), &st) == 0 && st.st_size <= maxFileSize;
    });
}

// An unanswered query is an empty optional, which never equals not_found, so a stalled mount does
// not get its rows deleted.
bool IndexWatcher::isMissing(const std::filesystem::path& path) const {
    return entryType(path, services_.patience) == std::filesystem::file_type::not_found;
}

IndexWatcher::Removal IndexWatcher::removeMissing(IndexStore& store, const std::string& path) const {
    Removal removal;
    // A row left in place is tried again, not passed over: the cursor must not
    // move past a deletion that never reached the index.
    auto attempt = [&removal](const auto& work) {
        try {
            work();
        } catch (const SQLiteError& error) {
            removal.complete = false;
            // The flags are only ever raised: a later error of another kind must not erase a full
            // disk or damage seen earlier.
            removal.diskFull = removal.diskFull || error.cause() == SQLiteError::Cause::DiskFull;
            removal.damaged = removal.damaged || SQLiteError::isCorrupt(error);
        }
    };
    attempt([&] { removal.removed += store.deleteFile(path) ? 1 : 0; });
    std::vector<std::string> below;
    // If this listing fails, `below` stays empty and `complete` is already false, so the entry
    // comes back for another try.
    attempt([&] { below = store.indexedPaths(path); });
    for (const std::string& child : below) {
        // Each path is checked on its own, because one may exist again by now.
        if (isMissing(child)) attempt([&] { removal.removed += store.deleteFile(child) ? 1 : 0; });
    }
    return removal;
}

// Reads the flags of the whole batch, so they must be final before the call. A full disk takes
// precedence over damage and costs no try, so such entries can wait through any number of batches.
void IndexWatcher::failed(std::vector<PendingPaths::Entry> entries, BatchOutcome& outcome) const {
    for (PendingPaths::Entry& entry : entries) {
        if (outcome.update.diskFull) {
            ++outcome.update.waiting;
            outcome.retry.push_back(std::move(entry));
            continue;
        }
        ++entry.tries;
        // With a kMaxTries of 3, an entry arriving with 2 tries reaches 3 and is given up. Damage
        // gives it up at once.
        if (entry.tries >= kMaxTries || outcome.update.damaged) {
            ++outcome.update.failed;
            outcome.givenUp.push_back(std::move(entry));
        } else {
            outcome.retry.push_back(std::move(entry));
        }
    }
}

IndexWatcher::BatchOutcome IndexWatcher::process(std::vector<PendingPaths::Entry> batch) {
    BatchOutcome outcome;
    // The names are taken first, since the entries are moved out of the batch further down.
    for (std::size_t i = 0; i < std::min<std::size_t>(3, batch.size()); ++i) {
        outcome.update.sample.emplace_back(PathNames::lastComponent(batch[i].path));
    }
    std::optional<IndexStore> store;
    try {
        requireStartedDatabase();
        store.emplace(storePath_);
    } catch (const SQLiteError& error) {
        outcome.update.diskFull = error.cause() == SQLiteError::Cause::DiskFull;
        outcome.update.damaged = SQLiteError::isCorrupt(error);
        failed(std::move(batch), outcome);
        return outcome;
    }

    std::vector<std::filesystem::path> files;
    std::vector<PendingPaths::Entry> handed;      // the entries behind `files`
    std::vector<PendingPaths::Entry> unfinished;  // the entries to try again
    for (PendingPaths::Entry& entry : batch) {
        std::filesystem::path path = entry.path;
        const std::optional<std::filesystem::file_type> type = entryType(path, services_.patience);
        if (type == std::filesystem::file_type::not_found) {
            const Removal removal = removeMissing(*store, entry.path);
            outcome.update.removed += removal.removed;
            outcome.update.diskFull = outcome.update.diskFull || removal.diskFull;
            outcome.update.damaged = outcome.update.damaged || removal.damaged;
            if (!removal.complete) unfinished.push_back(std::move(entry));
            continue;
        }
        std::optional<std::filesystem::path> document = enclosingDocument(path);
        // A package folder is sized by the indexer; a flat document is a file like any other.
        std::filesystem::path file = document ? std::move(*document) : std::move(path);
        // The type must be that of the file to index: a change to a regular file inside a package
        // leads to a directory. Moving the path out leaves `document` engaged, so the later tests
        // of it still hold.
        const std::optional<std::filesystem::file_type> fileType =
            document ? entryType(file, services_.patience) : type;
        const bool folder = fileType == std::filesystem::file_type::directory;
        const std::optional<bool> admitted = !fileType ? std::nullopt : folder ? std::optional(true) : admits(file);
        if (!admitted) {
            unfinished.push_back(std::move(entry));  // its file system did not answer in time
            continue;
        }
        // A plain folder passes the size step above but is dropped here, without a retry or a
        // failure count.
        if (!*admitted || (folder && !document)) continue;
        // Two changes inside one package add its path twice; the indexer keeps the first, while
        // both entries stay in `handed`.
        files.push_back(std::move(file));
        handed.push_back(std::move(entry));
    }
    if (!files.empty() && !indexFiles(*store, files, outcome.update)) {
        std::move(handed.begin(), handed.end(), std::back_inserter(unfinished));
    }
    failed(std::move(unfinished), outcome);
    return outcome;
}

// False sends every handed entry back, even if some files were written; their unchanged hashes let
// the next run skip them. Files that failed singly are counted, and the result is still true.
bool IndexWatcher::indexFiles(IndexStore& store, const std::vector<std::filesystem::path>& files,
                              Update& update) const {
    try {
        std::unique_ptr<Indexer> indexer = makeIndexer_(store);
        const IndexReport report = indexer->index(files);
        update.indexed = report.indexed;
        if (report.diskFull) {
            update.diskFull = true;
            return false;
        }
        update.failed += report.failed;
        return true;
    } catch (const std::exception& error) {
        update.diskFull = update.diskFull || SQLiteError::isDiskFull(error);
        update.damaged = update.damaged || SQLiteError::isCorrupt(error);
        return false;
    }
}

}  // namespace quarn
