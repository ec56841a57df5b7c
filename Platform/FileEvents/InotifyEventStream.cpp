/*
 * Turns inotify events into coalesced batches of paths. start() opens the descriptors and builds
 * the scanner, then the reader, which watches the roots on the caller's thread before its own
 * thread begins to poll. handle() keeps the watches and missing roots current and collects paths
 * through add(); once the first path of a batch has waited out the latency, deliver() passes the
 * batch to EventDelivery with the id of the last read. Overflows and folders without a watch go to
 * the scanner, which shares that EventDelivery.
 */
#include "Platform/FileEvents/InotifyEventStream.hpp"

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <unordered_set>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "Platform/FileEvents/ChangeScan.hpp"
#include "Platform/FileEvents/InotifyWatches.hpp"
#include "Platform/FileEvents/RootReturns.hpp"
#include "Platform/Linux/FileDescriptor.hpp"

namespace quarn {

// The reader thread: takes events in, keeps the watches current and delivers
// coalesced batches.
class InotifyEventStream::Reader {
public:
    Reader(const FileEventStreamOptions& options, const Tuning& tuning, std::shared_ptr<EventDelivery> delivery,
           CatchUpScanner& scanner, FileDescriptor inotify, FileDescriptor wakeup)
        : options_(options),
          tuning_(tuning),
          delivery_(std::move(delivery)),
          scanner_(scanner),
          inotify_(std::move(inotify)),
          wakeup_(std::move(wakeup)),
          watches_(inotify_.get(), options.skipsFolder, tuning.maxWatches) {}

    // The eventfd stays readable once written, so the wakeup holds even if the thread is not yet
    // in poll(). The join lets a pass in progress finish.
    ~Reader() {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(wakeup_.get(), &one, sizeof one);
        if (thread_.joinable()) thread_.join();
    }

    // Watches the roots (on the caller's thread), then starts reading.
    void start(FileEventID since) {
        // With a cursor, an overflow in the very first read is caught up from that cursor, not
        // from now.
        lastRead_ = since == kEventsSinceNow ? nextFileEventID() : since;
        std::vector<std::string> unwatched;
        for (const std::string& root : options_.roots) {
            if (RootReturns::isAbsent(root)) {
                rootMissing(root, false);
                continue;
            }
            for (std::string& folder : watches_.addTree(root)) unwatched.push_back(std::move(folder));
        }
        leaveToPolls(std::move(unwatched), lastRead_);
        thread_ = std::thread([this] { run(); });
    }

private:
    using Steady = std::chrono::steady_clock;

    void run() {
        while (true) {
            pollfd fds[3] = {{inotify_.get(), POLLIN, 0}, {wakeup_.get(), POLLIN, 0}, {returns_.fd(), POLLIN, 0}};
            int rc = ::poll(fds, 3, timeoutMS());
            // After EINTR the freshly zeroed revents match nothing, so only the timed checks below
            // act.
            if (rc < 0 && errno != EINTR) return;
            if (fds[1].revents != 0) return;
            if (fds[0].revents & POLLIN) readEvents();
            const std::optional<Steady::time_point> look = returns_.nextLook();
            if ((fds[2].revents & POLLIN) || (look && Steady::now() >= *look)) lookForRoots();
            // Counted from the first path, so steady changes cannot postpone a batch: with latency
            // 1.0, paths at 10.0 s and 10.9 s both go out at about 11.0 s.
            if (!pending_.empty() && Steady::now() >= firstAt_ + latency()) deliver();
        }
    }

    Steady::duration latency() const {
        return std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(options_.latency));
    }

