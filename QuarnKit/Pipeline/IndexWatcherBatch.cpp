// The batch step of IndexWatcher: what one batch of changed paths does to the
// index. Runs on the batch's own thread with a store of its own.
#include <sys/stat.h>

#include "QuarnKit/Extract/Extractor.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/IndexWatcher.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"
#include "Platform/Files/FileReader.hpp"
#include "QuarnKit/Support/PathNames.hpp"

namespace quarn {
namespace {

bool isPresent(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

bool isFolder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::directory;
}

}  // namespace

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

bool IndexWatcher::admits(const std::filesystem::path& path) const {
    FileDescriptor fd = FileReader::openRegular(path, FileReader::Links::Refuse);
    struct stat st {};
    return fd && ::fstat(fd.get(), &st) == 0 && st.st_size <= services_.maxFileSize;
}

int IndexWatcher::removeMissing(IndexStore& store, const std::string& path) {
    int removed = 0;
    try {
        if (store.deleteFile(path)) ++removed;
    } catch (const SQLiteError&) {
    }
    std::vector<std::string> below;
    try {
        below = store.indexedPaths(path);
    } catch (const SQLiteError&) {
    }
    for (const std::string& child : below) {
        if (isPresent(child)) continue;
        try {
            if (store.deleteFile(child)) ++removed;
        } catch (const SQLiteError&) {
        }
    }
    return removed;
}

void IndexWatcher::failed(std::vector<PendingPaths::Entry> entries, BatchOutcome& outcome) const {
    for (PendingPaths::Entry& entry : entries) {
        ++entry.tries;
        if (entry.tries >= kMaxTries) {
            ++outcome.update.failed;
            outcome.givenUp.push_back(std::move(entry));
        } else {
            outcome.retry.push_back(std::move(entry));
        }
    }
}

IndexWatcher::BatchOutcome IndexWatcher::process(std::vector<PendingPaths::Entry> batch) {
    BatchOutcome outcome;
    for (std::size_t i = 0; i < std::min<std::size_t>(3, batch.size()); ++i) {
        outcome.update.sample.emplace_back(PathNames::lastComponent(batch[i].path));
    }
    std::optional<IndexStore> store;
    try {
        store.emplace(storePath_);
    } catch (const SQLiteError&) {
        failed(std::move(batch), outcome);
        return outcome;
    }

    std::vector<std::filesystem::path> files;
    std::vector<PendingPaths::Entry> handed;  // the entries behind `files`, for a retry
    for (PendingPaths::Entry& entry : batch) {
        std::filesystem::path path = entry.path;
        if (!isPresent(path)) {
            outcome.update.removed += removeMissing(*store, entry.path);
            continue;
        }
        if (std::optional<std::filesystem::path> document = enclosingDocument(path)) {
            // A package folder is sized by the indexer; a flat document is a file like any other.
            if (!isFolder(*document) && !admits(*document)) continue;
            files.push_back(std::move(*document));
        } else if (isFolder(path) || !admits(path)) {
            continue;
        } else {
            files.push_back(std::move(path));
        }
        handed.push_back(std::move(entry));
    }
    if (files.empty()) return outcome;
    try {
        std::unique_ptr<Indexer> indexer = makeIndexer_(*store);
        IndexReport report = indexer->index(files);
        outcome.update.indexed = report.indexed;
        outcome.update.failed += report.failed;
    } catch (const std::exception&) {
        failed(std::move(handed), outcome);
    }
    return outcome;
}

}  // namespace quarn
