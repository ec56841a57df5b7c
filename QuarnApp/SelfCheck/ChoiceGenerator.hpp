// ChoiceGenerator: the self-check's seeded source of random choices, so that
// two runs over the same index make the same choices.
//
// A 64-bit linear congruential generator: each draw first replaces the state s
// by s × 0x5851F42D4C957F2D + 0x14057B7EF767814F (mod 2^64), then reads
// bits 33 and up of the new state.
//
// Thread safety: none; one owner.
#pragma once

#include <cstdint>

namespace quarn {

class ChoiceGenerator {
public:
    static constexpr std::uint64_t kSeed = 25214903917;  // 0x5DEECE66D
    static constexpr std::uint64_t kMultiplier = 0x5851F42D4C957F2D;
    static constexpr std::uint64_t kIncrement = 0x14057B7EF767814F;

    explicit ChoiceGenerator(std::uint64_t state = kSeed) : state_(state) {}

    // A choice in 0 ... n - 1: (s >> 33) mod n. Requires: n >= 1.
    [[nodiscard]] int next(int n);
    // A direction: true (one row up) iff bit 33 of the new state is set; the
    // same draw as next(2) == 1.
    [[nodiscard]] bool nextUp();

    [[nodiscard]] std::uint64_t state() const { return state_; }

private:
    std::uint64_t advance();

    std::uint64_t state_;
};

}  // namespace quarn
