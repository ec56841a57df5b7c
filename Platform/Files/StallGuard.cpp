#include "Platform/Files/StallGuard.hpp"

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "Platform/Files/FileReader.hpp"

namespace quarn::StallGuard {
namespace {

constexpr auto kIdleLifetime = std::chrono::minutes(1);
// Far more than any system's table of mounts.
constexpr std::size_t kMaxMountTable = 16 << 20;

// A mount point as /proc/self/mountinfo spells it: space, tab, line feed and
// backslash as three octal digits after a backslash.
std::string unescaped(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const std::string_view digits = field.substr(i + 1, 3);
        if (field[i] == '\\' && digits.size() == 3 && digits.find_first_not_of("01234567") == std::string_view::npos) {
            out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool isBelow(std::string_view path, std::string_view mountPoint) {
    if (mountPoint == "/") return true;
    if (!path.starts_with(mountPoint)) return false;
    return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

struct MountLine {
    int id = 0;
    std::string point;
};

// "<id> <parent> <major:minor> <root> <mount point> <options> ..."
std::optional<MountLine> parsed(std::string_view line) {
    MountLine mount;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), mount.id);
    if (error != std::errc()) return std::nullopt;
    std::size_t start = 0;
    for (int field = 0; field < 4; ++field) {
        start = line.find(' ', start);
        if (start == std::string_view::npos) return std::nullopt;
        ++start;
    }
    mount.point = unescaped(line.substr(start, line.find(' ', start) - start));
    return mount;
}

// The id of the mount that `path` lies on by its spelling (the last listed of
// the longest mount points above it); nothing when the table cannot be read.
std::optional<int> mountOf(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::absolute(path, error);
    const std::string spelled = absolute.lexically_normal().native();
    const std::optional<std::string> table = FileReader::read("/proc/self/mountinfo", kMaxMountTable);
    if (!table) return std::nullopt;
    std::optional<int> best;
    std::size_t bestLength = 0;
    std::string_view rest(*table);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::optional<MountLine> mount = parsed(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!mount || !isBelow(spelled, mount->point) || mount->point.size() < bestLength) continue;
        best = mount->id;
        bestLength = mount->point.size();
    }
    return best;
}

struct Job {
    Job(std::filesystem::path path, std::function<void()> work) : path(std::move(path)), work(std::move(work)) {}

    const std::filesystem::path path;
    std::function<void()> work;
    // Below: protected by the pool's mutex.
    bool started = false;
    bool finished = false;
    bool abandoned = false;
    std::optional<int> stalledMount;  // counted as stalled while abandoned
    std::condition_variable done;
};

class Pool {
public:
    // Never destroyed: threads stuck in a call may still run at exit.
    static Pool& shared() {
        static Pool* pool = new Pool();
        return *pool;
    }

    bool run(const std::filesystem::path& path, std::chrono::milliseconds patience, std::function<void()> work) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        // Relaxed: a stale count only costs a needless lookup or lets one more
        // call try the mount; the refusal itself is decided under the mutex.
        const bool anyStuck = stuck_.load(std::memory_order_relaxed) > 0;
        const std::optional<int> mount = anyStuck ? mountOf(path) : std::nullopt;
        auto job = std::make_shared<Job>(path, std::move(work));
        std::unique_lock lock(mutex_);
        if (mount && stalledMounts_.contains(*mount)) return false;
        queue_.push_back(job);
        if (queue_.size() > static_cast<std::size_t>(idle_) && threads_ < kMaxThreads) startThread();
        wake_.notify_one();
        if (job->done.wait_until(lock, deadline, [&] { return job->finished; })) return true;
        if (!job->started) {
            // Never began: every thread was busy.
            std::erase(queue_, job);
            return false;
        }
        // The mount the refusal above looked up, else looked up now, without
        // the lock: reading the table takes a while.
        std::optional<int> stalled = mount;
        if (!stalled) {
            lock.unlock();
            stalled = mountOf(path);
            lock.lock();
        }
        if (job->finished) return true;
        job->abandoned = true;
        job->stalledMount = stalled;
        if (stalled) ++stalledMounts_[*stalled];
        stuck_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }

    int stuckCalls() const { return stuck_.load(std::memory_order_relaxed); }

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
            job->done.notify_all();
        }
    }

    // An abandoned call that has returned: it no longer counts, nor its mount.
    void settle(const Job& job) {
        if (job.stalledMount) {
            auto it = stalledMounts_.find(*job.stalledMount);
            if (it != stalledMounts_.end() && --it->second == 0) stalledMounts_.erase(it);
        }
        stuck_.fetch_sub(1, std::memory_order_relaxed);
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

    std::atomic<int> stuck_{0};  // abandoned calls still running

    // State below is protected by mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;  // a job was queued
    std::deque<std::shared_ptr<Job>> queue_;
    int threads_ = 0;
    int idle_ = 0;                        // threads waiting for a job
    std::map<int, int> stalledMounts_;    // mount id -> abandoned calls on it still running
};

}  // namespace

bool runWithin(const std::filesystem::path& path, std::chrono::milliseconds patience, std::function<void()> work) {
    return Pool::shared().run(path, patience, std::move(work));
}

int stuckCalls() { return Pool::shared().stuckCalls(); }

int threads() { return Pool::shared().threads(); }

}  // namespace quarn::StallGuard
