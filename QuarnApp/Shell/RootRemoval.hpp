// RootRemoval: deleting the indexed files of folders that are no longer
// roots, in immediate transactions of at most kBatch files each, so that an
// indexing run or a watcher batch on another connection never waits long.
// A removal cut short (a crash between batches) leaves only whole batches
// done; deleteFilesOutsideRoots() at the next launch finishes it.
//
// Errors: SQLiteError from the store; the batches committed before stay
// committed.
//
// Thread safety: one thread at a time per store; run on a worker.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace quarn {

class IndexStore;

namespace RootRemoval {

inline constexpr std::size_t kBatch = 300;

// Called after each committed batch with the number of files deleted so far.
using Progress = std::function<void(std::size_t deleted)>;

// Deletes every indexed file whose path lies below `folder` (byte for byte).
// Returns the number deleted.
std::size_t deleteFilesBelow(IndexStore& store, const std::string& folder, const Progress& progress = {});

// When at least one root is recorded, deletes every indexed file that lies
// below none of them. Returns the number deleted.
std::size_t deleteFilesOutsideRoots(IndexStore& store);

}  // namespace RootRemoval
}  // namespace quarn
