// DescriptorLimit: the process's limit on open file descriptors
// (RLIMIT_NOFILE). A desktop session often starts programs with a soft limit
// of 1,024, far below the hard one; a folder walk holds a descriptor per
// level and every helper process a few pipes, so Quarn's programs raise it
// as they start.
//
// Thread safety: call it before other threads open descriptors (at the top
// of main); the limit is the process's, shared by every thread.
#pragma once

#include <cstdint>

namespace quarn::DescriptorLimit {

// Raises the soft limit to the hard one. Returns the soft limit in force
// afterwards: the old one when it could not be raised.
std::uint64_t raiseToHard() noexcept;

}  // namespace quarn::DescriptorLimit
