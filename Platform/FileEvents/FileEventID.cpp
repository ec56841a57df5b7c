#include "Platform/FileEvents/FileEventID.hpp"

#include <atomic>
#include <chrono>

namespace quarn {

FileEventID nextFileEventID() {
    static std::atomic<FileEventID> last{0};
    auto now = static_cast<FileEventID>(std::chrono::duration_cast<std::chrono::microseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
    // Relaxed is enough: the only guarantee is the order of the ids
    // themselves, which the compare-exchange on this one variable gives.
    FileEventID previous = last.load(std::memory_order_relaxed);
    FileEventID next;
    do {
        next = now > previous ? now : previous + 1;
    } while (!last.compare_exchange_weak(previous, next, std::memory_order_relaxed));
    return next;
}

}  // namespace quarn
