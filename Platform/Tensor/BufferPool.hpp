// BufferPool: float buffers for tensors, with freed buffers kept for reuse up
// to a byte limit (the CPU stand-in for a GPU buffer cache).
//
// A forward pass allocates the same few shapes layer after layer; handing a
// freed buffer to the next request of the same size saves the allocator and
// the page faults of fresh memory. The cache never holds more than its limit:
// a buffer freed while the cache is full goes back to the system.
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

    // A buffer of `count` floats (contents unspecified); a cached buffer of
    // exactly that size when there is one. Caller owns it and returns it with
    // give().
    [[nodiscard]] std::unique_ptr<float[]> take(std::size_t count);

    // Takes back a buffer of `count` floats: kept for reuse while the cache
    // stays within its limit, freed otherwise.
    void give(std::unique_ptr<float[]> buffer, std::size_t count);

    // Caps the bytes of freed buffers kept for reuse, freeing the largest kept
    // buffers beyond it.
    void setCacheLimit(std::size_t bytes);
    std::size_t cacheLimit() const;

    // Frees every kept buffer.
    void clearCache();

    // Bytes of freed buffers currently kept.
    std::size_t cachedBytes() const;

private:
    void trimLocked();

    mutable std::mutex mutex_;
    // State below is protected by mutex_.
    std::multimap<std::size_t, std::unique_ptr<float[]>> cached_;  // keyed by float count
    std::size_t cachedBytes_ = 0;
    std::size_t limit_ = static_cast<std::size_t>(-1);
};

}  // namespace quarn
