// ThreadPriority: the stand-in for the utility quality of service of
// background work: the calling thread's nice value is raised, so that
// interactive work of the same user runs first.
//
// Thread safety: affects the calling thread only.
#pragma once

namespace quarn::ThreadPriority {

// The nice value of utility work (the scheduler's range is -20 to 19).
inline constexpr int kUtilityNice = 10;

// Raises the calling thread's nice value to kUtilityNice unless it is higher
// already. Never fails: a refusal leaves the priority as it was.
void lowerToUtility() noexcept;

}  // namespace quarn::ThreadPriority
