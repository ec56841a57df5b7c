/*
 * Advances one 64-bit state per draw; both kinds of choice share it, so the order of calls decides
 * what each returns.
 */
#include "QuarnApp/SelfCheck/ChoiceGenerator.hpp"

namespace quarn {

std::uint64_t ChoiceGenerator::advance() {
    state_ = state_ * kMultiplier + kIncrement;  // unsigned: wraps modulo 2^64
    return state_ >> 33;
}

int ChoiceGenerator::next(int n) { return int(advance() % std::uint64_t(n)); }

bool ChoiceGenerator::nextUp() { return (advance() & 1) != 0; }

}  // namespace quarn
