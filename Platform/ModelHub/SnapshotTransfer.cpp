/*
 * Fetches the blobs a snapshot lacks, then points the snapshot's paths at them. run() sorts the
 * files into those already on disk and those pending, and worker threads take the pending ones by
 * a shared index; fetch() writes each to a temporary file and renames it over the blob. The
 * workers share the byte counters, which advance() changes under mutex_. link() does not check
 * that the blobs exist, so it belongs after a run() that returned normally.
 */
#include "Platform/ModelHub/SnapshotTransfer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <thread>

#include "Platform/Linux/FileDescriptor.hpp"
#include "Platform/Linux/PosixError.hpp"
#include "Platform/Linux/PrivateFiles.hpp"
#include "Platform/ModelHub/HttpFetch.hpp"
#include "Platform/ModelHub/ModelHubError.hpp"

namespace quarn {
namespace {

using Kind = ModelHubError::Kind;

// A missing file gives false, not an exception: both calls report through `error`.
bool hasSize(const std::filesystem::path& path, std::uint64_t size) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) == size && !error;
}

void createFolders(const std::filesystem::path& folder) {
    if (!PrivateFiles::makeFolders(folder))
        throw ModelHubError(Kind::IO, folder.string(), PosixError("mkdir", errno).what());
}

// A fresh temporary file beside `blob`, removed when the object goes away
// unless it was renamed into place.
class TemporaryBlob {
public:
    explicit TemporaryBlob(const std::filesystem::path& blob) : name_(blob.string() + ".XXXXXX.incomplete") {
        // mkostemps fills in the six X's in place, so name_ is the real path from here on; 11 is
        // the length of ".incomplete", the suffix it must leave alone.
        fd_ = FileDescriptor(::mkostemps(name_.data(), 11, O_CLOEXEC));
        if (!fd_) throw ModelHubError(Kind::IO, blob.string(), PosixError("create", errno).what());
    }
    ~TemporaryBlob() {
        if (!committed_) ::unlink(name_.c_str());
    }
    TemporaryBlob(const TemporaryBlob&) = delete;
    TemporaryBlob& operator=(const TemporaryBlob&) = delete;

    int fd() const { return fd_.get(); }

    void commit(const std::filesystem::path& blob) {
        // Synced before the rename, so the blob's name does not appear while its data could still
        // be lost in a crash.
        if (::fsync(fd_.get()) != 0) throw ModelHubError(Kind::IO, blob.string(), PosixError("sync", errno).what());
        if (::rename(name_.c_str(), blob.c_str()) != 0)
            throw ModelHubError(Kind::IO, blob.string(), PosixError("rename", errno).what());
        committed_ = true;
    }

private:
    std::string name_;
    FileDescriptor fd_;
    bool committed_ = false;
};

}  // namespace

SnapshotTransfer::SnapshotTransfer(std::string baseURL, std::filesystem::path repoFolder, std::vector<SnapshotFile> files,
                                   std::function<void(double)> progress)
    : baseURL_(std::move(baseURL)), repoFolder_(std::move(repoFolder)), files_(std::move(files)), progress_(std::move(progress)) {}

void SnapshotTransfer::advance(std::uint64_t bytes) {
    // The callback runs under the lock, which keeps the reports in rising order; a callback that
    // led back into advance() would deadlock.
    std::lock_guard lock(mutex_);
    doneBytes_ += bytes;
    if (progress_) progress_(totalBytes_ == 0 ? 1.0 : static_cast<double>(doneBytes_) / static_cast<double>(totalBytes_));
}

void SnapshotTransfer::fetch(const SnapshotFile& file, const std::atomic<bool>& cancelled) {
    const auto blob = blobPath(file);
    TemporaryBlob temporary(blob);
    HttpFetch::download(baseURL_ + HttpFetch::escapePath(file.path), temporary.fd(), file.size,
                        [this](std::uint64_t bytes) { advance(bytes); }, cancelled);
    temporary.commit(blob);
}

void SnapshotTransfer::run(int concurrency) {
    createFolders(repoFolder_ / "blobs");
    std::vector<const SnapshotFile*> pending;
    {
        std::lock_guard lock(mutex_);
        // With files of 10, 30 and 30 bytes, the last two sharing a blob and the first on disk,
        // the total is 70, the start is 10 + 30 = 40, and the one download adds the other 30.
        for (const auto& file : files_) {
            totalBytes_ += file.size;
            if (hasSize(blobPath(file), file.size))
                doneBytes_ += file.size;
            else if (std::find_if(pending.begin(), pending.end(), [&](auto* p) { return p->blob == file.blob; }) == pending.end())
                pending.push_back(&file);
            else
                doneBytes_ += file.size;  // the same content under a second name: one download serves both
        }
    }
    // Reports the starting fraction; with nothing pending this is the only report, and it is 1.
    advance(0);

    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr firstError;
    std::mutex errorMutex;
    auto work = [&] {
        // Relaxed ordering: `next` only hands out indexes and `failed` only
        // stops new work; the error itself is passed under errorMutex.
        while (!failed.load(std::memory_order_relaxed)) {
            const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
            if (index >= pending.size()) return;
            try {
                fetch(*pending[index], failed);
            } catch (...) {
                std::lock_guard lock(errorMutex);
                // Transfers stopped through `failed` may throw as well; keeping the first
                // exception reports the cause and not its aftermath.
                if (!firstError) firstError = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
            }
        }
    };
    {
        // The block ends the workers' life: jthread joins on destruction, so firstError can be
        // read below without the lock.
        std::vector<std::jthread> workers;
        // Three pending files at concurrency 8 start 3 threads, concurrency 0 still starts one,
        // and nothing pending starts none.
        const auto count = std::min<std::size_t>(pending.size(), static_cast<std::size_t>(std::max(1, concurrency)));
        for (std::size_t i = 0; i < count; ++i) workers.emplace_back(work);
    }
    if (firstError) std::rethrow_exception(firstError);
}

std::filesystem::path SnapshotTransfer::link(const std::string& commit) const {
    const auto snapshot = repoFolder_ / "snapshots" / commit;
    for (const auto& file : files_) {
        const auto target = snapshot / file.path;
        createFolders(target.parent_path());
        // A relative link survives renaming the repository folder. For "a/b.txt" it reads
        // ../../../blobs/<hash>, climbing out of a, the commit and snapshots.
        const auto relative = std::filesystem::relative(blobPath(file), target.parent_path());
        std::error_code error;
        // create_symlink fails on an existing name, so an old link goes first. A failed removal
        // needs no check of its own, as the next call then fails.
        std::filesystem::remove(target, error);
        std::filesystem::create_symlink(relative, target, error);
        if (error) throw ModelHubError(Kind::IO, target.string(), error.message());
    }
    // With no files the loop creates nothing, and the returned folder must still exist.
    createFolders(snapshot);
    return snapshot;
}

}  // namespace quarn
