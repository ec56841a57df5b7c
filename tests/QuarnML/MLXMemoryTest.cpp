/*
 * Checks that MLXMemory bounds the shared buffer pool's cache a single time and can empty it.
 */
#include "QuarnML/MLXMemory.hpp"

#include <gtest/gtest.h>

#include "Platform/Tensor/BufferPool.hpp"
#include "Platform/Tensor/Tensor.hpp"
#include "Platform/Tensor/TensorOps.hpp"

namespace quarn {
namespace {

TEST(MLXMemoryTest, BoundsTheBufferCacheOnceAndReleasesIt) {
    EXPECT_TRUE(MLXMemory::applied());
    EXPECT_EQ(BufferPool::shared().cacheLimit(), MLXMemory::kCacheLimitBytes);
    EXPECT_GE(TensorOps::computeThreads(), 1);
    // A limit of another size shows whether the next call sets it again.
    BufferPool::shared().setCacheLimit(1024);
    MLXMemory::boundForBackgroundUse();  // already applied: changes nothing
    EXPECT_EQ(BufferPool::shared().cacheLimit(), 1024u);
    // The pool is shared by the whole process, so the normal limit is put back.
    BufferPool::shared().setCacheLimit(MLXMemory::kCacheLimitBytes);

    { Tensor scratch(64, 64); }  // freed into the cache
    EXPECT_GT(BufferPool::shared().cachedBytes(), 0u);
    MLXMemory::releaseCache();
    EXPECT_EQ(BufferPool::shared().cachedBytes(), 0u);
}

}  // namespace
}  // namespace quarn