    int timeoutMS() const {
        std::optional<Steady::time_point> wake = returns_.nextLook();
        if (!pending_.empty()) wake = std::min(wake.value_or(Steady::time_point::max()), firstAt_ + latency());
        if (!wake) return -1;
        // Rounded up, since 0.4 ms cut to 0 would make poll() spin until the deadline. A deadline
        // already past gives 0, as a negative timeout would wait forever.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wake - Steady::now()).count();
        return ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms, INT_MAX));
    }

    void readEvents() {
        alignas(inotify_event) char buffer[64 * 1024];
        FileEventID before = lastRead_;
        while (true) {
            ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
            if (got <= 0) break;
            lastRead_ = nextFileEventID();
            for (ssize_t offset = 0; offset < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                handle(*event, before);
                // Records vary in length: a 16-byte header with a name padded to 16 bytes puts the
                // next one 32 bytes on.
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    void handle(const inotify_event& event, FileEventID before) {
        // Tested first: an overflow carries wd -1, which has no path and would be dropped below.
        if (event.mask & IN_Q_OVERFLOW) {
            overflowed(before);
            return;
        }
        std::optional<std::string> folder = watches_.path(event.wd);
        // Events still queued for watches that removeTree() dropped, their IN_IGNORED included,
        // end here.
        if (!folder) return;
        if (event.mask & IN_IGNORED) {  // deleted, or its file system unmounted
            watches_.forget(event.wd);
            if (isRoot(*folder)) rootMissing(*folder, false);
            return;
        }
        if (event.len == 0 || event.name[0] == '\0') {  // the folder's own event
            if (event.mask & IN_MOVE_SELF) watches_.removeTree(*folder);
            // An unmount is followed by IN_IGNORED for every watch of the file
            // system; the root's own is told here, where the cause is known.
            if ((event.mask & (IN_MOVE_SELF | IN_UNMOUNT)) && isRoot(*folder))
                rootMissing(*folder, (event.mask & IN_UNMOUNT) != 0);
            add(*folder);
            return;
        }
        std::string name = event.name;
        std::string path = *folder + "/" + name;
        if (event.mask & IN_ISDIR) {
            // A watch follows the folder, not its name, so it would go on reporting under the old
            // path. In a rename within the roots IN_MOVED_FROM comes first, and the new path then
            // gets fresh watches.
            if (event.mask & IN_MOVED_FROM) watches_.removeTree(path);
            if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && !watches_.skips(name)) appeared(path);
        }
        add(std::move(path));
    }

    // A folder created or moved in: watch it, then deliver what it holds.
    void appeared(const std::string& folder) {
        leaveToPolls(watches_.addTree(folder), lastRead_);
        ChangeScan::Options everything{{folder}, std::nullopt, options_.skipsFolder, nullptr};
        ChangeScan::scan(everything, [this](std::string path) { add(std::move(path)); });
    }

    bool isRoot(const std::string& folder) const {
        return std::find(options_.roots.begin(), options_.roots.end(), folder) != options_.roots.end();
    }

    void rootMissing(const std::string& root, bool unmounted) {
        // IN_UNMOUNT and the IN_IGNORED after it both lead here for one loss; the callback is told
        // once.
        if (returns_.isMissing(root)) return;
        returns_.missing(root, unmounted, Steady::now());
        if (options_.rootPresence) options_.rootPresence(root, false);
    }

    // A missing root that is back is caught up as a new folder is: watched,
    // then everything in it delivered, since its files may have changed or
    // left the index while it was away.
    void lookForRoots() {
        for (const std::string& root : returns_.look(Steady::now())) {
            appeared(root);
            add(root);
            // The paths are only pending so far, so the root's return is told before they are
            // delivered.
            if (options_.rootPresence) options_.rootPresence(root, true);
        }
    }

    void overflowed(FileEventID before) {
        note("the event queue overflowed: changes since then are caught up by a scan of the watched folders");
        // The lost events may be as old as the last read before this readEvents() call: with id
        // 5,000,000 before it and 7,000,000 in it, the scan starts from 5,000,000.
        scanner_.request(options_.roots, before);
    }

    void leaveToPolls(std::vector<std::string> folders, FileEventID since) {
        if (folders.empty()) return;
        // A path too long to name cannot be watched however high the limit.
        const bool tooLong = folders.front().size() >= PATH_MAX;
        // One flag per cause, judged by the first folder alone, so a too-long path does not use up
        // the watch-limit notice.
        bool& noted = tooLong ? tooLongNoted_ : limitNoted_;
        if (!noted) {
            noted = true;
            char interval[32];
            std::snprintf(interval, sizeof interval, "%g", tuning_.pollInterval);
            const std::string rest = std::string(": folders without a watch are scanned for changes every ") +
                                     interval + " s instead";
            note(tooLong ? "path too long to watch at " + folders.front() + rest
                         : "watch limit reached at " + folders.front() + rest +
                               " (raise fs.inotify.max_user_watches to watch them all)");
        }
        scanner_.poll(std::move(folders), since);
    }

    void note(const std::string& line) {
        if (options_.notice) options_.notice(line);
    }

    void add(std::string path) {
        if (pending_.empty()) firstAt_ = Steady::now();
        if (seen_.insert(path).second) pending_.push_back(std::move(path));
    }

    void deliver() {
        // Runs after readEvents() on the same thread, so what was read up to lastRead_ has been
        // handled. Clearing seen_ lets a path return in the next batch.
        delivery_->deliver(std::move(pending_), lastRead_);
        pending_.clear();
        seen_.clear();
    }

    const FileEventStreamOptions& options_;
    const Tuning& tuning_;
    std::shared_ptr<EventDelivery> delivery_;
    CatchUpScanner& scanner_;
    FileDescriptor inotify_;
    FileDescriptor wakeup_;
    // Borrows the descriptor of inotify_, so it must stay declared after it.
    InotifyWatches watches_;
    RootReturns returns_;
    // State below is used by the reader thread only (and by start() before it).
    FileEventID lastRead_ = 0;
    std::vector<std::string> pending_;
    std::unordered_set<std::string> seen_;
    Steady::time_point firstAt_;
    bool limitNoted_ = false;
    bool tooLongNoted_ = false;
    std::thread thread_;
};

InotifyEventStream::InotifyEventStream(FileEventStreamOptions options, Tuning tuning)
    : options_(std::move(options)),
      tuning_(tuning),
      delivery_(std::make_shared<EventDelivery>(options_.queue, options_.callback, options_.since)) {}

InotifyEventStream::~InotifyEventStream() { stop(); }

bool InotifyEventStream::start() {
    if (reader_) return false;
    FileDescriptor inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    FileDescriptor wakeup(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!inotify || !wakeup) return false;
    // Built before the reader, which can hand it unwatched folders during its own start.
    scanner_ = std::make_unique<CatchUpScanner>(delivery_, options_.skipsFolder, options_.isKnown, tuning_.pollInterval);
    reader_ = std::make_unique<Reader>(options_, tuning_, delivery_, *scanner_, std::move(inotify), std::move(wakeup));
    reader_->start(options_.since);
    // A cursor of 0 is replayed too; only kEventsSinceNow skips the scan.
    if (options_.since != kEventsSinceNow) scanner_->request(options_.roots, options_.since);
    return true;
}

void InotifyEventStream::stop() {
    // Delivery ends first, so no callback runs while the threads wind down; the reader is joined
    // before the scanner it refers to is destroyed.
    delivery_->stop();
    reader_.reset();
    scanner_.reset();
}

}  // namespace quarn
