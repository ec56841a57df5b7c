// DescriptorLimit: the process's limit on open file descriptors
// (RLIMIT_NOFILE). A desktop session often starts programs with a soft limit
// of 1,024, far below the hard one; a folder walk holds a descriptor per
// level and every helper process a few pipes, so Quarn's programs raise it
// as they start. Other people's programs started from here (the desktop's
// opener, a code editor, and whatever those start) get the soft limit back
// that the process was given: some of them allocate or close something per
// possible descriptor, and select() cannot take descriptors past 1,023.
//
// Thread safety: call raiseToHard() before other threads start (at the top
// of main); the limit is the process's, shared by every thread.
// restoreInChild() may be called from any thread's child.
#pragma once

#include <cstdint>

namespace quarn::DescriptorLimit {

// Raises the soft limit to the hard one, and remembers the soft limit it
// found for restoreInChild(). Returns the soft limit in force afterwards:
// the old one when it could not be raised.
std::uint64_t raiseToHard() noexcept;

// Sets the soft limit back to the one raiseToHard() found; does nothing when
// it raised none. Async-signal-safe: for a child between fork and exec
// (QProcess::setChildProcessModifier, DetachedProcess).
void restoreInChild() noexcept;

}  // namespace quarn::DescriptorLimit
