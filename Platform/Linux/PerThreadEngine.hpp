// PerThreadEngine: one engine of a kind per thread, made on first use by a
// replaceable factory and kept alive for the thread's life.
//
// For services whose engines are not thread-safe and costly to start (a text
// recogniser loads its language models once, then serves every call of its
// thread). Tests replace the factory with one that makes fakes; engines made
// by an earlier factory are dropped and remade on their thread's next use.
//
// Thread safety: forThisThread() and replaceFactory() may be called from any
// thread; each engine is used only by the thread that owns it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace quarn {

template <class Engine>
class PerThreadEngine {
public:
    using Factory = std::function<std::unique_ptr<Engine>()>;

    explicit PerThreadEngine(Factory factory) : factory_(std::move(factory)) {}

    // The calling thread's engine, made now if the thread has none or its
    // engine came from a replaced factory. Throws what the factory throws.
    Engine& forThisThread() {
        thread_local Slot slot;
        std::uint64_t generation = generation_.load(std::memory_order_acquire);
        if (!slot.engine || slot.owner != this || slot.generation != generation) {
            Factory factory;
            {
                std::lock_guard lock(mutex_);
                factory = factory_;
                generation = generation_.load(std::memory_order_relaxed);
            }
            slot.engine.reset();
            slot.engine = factory();
            slot.owner = this;
            slot.generation = generation;
        }
        return *slot.engine;
    }

    // Makes every later engine with `factory`; returns the factory it replaced.
    Factory replaceFactory(Factory factory) {
        std::lock_guard lock(mutex_);
        std::swap(factory_, factory);
        // Release: a thread that sees the new generation also sees the new factory
        // once it takes the mutex.
        generation_.fetch_add(1, std::memory_order_release);
        return factory;
    }

private:
    struct Slot {
        const PerThreadEngine* owner = nullptr;
        std::uint64_t generation = 0;
        std::unique_ptr<Engine> engine;
    };

    std::mutex mutex_;
    Factory factory_;  // guarded by mutex_
    std::atomic<std::uint64_t> generation_{0};
};

}  // namespace quarn
