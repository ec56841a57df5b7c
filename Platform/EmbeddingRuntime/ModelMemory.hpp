// ModelMemory: what a model costs in memory once loaded and running, and the
// most one model may cost on this computer. A model's loader weighs its cost
// from its configuration before it allocates anything, and refuses a model
// past the limit: a configuration and weights file that agree with each
// other may still describe a model no desktop can hold (a sparse file of
// gigabytes takes no disk), and its bytes on disk are not its bytes in
// memory (16-bit weights widen to 32 bits, the widest batch adds its
// activations).
//
// Thread safety: stateless; every function may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quarn::ModelMemory {

struct Cost {
    std::uint64_t weights = 0;      // the weights as the model holds them, with what loading them adds at its peak
    std::uint64_t activations = 0;  // the buffers of one forward pass at its widest
    std::uint64_t total() const { return weights + activations; }
};

// The catalogue's largest model (the captioner, about 1 GB of weights, which
// it keeps in bfloat16) costs a little over 1 GB with its widest pass, the
// embedder (multilingual-e5-small, float32) under 1 GB: the ceiling is about
// four times that, and the floor leaves either room on a busy computer,
// whose kernel can still reclaim its caches.
inline constexpr std::uint64_t kCeilingBytes = std::uint64_t{4} << 30;
inline constexpr std::uint64_t kFloorBytes = std::uint64_t{2} << 30;

// The most one model may cost on a computer with `totalBytes` of memory of
// which `availableBytes` are available (as /proc/meminfo counts them; 0 when
// unknown): the lower of half the memory and what is available, never below
// kFloorBytes nor above kCeilingBytes; kCeilingBytes when both are unknown.
std::uint64_t limitFor(std::uint64_t totalBytes, std::uint64_t availableBytes);

// limitFor() of this computer's memory, read from /proc/meminfo now.
std::uint64_t limit();

// Why a model of `cost` may not be loaded under `limitBytes`, as an error's
// detail ("needs 21.6 GB of memory (...), more than the 4.3 GB ..."); none
// when it fits.
std::optional<std::string> refusal(const Cost& cost, std::uint64_t limitBytes);

}  // namespace quarn::ModelMemory
