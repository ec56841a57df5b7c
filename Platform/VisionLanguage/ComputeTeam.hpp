// ComputeTeam: a process-wide team of worker threads that share out the
// pieces of one numeric step (tiles of a product, heads of attention).
//
// The decoder runs a few hundred such steps per generated token, each a
// fraction of a millisecond; starting threads for each would cost more than
// the work. The team's threads stay, waiting, between steps.
//
// Invariants:
//   1. run(count, body) calls body(i) exactly once for each i in [0, count)
//      and returns when every call has returned. Which thread takes which
//      piece varies; the pieces themselves do not, so a caller whose pieces
//      are fixed by shape gets the same result on any thread count.
//   2. The team has TensorOps::computeThreads() - 1 workers (the caller is
//      the last member), resized when that setting changes.
//   3. One run at a time uses the workers; a run that finds them busy (another
//      thread's, or a run inside a piece) does its pieces on its own thread.
//
// Thread safety: run() may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace quarn {

class ComputeTeam {
public:
    static ComputeTeam& shared();

    ComputeTeam() = default;
    ComputeTeam(const ComputeTeam&) = delete;
    ComputeTeam& operator=(const ComputeTeam&) = delete;
    ~ComputeTeam();

    // Requires: body does not throw.
    template <class Body>
    void run(std::size_t count, Body&& body) {
        dispatch(count, [](void* context, std::size_t piece) { (*static_cast<Body*>(context))(piece); }, &body);
    }

private:
    using Piece = void (*)(void*, std::size_t);

    void dispatch(std::size_t count, Piece piece, void* context);
    void resize(std::size_t workers);
    void work(std::stop_token stop, std::uint64_t seen);
    void takePieces();

    std::mutex runMutex_;  // held by the run that uses the workers
    // State below is written under runMutex_ before generation_ is bumped
    // (release) and read by workers after they see the bump (acquire).
    Piece piece_ = nullptr;
    void* context_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};      // the next piece to take
    std::atomic<std::uint64_t> generation_{0};  // bumped for each run
    std::atomic<std::size_t> busy_{0};      // workers still in the current run
    std::vector<std::jthread> workers_;     // changed only under runMutex_
};

}  // namespace quarn
