// PanelBuffer: a vector of floats that starts on a cache line (64 bytes),
// for the panels TileKernel reads: each depth of a panel then fills whole
// lines instead of straddling two (an internal header of Platform/Tensor).
//
// Thread safety: as std::vector.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace quarn {

template <typename T>
struct LineAllocator {
    using value_type = T;
    static constexpr std::align_val_t kLine{64};

    LineAllocator() = default;
    template <typename U>
    LineAllocator(const LineAllocator<U>&) {}

    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kLine)); }
    void deallocate(T* p, std::size_t) { ::operator delete(p, kLine); }
    friend bool operator==(const LineAllocator&, const LineAllocator&) { return true; }
};

using PanelBuffer = std::vector<float, LineAllocator<float>>;

}  // namespace quarn
