// ComputePool: the process-wide worker threads that share out the pieces of
// one numeric step (tiles of a product, heads of attention, blocks of rows).
//
// Steps are short and follow each other closely (a vision-language decoder
// runs a few hundred per generated token, each a fraction of a millisecond);
// starting threads for each, or waking them through a condition variable,
// would cost more than the work. The workers stay between steps: each spins
// briefly on an atomic (a bounded number of loads, tens of microseconds),
// then waits on it without using the processor.
//
// Invariants:
//   1. run(count, piece) calls piece(i) exactly once for each i in [0, count)
//      and returns when every call has returned. Which thread takes which
//      piece varies; the pieces themselves do not, so a caller whose pieces
//      are fixed by shape gets the same result on any thread count.
//   2. The pool has TensorOps::computeThreads() - 1 workers (the caller is
//      the last member), resized at the next run when that setting changes.
//   3. One run at a time uses the workers; a run that finds them busy (another
//      thread's, or a run inside a piece) does its pieces on its own thread,
//      so nested and concurrent runs never wait on each other.
//   4. A run waits only for the workers that took part in it: one the system
//      has not yet scheduled when the pieces run out holds up no one.
//
// Thread safety: run() may be called from any thread at the same time, and
// from inside a piece of another run().
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <vector>

namespace quarn {

class ComputePool {
public:
    // The process-wide pool.
    static ComputePool& shared();

    ComputePool() = default;
    ComputePool(const ComputePool&) = delete;
    ComputePool& operator=(const ComputePool&) = delete;
    ~ComputePool();

    // Requires: piece does not throw.
    template <class Piece>
    void run(std::size_t count, Piece&& piece) {
        dispatch(count, [](void* context, std::size_t i) { (*static_cast<std::remove_reference_t<Piece>*>(context))(i); },
                 &piece);
    }

private:
    using Call = void (*)(void*, std::size_t);

    void dispatch(std::size_t count, Call call, void* context);
    void resize(std::size_t workers);
    void work(const std::stop_token& stop, std::uint64_t seen);
    std::uint64_t awaitRun(std::uint64_t seen) const;
    void join();
    void takePieces();

    std::mutex runMutex_;  // held by the run that uses the workers
    // State below is written under runMutex_ before open_ is set (release)
    // and read by workers only after they see it set (acquire).
    Call call_ = nullptr;
    void* context_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};          // the next piece to take
    std::atomic<bool> open_{false};             // a run takes helpers
    std::atomic<std::uint64_t> generation_{0};  // bumped to wake the workers
    std::atomic<std::size_t> inside_{0};        // workers that joined the open run
    std::vector<std::jthread> workers_;         // changed only under runMutex_
};

}  // namespace quarn
