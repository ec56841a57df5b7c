#include "QuarnKit/Index/IndexGate.hpp"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

namespace quarn::IndexGate {

// One path's gate: how many openings pass it now, how many callers wait at
// it, and whether a replacement holds it or waits for the openings to pass.
// A replacement waiting already holds new openings back, so that a stream of
// openers cannot starve it.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    std::size_t passing = 0;
    std::size_t waiting = 0;
    bool replacing = false;

    // Waits, counted among the waiting, until `ready` holds.
    template <class Ready>
    void await(std::unique_lock<std::mutex>& guard, Ready ready) {
        ++waiting;
        changed.wait(guard, ready);
        --waiting;
    }
};

namespace {

std::string keyOf(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return (error ? std::filesystem::path(path) : absolute).lexically_normal().string();
}

// The gates of the process, one per path, for as long as anybody uses it.
struct Gates {
    std::mutex lock;
    std::map<std::string, std::weak_ptr<Gate>> byPath;
};

std::shared_ptr<Gate> gateOf(const std::string& path) {
    // Never destroyed: a detached reader may still open an index while the
    // process's statics are torn down at exit.
    static Gates& gates = *new Gates;
    const std::string key = keyOf(path);
    std::lock_guard guard(gates.lock);
    std::erase_if(gates.byPath, [](const auto& entry) { return entry.second.expired(); });
    std::shared_ptr<Gate> gate = gates.byPath[key].lock();
    if (!gate) {
        gate = std::make_shared<Gate>();
        gates.byPath[key] = gate;
    }
    return gate;
}

}  // namespace

Opening::Opening(const std::string& path) : gate_(gateOf(path)) {
    std::unique_lock guard(gate_->lock);
    gate_->await(guard, [&] { return !gate_->replacing; });
    ++gate_->passing;
}

Opening::~Opening() {
    std::lock_guard guard(gate_->lock);
    --gate_->passing;
    gate_->changed.notify_all();
}

Replacing::Replacing(const std::string& path) : gate_(gateOf(path)) {
    std::unique_lock guard(gate_->lock);
    gate_->await(guard, [&] { return !gate_->replacing; });
    gate_->replacing = true;
    gate_->await(guard, [&] { return gate_->passing == 0; });
}

Replacing::~Replacing() {
    std::lock_guard guard(gate_->lock);
    gate_->replacing = false;
    gate_->changed.notify_all();
}

std::size_t waitingAt(const std::string& path) {
    const std::shared_ptr<Gate> gate = gateOf(path);
    std::lock_guard guard(gate->lock);
    return gate->waiting;
}

}  // namespace quarn::IndexGate
