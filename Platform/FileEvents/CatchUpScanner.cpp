/*
 * Runs scans for missed changes on one background thread and feeds the paths found to the event
 * delivery. Requested scans wait in a queue, while polled folders are rescanned at an interval;
 * both kinds go through the same batching scan. Before a scan can start, a hold pins the
 * delivery's cursor at the scan's starting point, and the matching release is posted behind the
 * scan's batches. The mutex guards the queue and the polling state and is not held during a scan.
 */
#include "Platform/FileEvents/CatchUpScanner.hpp"

#include "Platform/FileEvents/ChangeScan.hpp"

namespace quarn {

CatchUpScanner::CatchUpScanner(std::shared_ptr<EventDelivery> delivery,
                               std::function<bool(std::string_view)> skipsFolder,
                               std::function<bool(const std::string&)> isKnown, double pollInterval)
    : delivery_(std::move(delivery)),
      skipsFolder_(std::move(skipsFolder)),
      isKnown_(std::move(isKnown)),
      pollInterval_(pollInterval),
      thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

// The stop request also ends a wait on wake_, which was given the token. Jobs still queued are not
// started.
CatchUpScanner::~CatchUpScanner() {
    thread_.request_stop();
    thread_.join();
}

void CatchUpScanner::request(std::vector<std::string> roots, FileEventID since) {
    {
        std::lock_guard lock(mutex_);
        int key = nextKey_++;
        // Held before the job is queued and under the lock run() needs to take it, so the release
        // for this key cannot come before its hold.
        delivery_->hold(key, since);
        jobs_.push_back({std::move(roots), since, key});
    }
    wake_.notify_all();
}

void CatchUpScanner::poll(std::vector<std::string> folders, FileEventID since) {
    if (folders.empty()) return;
    {
        std::lock_guard lock(mutex_);
        if (polled_.empty()) {
            polledSince_ = since;
            nextPoll_ = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(pollInterval_);
            delivery_->hold(kPollKey, since);
        }
        polled_.insert(polled_.end(), folders.begin(), folders.end());
    }
    wake_.notify_all();
}

void CatchUpScanner::run(std::stop_token stop) {
    while (true) {
        std::optional<Job> job;
        {
            std::unique_lock lock(mutex_);
            while (true) {
                if (stop.stop_requested()) return;
                // Requested jobs go ahead of a poll round that is due. Leaving the loop without a
                // job is the signal for a poll round.
                if (!jobs_.empty()) {
                    job = std::move(jobs_.front());
                    jobs_.pop_front();
                    break;
                }
                if (!polled_.empty() && std::chrono::steady_clock::now() >= nextPoll_) break;
                if (polled_.empty()) {
                    wake_.wait(lock, stop, [&] { return !jobs_.empty() || !polled_.empty(); });
                } else {
                    // When the time runs out the outer test finds the round due; the predicate
                    // needs to watch for jobs alone.
                    wake_.wait_until(lock, stop, nextPoll_, [&] { return !jobs_.empty(); });
                }
            }
        }
        if (job) {
            scan(job->roots, job->since, stop);
            delivery_->releaseAfterDeliveries(job->key);
        } else {
            pollRound(stop);
        }
    }
}

void CatchUpScanner::pollRound(const std::stop_token& stop) {
    std::vector<std::string> folders;
    FileEventID since = 0;
    {
        std::lock_guard lock(mutex_);
        // Copied so that poll() and request() are not blocked for the length of the scan.
        folders = polled_;
        since = polledSince_;
    }
    // What changes from here on is left to the next round.
    FileEventID roundStart = nextFileEventID();
    scan(folders, since, stop);
    // Moves the hold instead of dropping it: a round covering changes since 300 that began at 500
    // keeps the cursor at 300 until its batches have run, then at 500.
    delivery_->releaseAfterDeliveries(kPollKey, roundStart);
    std::lock_guard lock(mutex_);
    polledSince_ = roundStart;
    nextPoll_ = std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(pollInterval_);
}

void CatchUpScanner::scan(const std::vector<std::string>& roots, FileEventID since, const std::stop_token& stop) {
    // Looks back past the cursor by the margin: a cursor at second 100 scans from second 98, so a
    // change may be reported twice rather than missed.
    ChangeScan::Options options{roots, fileEventSeconds(since) - ChangeScan::kMarginSeconds, skipsFolder_, isKnown_};
    std::vector<std::string> batch;
    auto flush = [&] {
        if (batch.empty()) return;
        delivery_->deliver(std::move(batch), nextFileEventID());
        batch.clear();
    };
    ChangeScan::scan(
        options,
        [&](std::string path) {
            batch.push_back(std::move(path));
            if (batch.size() >= kBatch) flush();
        },
        stop);
    // Delivers the remainder: 2500 paths go out as 1000, 1000 and 500.
    flush();
}

}  // namespace quarn
