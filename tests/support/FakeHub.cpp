/*
 * Runs an HTTP server on its own thread that answers with a model's file list and its file bytes
 * out of an in-memory map of repositories. File requests must name the commit that the file list
 * reports; the fault set for the path then decides how the body is sent. The handlers read the map
 * without a lock, which is why repositories and faults are set before requests start; the counters
 * and the delay are atomic.
 */
#include "support/FakeHub.hpp"

#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/Eventually.hpp"

namespace quarn::test {

FakeHub::FakeHub() : server_(std::make_unique<httplib::Server>()) {
    // More server threads than the client's 8 transfers, so the client is the limit.
    server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
    route();
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("FakeHub: cannot bind a loopback port");
    // The socket listens from bind on, so requests queue until the loop accepts them.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only ends a loop that is running, so wait for it before anyone
    // can ask.
    if (!eventually([this] { return server_->is_running(); })) {
        throw std::runtime_error("FakeHub: the server did not start");
    }
}

FakeHub::~FakeHub() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeHub::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeHub::addRepository(const std::string& id, const std::string& commit, RepositoryFiles files) {
    repositories_[id] = Repository{commit, std::move(files), {}};
}

// The repository must have been added, or at() throws. Adding it again drops its faults.
void FakeHub::setFault(const std::string& id, const std::string& path, Fault fault) { repositories_.at(id).faults[path] = fault; }

void FakeHub::route() {
    server_->Get(R"(/api/models/(.+)/revision/([^/]+))", [this](const httplib::Request& request, httplib::Response& response) {
        ++apiRequests_;
        auto it = repositories_.find(request.matches[1]);
        if (it == repositories_.end() || request.matches[2] != "main") {
            response.status = 404;
            return;
        }
        nlohmann::json siblings = nlohmann::json::array();
        for (const auto& [path, bytes] : it->second.files) {
            nlohmann::json sibling{{"rfilename", path}, {"blobId", fakeHash(path + bytes)}, {"size", bytes.size()}};
            if (path.ends_with(".safetensors"))
                sibling["lfs"] = {{"sha256", fakeHash(path + bytes, 64)}, {"size", bytes.size()}, {"pointerSize", 134}};
            siblings.push_back(sibling);
        }
        nlohmann::json info{{"id", it->first}, {"sha", it->second.commit}, {"siblings", siblings}};
        response.set_content(info.dump(), "application/json");
    });
    // The commit must be 40 lowercase hex digits: a repository added with another form is listed,
    // but its files are not found here.
    server_->Get(R"(/(.+)/resolve/([0-9a-f]{40})/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
        ++fileRequests_;
        const int now = ++inFlight_;
        // Raises the maximum without a lock: a failed exchange reloads `most`, so the loop tries
        // again while `now` is larger and stops once another thread has stored as much.
        for (int most = mostConcurrent_.load(); now > most && !mostConcurrent_.compare_exchange_weak(most, now);) {
        }
        if (delayMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_.load()));
        // A request counts as in flight during the delay alone, not while its body is sent, so a
        // test of overlap sets a delay.
        --inFlight_;
        auto repo = repositories_.find(request.matches[1]);
        const std::string path = request.matches[3];
        if (repo == repositories_.end() || request.matches[2] != repo->second.commit || !repo->second.files.count(path)) {
            response.status = 404;
            return;
        }
        const std::string& bytes = repo->second.files.at(path);
        const auto fault = repo->second.faults.count(path) ? repo->second.faults.at(path) : Fault::None;
        switch (fault) {
            case Fault::Missing:
                response.status = 404;
                return;
            case Fault::ShortBody:
                // The response's length header matches the shortened body, so the transfer itself
                // ends normally and only a comparison with the file list shows the loss.
                response.set_content(bytes.substr(0, bytes.size() - 1), "application/octet-stream");
                return;
            case Fault::Interrupt:
                // Announces the full size but sends half: for 10 bytes the first call writes 5,
                // and the second starts at offset 5 and fails. The bytes are captured by copy
                // because the provider runs after this handler has returned.
                response.set_content_provider(bytes.size(), "application/octet-stream",
                                              [bytes](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                                  if (offset >= bytes.size() / 2) return false;  // drop the connection
                                                  sink.write(bytes.data(), bytes.size() / 2);
                                                  return true;
                                              });
                return;
            case Fault::None:
                response.set_content(bytes, "application/octet-stream");
                return;
        }
    });
}

}  // namespace quarn::test
