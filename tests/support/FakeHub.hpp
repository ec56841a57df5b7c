// FakeHub: a model hub on the loopback interface (127.0.0.1, a free port) for
// download tests. It answers the two requests the hub client makes:
//   GET /api/models/<id>/revision/<revision>   commit and file list with sizes
//   GET /<id>/resolve/<commit>/<path>          a file's bytes
// and can break a file on purpose (see Fault).
//
// Thread safety: configure repositories before the first request; the
// counters may be read from any thread.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/ModelFiles.hpp"

namespace httplib {
class Server;
}

namespace quarn::test {

class FakeHub {
public:
    enum class Fault {
        None,
        Interrupt,   // the connection closes halfway through the body
        ShortBody,   // the body is one byte shorter than the size in the file list
        Missing,     // the file answers 404
    };

    FakeHub();
    ~FakeHub();
    FakeHub(const FakeHub&) = delete;
    FakeHub& operator=(const FakeHub&) = delete;

    // "http://127.0.0.1:<port>".
    std::string endpoint() const;

    // Serves `files` as repository `id` at branch "main", commit `commit`.
    void addRepository(const std::string& id, const std::string& commit, RepositoryFiles files);
    void setFault(const std::string& id, const std::string& path, Fault fault);
    // Every file response waits this long first, so that transfers overlap.
    void setFileDelayMilliseconds(int milliseconds) { delayMs_ = milliseconds; }

    int fileRequests() const { return fileRequests_.load(); }
    int apiRequests() const { return apiRequests_.load(); }
    int mostConcurrentFiles() const { return mostConcurrent_.load(); }

private:
    struct Repository {
        std::string commit;
        RepositoryFiles files;
        std::map<std::string, Fault> faults;
    };

    void route();

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::map<std::string, Repository> repositories_;
    std::atomic<int> delayMs_{0};
    std::atomic<int> fileRequests_{0}, apiRequests_{0}, inFlight_{0}, mostConcurrent_{0};
};

}  // namespace quarn::test
