/*
 * Measures the most heap memory a callback holds at once, by counting allocations and frees
 * through AddressSanitizer's hooks. In builds without the sanitizer it just runs the callback and
 * returns 0, so callers must read 0 as not measured. The counters are shared by the whole process:
 * measurements must not overlap or nest, and other threads' allocations count too.
 */
#include "support/PeakHeap.hpp"

#include <atomic>
#include <cstddef>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (GCC ships no header that declares them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace quarn::test {

#if defined(__SANITIZE_ADDRESS__)
namespace {

std::atomic<bool> watchingHeap{false};
std::atomic<long long> heldBytes{0};
std::atomic<long long> peakBytes{0};

}  // namespace

long long peakHeapDuring(const std::function<void()>& body) {
    // Hooks stay installed for the life of the process, so a second installation would count each
    // allocation twice.
    static std::once_flag once;
    std::call_once(once, [] {
        __sanitizer_install_malloc_and_free_hooks(
            [](const volatile void*, std::size_t size) {
                if (!watchingHeap.load(std::memory_order_relaxed)) return;
                // fetch_add returns the total before the addition, so size is added again to get
                // the new one.
                long long held = heldBytes.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
                long long peak = peakBytes.load(std::memory_order_relaxed);
                // A failed exchange reloads peak, so the loop ends once this total is stored or
                // another thread has stored a higher one. Allocating 100, freeing it and
                // allocating 60 leaves the peak at 100.
                while (held > peak && !peakBytes.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
                }
            },
            [](const volatile void* p) {
                if (!watchingHeap.load(std::memory_order_relaxed)) return;
                heldBytes.fetch_sub(static_cast<long long>(__sanitizer_get_allocated_size(p)));
            });
    });
    heldBytes = 0;
    peakBytes = 0;
    watchingHeap = true;
    body();
    watchingHeap = false;
    return peakBytes;
}
#else
long long peakHeapDuring(const std::function<void()>& body) {
    body();
    return 0;
}
#endif

}  // namespace quarn::test
