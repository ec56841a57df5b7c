// MLXMemory: the bound on the tensor layer's resources for background use.
//
// The tensor layer keeps freed buffers for reuse (BufferPool, the stand-in for
// a GPU buffer cache); background model work keeps at most 64 MiB of them, and
// each tensor operation uses at most half the processors (OpenBLAS itself held
// to one thread per call), leaving the rest to the indexing workers that run
// beside it.
//
// Thread safety: all functions may be called from any thread; the bound is
// applied exactly once per process even when several loads start together.
#pragma once

#include <cstddef>

namespace quarn::MLXMemory {

inline constexpr std::size_t kCacheLimitBytes = 67'108'864;  // 64 MiB

// Applies the bound on its first call in the process (cache limit and compute
// threads); true once applied. Later calls change nothing.
bool applied();

// Makes sure applied() has run.
void boundForBackgroundUse();

// Frees every cached buffer.
void releaseCache();

}  // namespace quarn::MLXMemory
