// SnapshotTransfer: the file downloads of one snapshot into a repository's
// cache folder, and the snapshot links to the downloaded blobs.
//
// Invariants:
//   1. A blob (blobs/<hash>) exists only complete and of its announced size:
//      bytes go to a temporary file in the same folder that is renamed into
//      place after the size check, and removed on any failure.
//   2. At most `concurrency` transfers run at once; the first failure stops
//      the others and is the one reported.
//   3. Progress is the fraction of the snapshot's bytes on disk, reported one
//      call at a time, never decreasing, ending at 1 on success.
//
// Thread safety: one object is driven from one thread; run() starts its own
// worker threads and joins them before returning.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quarn {

struct SnapshotFile {
    std::string path;  // inside the repository, checked to stay inside it
    std::uint64_t size = 0;
    std::string blob;  // content hash: the blob's file name
};

class SnapshotTransfer {
public:
    // `baseURL` + escaped path is each file's address.
    SnapshotTransfer(std::string baseURL, std::filesystem::path repoFolder, std::vector<SnapshotFile> files,
                     std::function<void(double)> progress);

    // Downloads every file whose blob is missing or of the wrong size. Throws
    // the first ModelHubError.
    void run(int concurrency);

    // Links snapshots/<commit>/<path> to each file's blob; returns the
    // snapshot folder. Throws ModelHubError(IO).
    std::filesystem::path link(const std::string& commit) const;

private:
    std::filesystem::path blobPath(const SnapshotFile& file) const { return repoFolder_ / "blobs" / file.blob; }
    void fetch(const SnapshotFile& file, const std::atomic<bool>& cancelled);
    void advance(std::uint64_t bytes);

    std::string baseURL_;
    std::filesystem::path repoFolder_;
    std::vector<SnapshotFile> files_;
    std::function<void(double)> progress_;

    std::mutex mutex_;
    // State below is protected by mutex_.
    std::uint64_t totalBytes_ = 0;
    std::uint64_t doneBytes_ = 0;
};

}  // namespace quarn
