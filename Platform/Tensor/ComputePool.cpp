#include "Platform/Tensor/ComputePool.hpp"

#include "Platform/Blas/BlasThreads.hpp"
#include "Platform/Tensor/TensorOps.hpp"

namespace quarn {
namespace {

// Spins a worker makes on its own before it sleeps: steps follow each other
// within microseconds, and waking a sleeping thread costs more than that.
constexpr int kSpins = 20000;

}  // namespace

ComputePool& ComputePool::shared() {
    static ComputePool pool;
    return pool;
}

ComputePool::~ComputePool() { resize(0); }

void ComputePool::resize(std::size_t workers) {
    for (auto& worker : workers_) worker.request_stop();
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    workers_.clear();  // joins
    // A new worker counts runs from now: the next run is its first.
    const std::uint64_t start = generation_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < workers; ++i)
        workers_.emplace_back([this, start](const std::stop_token& stop) { work(stop, start); });
}

void ComputePool::takePieces() {
    for (std::size_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < count_;) call_(context_, i);
}

std::uint64_t ComputePool::awaitRun(std::uint64_t seen) const {
    std::uint64_t now = seen;
    for (int spin = 0; spin < kSpins && (now = generation_.load(std::memory_order_acquire)) == seen; ++spin) {
    }
    if (now != seen) return now;
    generation_.wait(seen, std::memory_order_acquire);
    return generation_.load(std::memory_order_acquire);
}

void ComputePool::work(const std::stop_token& stop, std::uint64_t seen) {
    BlasThreads::holdToOneThread();
    while (true) {
        seen = awaitRun(seen);
        if (stop.stop_requested()) return;
        join();
    }
}

// Sequentially consistent with dispatch()'s closing: either the run sees this
// worker inside and waits for it, or the worker sees the run closed.
void ComputePool::join() {
    inside_.fetch_add(1);
    if (open_.load()) takePieces();
    if (inside_.fetch_sub(1) == 1) inside_.notify_all();
}

void ComputePool::dispatch(std::size_t count, Call call, void* context) {
    BlasThreads::holdToOneThread();
    std::unique_lock lock(runMutex_, std::try_to_lock);
    const auto threads = static_cast<std::size_t>(TensorOps::computeThreads());
    if (!lock.owns_lock() || threads <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) call(context, i);
        return;
    }
    if (workers_.size() != threads - 1) resize(threads - 1);
    call_ = call;
    context_ = context;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    open_.store(true, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    takePieces();
    // Every piece is taken; workers that join from now on find nothing to do.
    open_.store(false);
    for (std::size_t left; (left = inside_.load()) != 0;) inside_.wait(left);
}

}  // namespace quarn
