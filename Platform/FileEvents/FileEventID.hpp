// FileEventID: the cursor of file-system event streams, microseconds since
// 1970 at which an event was taken in.
//
// Thread safety: nextFileEventID() may be called from any thread.
#pragma once

#include <cstdint>

namespace quarn {

using FileEventID = std::uint64_t;

// Start position "from now on": nothing is replayed. Never reported as an id.
inline constexpr FileEventID kEventsSinceNow = ~FileEventID{0};

// The current time as an event id, strictly greater than every id this
// process handed out before (two events in one microsecond stay ordered).
[[nodiscard]] FileEventID nextFileEventID();

// The id as seconds since 1970.
[[nodiscard]] inline double fileEventSeconds(FileEventID id) { return static_cast<double>(id) / 1e6; }

}  // namespace quarn
