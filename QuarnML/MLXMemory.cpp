#include "QuarnML/MLXMemory.hpp"

#include <algorithm>
#include <thread>

#include "Platform/Tensor/BufferPool.hpp"
#include "Platform/Tensor/TensorOps.hpp"

namespace quarn::MLXMemory {

bool applied() {
    // A function-local static is initialised once, even under concurrent first calls.
    static const bool value = [] {
        BufferPool::shared().setCacheLimit(kCacheLimitBytes);
        TensorOps::setComputeThreads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency() / 2)));
        return true;
    }();
    return value;
}

void boundForBackgroundUse() { (void)applied(); }

void releaseCache() { BufferPool::shared().clearCache(); }

}  // namespace quarn::MLXMemory
