// ThreadPriority: the stand-in for the utility and background qualities of
// service: the calling thread's nice value is raised (and, for background
// work, its I/O class lowered to idle), so that interactive work of the same
// user runs first.
//
// Thread safety: affects the calling thread only.
#pragma once

namespace quarn::ThreadPriority {

// The nice value of utility work (the scheduler's range is -20 to 19).
inline constexpr int kUtilityNice = 10;

// Raises the calling thread's nice value to kUtilityNice unless it is higher
// already. Never fails: a refusal leaves the priority as it was.
void lowerToUtility() noexcept;

// The nice value of background work, the lowest the scheduler has.
inline constexpr int kBackgroundNice = 19;

// Raises the calling thread's nice value to kBackgroundNice and puts its I/O
// into the idle class, which reaches the disk only when nothing else does.
// Never fails: a refusal leaves that part as it was.
void lowerToBackground() noexcept;

}  // namespace quarn::ThreadPriority
