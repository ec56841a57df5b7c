#include "Platform/Files/StallGuard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "Platform/Files/FileReader.hpp"
#include "Platform/Files/MountTable.hpp"
#include "Platform/Linux/FileDescriptor.hpp"

namespace quarn::StallGuard {
namespace {

constexpr auto kIdleLifetime = std::chrono::minutes(1);
// How long a thread trusts where the folders it resolved lead: a symbolic
// link may be pointed elsewhere without any mount changing.
constexpr auto kFolderLifetime = std::chrono::seconds(2);
// Far more than any system's table of mounts.
constexpr std::size_t kMaxMountTable = 16 << 20;

// One thread's view of the mount table: read when the thread first asks, and
// again only when the kernel flags the open table as changed.
class ThreadMounts {
public:
    static ThreadMounts& current() {
        thread_local ThreadMounts mounts;
        return mounts;
    }

    // See stallingDevice().
    std::optional<dev_t> stallingDevice(const std::filesystem::path& path) {
        refresh();
        if (!table_) return dev_t{0};
        if (!table_->anyCanStall()) return std::nullopt;
        return stallingMountOf(path);
    }

private:
    ThreadMounts() : file_(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) { reload(); }

    void refresh() {
        if (!file_) return;
        pollfd changed{file_.get(), POLLPRI, 0};
        if (::poll(&changed, 1, 0) == 1 && (changed.revents & (POLLPRI | POLLERR)) != 0) reload();
        if (std::chrono::steady_clock::now() - foldersSince_ > kFolderLifetime) forgetFolders();
    }

    void forgetFolders() {
        folders_.clear();
        foldersSince_ = std::chrono::steady_clock::now();
    }

    // Where folders lead is forgotten only when the file systems that can
    // stall changed: local mounts come and go (a USB disk, a test's tmpfs)
    // without making a folder any more or less likely to stall.
    void reload() {
        std::optional<std::string> text;
        if (file_ && ::lseek(file_.get(), 0, SEEK_SET) == 0) text = FileReader::read(file_, kMaxMountTable);
        std::optional<MountTable> table;
        if (text) table = MountTable::parse(*text);
        if (!table || !table_ || table->stalling() != table_->stalling()) forgetFolders();
        table_ = std::move(table);
    }

    // Where a path leads, and the device of its file system when that can stall.
    struct Place {
        std::string path;
        std::optional<dev_t> stalling;
    };

    // The device of the file system `path` leads to, when that can stall;
    // where its folder leads is remembered.
    std::optional<dev_t> stallingMountOf(const std::filesystem::path& path) {
        const std::string name = path.filename().native();
        if (name.empty() || name == "." || name == "..") return place(path.native()).stalling;
        const Place& folder = placeOfFolder(path.parent_path().native());
        if (folder.stalling || folder.path.empty()) return folder.stalling;
        const std::string entry = (folder.path == "/" ? "" : folder.path) + "/" + name;
        const MountTable::Mount* mount = table_->holding(entry);
        if (mount && mount->canStall) return mount->device;
        if (!readSymbolicLink(entry)) return std::nullopt;
        return place(entry).stalling;
    }

    const Place& placeOfFolder(const std::string& folder) {
        auto found = folders_.find(folder);
        if (found == folders_.end()) found = folders_.emplace(folder, place(folder)).first;
        return found->second;
    }

    Place place(const std::string& path) const {
        const std::optional<MountTable::Place> resolved =
            table_->resolve(path.empty() ? "." : path, readSymbolicLink);
        if (!resolved || !resolved->mount) return {};
        return {resolved->path, resolved->mount->canStall ? std::optional(resolved->mount->device) : std::nullopt};
    }

    FileDescriptor file_;
    std::optional<MountTable> table_;
    std::unordered_map<std::string, Place> folders_;  // folder as spelled -> where it leads
    std::chrono::steady_clock::time_point foldersSince_;
};

struct Job {
    Job(dev_t device, std::function<void()> work) : device(device), work(std::move(work)) {}

    const dev_t device;
    std::function<void()> work;
    // Below: protected by the pool's mutex.
    bool started = false;
    bool finished = false;
    bool abandoned = false;
};

class Pool {
public:
    // Never destroyed: threads stuck in a call may still run at exit.
    static Pool& shared() {
        static Pool* pool = new Pool();
        return *pool;
    }

