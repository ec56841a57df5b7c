// AllocationProbe: the largest single heap request made while a function ran.
// The test program replaces the global operator new to watch every request.
#pragma once

#include <cstddef>
#include <functional>

namespace quarn::test {

// Runs `body` and returns the largest size passed to operator new meanwhile
// (on any thread).
std::size_t largestAllocationDuring(const std::function<void()>& body);

}  // namespace quarn::test
