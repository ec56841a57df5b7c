/*
 * Recycles float buffers by exact element count, with one mutex guarding the cache and its
 * counters. A buffer leaves through take(), comes back through give() and waits in a size-ordered
 * map until it is reused or freed. Trimming to the limit is suspended while a WorkingSet is open
 * and runs when the last one closes.
 */
#include "Platform/Tensor/BufferPool.hpp"

namespace quarn {

BufferPool& BufferPool::shared() {
    static BufferPool pool;
    return pool;
}

BufferPool::WorkingSet::WorkingSet(BufferPool& pool) : pool_(pool) {
    std::lock_guard lock(pool_.mutex_);
    ++pool_.openWorkingSets_;
}

BufferPool::WorkingSet::~WorkingSet() {
    std::lock_guard lock(pool_.mutex_);
    // Counted down first, since trimLocked() returns at once while a set is open.
    --pool_.openWorkingSets_;
    pool_.trimLocked();
}

std::unique_ptr<float[]> BufferPool::take(std::size_t count) {
    {
        std::lock_guard lock(mutex_);
        inUseBytes_ += count * sizeof(float);
        if (auto it = cached_.find(count); it != cached_.end()) {
            auto buffer = std::move(it->second);
            cached_.erase(it);
            cachedBytes_ -= count * sizeof(float);
            return buffer;
        }
        ++freshAllocations_;
    }
    return std::make_unique_for_overwrite<float[]>(count);
}

// count must equal the one passed to take(): it becomes the cache key, so a larger value would
// later hand out a short buffer.
void BufferPool::give(std::unique_ptr<float[]> buffer, std::size_t count) {
    if (!buffer) return;
    std::lock_guard lock(mutex_);
    inUseBytes_ -= count * sizeof(float);
    if (openWorkingSets_ == 0 && count * sizeof(float) > limit_) return;  // freed on return
    cached_.emplace(count, std::move(buffer));
    cachedBytes_ += count * sizeof(float);
    trimLocked();
}

void BufferPool::setCacheLimit(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    limit_ = bytes;
    trimLocked();
}

std::size_t BufferPool::cacheLimit() const {
    std::lock_guard lock(mutex_);
    return limit_;
}

void BufferPool::clearCache() {
    std::lock_guard lock(mutex_);
    cached_.clear();
    cachedBytes_ = 0;
}

std::size_t BufferPool::cachedBytes() const {
    std::lock_guard lock(mutex_);
    return cachedBytes_;
}

std::size_t BufferPool::inUseBytes() const {
    std::lock_guard lock(mutex_);
    return inUseBytes_;
}

std::size_t BufferPool::freshAllocations() const {
    std::lock_guard lock(mutex_);
    return freshAllocations_;
}

void BufferPool::trimLocked() {
    if (openWorkingSets_ > 0) return;
    // Largest buffers go first: they are the rarest to be asked for again.
    while (cachedBytes_ > limit_ && !cached_.empty()) {
        // Keys ascend, so the last entry is the largest: with a 100-byte limit, cached buffers of
        // 10 and 20 floats (120 bytes) lose the 20, leaving 40 bytes.
        auto last = std::prev(cached_.end());
        cachedBytes_ -= last->first * sizeof(float);
        cached_.erase(last);
    }
}

}  // namespace quarn