    Outcome run(dev_t device, std::chrono::milliseconds patience, std::function<void()> work) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        std::unique_lock lock(mutex_);
        // A place among the calls on this file system, while it answers.
        const bool placed = room_.wait_until(lock, deadline, [&] {
            return shutDown_ || stalled_.contains(device) || running_[device] < kMaxCallsPerMount;
        });
        if (shutDown_ || stalled_.contains(device)) return Outcome::Refused;
        if (!placed) return Outcome::TimedOut;
        auto job = std::make_shared<Job>(device, std::move(work));
        ++running_[device];
        queue_.push_back(job);
        if (queue_.size() > static_cast<std::size_t>(idle_) && threads_ - stuck_ < kMaxThreads) startThread();
        wake_.notify_one();
        done_.wait_until(lock, deadline, [&] { return job->finished || shutDown_; });
        if (job->finished) return Outcome::Returned;
        const Outcome outcome = shutDown_ ? Outcome::Refused : Outcome::TimedOut;
        if (!job->started) {
            // Never began: every thread serving healthy calls was busy.
            std::erase(queue_, job);
            leave(device);
            return outcome;
        }
        job->abandoned = true;
        ++stalled_[device];
        ++stuck_;
        stuckCount_.store(stuck_, std::memory_order_relaxed);
        room_.notify_all();  // callers waiting for a place on it are refused now
        return outcome;
    }

    void shutDown() {
        std::lock_guard lock(mutex_);
        shutDown_ = true;
        done_.notify_all();
        room_.notify_all();
    }

    bool refuses(dev_t device) {
        std::lock_guard lock(mutex_);
        return stalled_.contains(device);
    }

    int stuckCalls() const { return stuckCount_.load(std::memory_order_relaxed); }

    int threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    Pool() = default;

    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            const bool woken = wake_.wait_for(lock, kIdleLifetime, [this] { return !queue_.empty(); });
            --idle_;
            if (!woken) {
                --threads_;
                return;
            }
            std::shared_ptr<Job> job = std::move(queue_.front());
            queue_.pop_front();
            job->started = true;
            // The call runs without the lock: it may never return.
            lock.unlock();
            job->work();
            job->work = nullptr;  // what it owned goes now, not when the caller's copy does
            lock.lock();
            job->finished = true;
            if (job->abandoned) settle(*job);
            leave(job->device);
            done_.notify_all();
        }
    }

    // Requires: mutex_ held.
    void leave(dev_t device) {
        if (--running_[device] == 0) running_.erase(device);
        room_.notify_all();
    }

    // An abandoned call that has returned: it no longer counts, nor its file
    // system once its last one has. Requires: mutex_ held.
    void settle(const Job& job) {
        auto it = stalled_.find(job.device);
        if (it != stalled_.end() && --it->second == 0) stalled_.erase(it);
        --stuck_;
        stuckCount_.store(stuck_, std::memory_order_relaxed);
    }

    // Requires: mutex_ held.
    void startThread() {
        try {
            std::thread([this] { serve(); }).detach();
            ++threads_;
        } catch (const std::system_error&) {
            // No thread to be had: the job waits for a busy one, within its deadline.
        }
    }

    std::atomic<int> stuckCount_{0};  // stuck_, for readers without the lock

    // State below is protected by mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;  // a job was queued
    std::condition_variable room_;  // a call on some file system ended, or one stalled
    std::condition_variable done_;  // a job finished, or the guard was shut down
    std::deque<std::shared_ptr<Job>> queue_;
    int threads_ = 0;
    int idle_ = 0;                    // threads waiting for a job
    int stuck_ = 0;                   // abandoned calls still running
    bool shutDown_ = false;
    std::map<dev_t, int> running_;    // device -> calls queued or running on it
    std::map<dev_t, int> stalled_;    // device -> abandoned calls on it still running
};

}  // namespace

std::optional<dev_t> stallingDevice(const std::filesystem::path& path) {
    return ThreadMounts::current().stallingDevice(path);
}

bool refuses(const std::filesystem::path& path) {
    const std::optional<dev_t> device = stallingDevice(path);
    return device && Pool::shared().refuses(*device);
}

Outcome runWithin(dev_t device, std::chrono::milliseconds patience, std::function<void()> work) {
    return Pool::shared().run(device, patience, std::move(work));
}

void shutDown() { Pool::shared().shutDown(); }

int stuckCalls() { return Pool::shared().stuckCalls(); }

int threads() { return Pool::shared().threads(); }

}  // namespace quarn::StallGuard
