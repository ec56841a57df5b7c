// CatchUpScanner: the thread of an event stream that runs its ChangeScans:
// the replay at start, the catch-up after an overflow, and the periodic scan
// of folders that could not be watched. It delivers what it finds through the
// stream's EventDelivery in batches, and holds the stream's cursor where each
// scan began until that scan has delivered everything.
//
// Thread safety: request() and poll() from any thread; one thread of its own.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/FileEvents/EventDelivery.hpp"

namespace quarn {

class CatchUpScanner {
public:
    // The most paths delivered in one batch.
    static constexpr std::size_t kBatch = 1000;

    CatchUpScanner(std::shared_ptr<EventDelivery> delivery, std::function<bool(std::string_view)> skipsFolder,
                   std::function<bool(const std::string&)> isKnown, double pollInterval);
    // Stops the scan in progress and joins the thread.
    ~CatchUpScanner();
    CatchUpScanner(const CatchUpScanner&) = delete;
    CatchUpScanner& operator=(const CatchUpScanner&) = delete;

    // Scans `roots` for what changed at or after the cursor `since` (less the
    // margin), holding the cursor at `since` until it is delivered.
    void request(std::vector<std::string> roots, FileEventID since);

    // Adds `folders` to the periodic scan, whose first round covers the
    // changes since `since`.
    void poll(std::vector<std::string> folders, FileEventID since);

private:
    struct Job {
        std::vector<std::string> roots;
        FileEventID since = 0;
        int key = 0;
    };

    void run(std::stop_token stop);
    void scan(const std::vector<std::string>& roots, FileEventID since, const std::stop_token& stop);
    void pollRound(const std::stop_token& stop);

    static constexpr int kPollKey = 0;

    std::shared_ptr<EventDelivery> delivery_;
    std::function<bool(std::string_view)> skipsFolder_;
    std::function<bool(const std::string&)> isKnown_;
    std::chrono::duration<double> pollInterval_;

    std::mutex mutex_;
    std::condition_variable_any wake_;
    // State below is protected by mutex_.
    std::deque<Job> jobs_;
    int nextKey_ = kPollKey + 1;
    std::vector<std::string> polled_;
    FileEventID polledSince_ = 0;
    std::chrono::steady_clock::time_point nextPoll_;

    std::jthread thread_;  // last: started after the state above exists
};

}  // namespace quarn
