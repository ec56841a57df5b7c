// BufferPool: float buffers for tensors, with freed buffers kept for reuse up
// to a byte limit (the CPU stand-in for a GPU buffer cache).
//
// A forward pass allocates the same few shapes layer after layer; handing a
// freed buffer to the next request of the same size saves the allocator and
// the page faults of fresh memory. The limit bounds what the cache keeps
// between passes, not a pass's own working set: while a WorkingSet is open,
// every freed buffer is kept, and when the last open one closes the cache is
// trimmed back to its limit. Outside working sets the cache never holds more
// than its limit: a buffer freed while the cache is full goes back to the
// system.
//
// Thread safety: every member may be called from any thread at the same time.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

namespace quarn {

class BufferPool {
public:
    // The process-wide pool every Tensor draws from. Default limit: unbounded
    // until setCacheLimit is called.
    static BufferPool& shared();

    BufferPool() = default;
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // Keeps every buffer freed into `pool` while it lives (and while any other
    // working set of the pool is open), so that one pass reuses its own
    // buffers whatever the limit; the last one to close trims the cache.
    class WorkingSet {
    public:
        explicit WorkingSet(BufferPool& pool = shared());
        ~WorkingSet();
        WorkingSet(const WorkingSet&) = delete;
        WorkingSet& operator=(const WorkingSet&) = delete;

    private:
        BufferPool& pool_;
    };

    // A buffer of `count` floats (contents unspecified); a cached buffer of
    // exactly that size when there is one. Caller owns it and returns it with
    // give().
    [[nodiscard]] std::unique_ptr<float[]> take(std::size_t count);

    // Takes back a buffer of `count` floats: kept for reuse while a working set
    // is open or the cache stays within its limit, freed otherwise.
    void give(std::unique_ptr<float[]> buffer, std::size_t count);

    // Caps the bytes of freed buffers kept for reuse between working sets,
    // freeing the largest kept buffers beyond it unless a working set is open.
    void setCacheLimit(std::size_t bytes);
    std::size_t cacheLimit() const;

    // Frees every kept buffer.
    void clearCache();

    // Bytes of freed buffers currently kept.
    std::size_t cachedBytes() const;

    // Bytes of the buffers taken and not given back yet.
    std::size_t inUseBytes() const;

    // How many times take() asked the system for fresh memory.
    std::size_t freshAllocations() const;

private:
    void trimLocked();

    mutable std::mutex mutex_;
    // State below is protected by mutex_.
    std::multimap<std::size_t, std::unique_ptr<float[]>> cached_;  // keyed by float count
    std::size_t cachedBytes_ = 0;
    std::size_t inUseBytes_ = 0;
    std::size_t freshAllocations_ = 0;
    std::size_t openWorkingSets_ = 0;
    std::size_t limit_ = static_cast<std::size_t>(-1);
};

}  // namespace quarn
