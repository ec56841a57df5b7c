/*
 * Finds the index entries to remove, either below one folder or below none of the recorded roots,
 * and hands their paths to deleteInBatches(), which deletes them one transaction per batch.
 */
#include "QuarnApp/Shell/RootRemoval.hpp"

#include <algorithm>

#include "QuarnKit/Index/IndexStore.hpp"

namespace quarn::RootRemoval {
namespace {

std::size_t deleteInBatches(IndexStore& store, const std::vector<std::string>& paths, const Progress& progress) {
    std::size_t deleted = 0;
    for (std::size_t first = 0; first < paths.size(); first += kBatch) {
        const std::size_t end = std::min(paths.size(), first + kBatch);
        store.db().transaction([&] {
            for (std::size_t i = first; i < end; ++i) {
                // The path list was read before this transaction, so a file that has left the
                // index since is skipped and not counted.
                if (const auto stored = store.existingHash(paths[i])) {
                    store.deleteFile(stored->id);
                    ++deleted;
                }
            }
        });
        if (progress) progress(deleted);
    }
    return deleted;
}

bool below(const std::string& path, const std::string& root) {
    // The closing slash keeps siblings apart: root "/a/b" matches "/a/b/c" but not "/a/bc".
    const std::string prefix = root.ends_with('/') ? root : root + '/';
    return path.starts_with(prefix);
}

}  // namespace

std::size_t deleteFilesBelow(IndexStore& store, const std::string& folder, const Progress& progress) {
    return deleteInBatches(store, store.indexedPaths(folder), progress);
}

std::size_t deleteFilesOutsideRoots(IndexStore& store) {
    const std::vector<IndexStore::RootEntry> roots = store.roots();
    // Without this return an empty root list would make each indexed file an orphan and empty the
    // index.
    if (roots.empty()) return 0;
    std::vector<std::string> orphans;
    for (const IndexStore::FileRef& file : store.allFileRefs()) {
        const bool kept = std::any_of(roots.begin(), roots.end(),
                                      [&](const IndexStore::RootEntry& root) { return below(file.path, root.path); });
        if (!kept) orphans.push_back(file.path);
    }
    return deleteInBatches(store, orphans, {});
}

}  // namespace quarn::RootRemoval
