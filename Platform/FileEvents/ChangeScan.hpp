// ChangeScan: the walk that stands in for the events a stream did not see:
// the changes made while nothing was watching (a replay from a stored
// cursor), those lost when the kernel's event queue overflowed, and those in
// folders that could not be watched.
//
// A scan walks each root depth-first without following symbolic links and
// without entering folders the options skip, and reports:
//   1. every entry that is not a folder whose path the caller does not know;
//   2. every such entry whose change or modification time is at or after
//      `since` (seconds since 1970);
//   3. every such entry directly inside a folder whose own change or
//      modification time is at or after `since` (something was moved in or
//      renamed there);
// and, with no `since`, every entry that is not a folder. Deletions are not
// reported: the paths are gone.
//
// Thread safety: a pure function of the file system and its options.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::ChangeScan {

// How far before a cursor a replay starts looking, in seconds: file times are
// stamped before the event that reports them is taken in, and by clocks of
// another granularity.
inline constexpr double kMarginSeconds = 2.0;

struct Options {
    std::vector<std::string> roots;
    std::optional<double> since;  // none: report everything
    std::function<bool(std::string_view name)> skipsFolder;      // default: none
    std::function<bool(const std::string& path)> isKnown;        // default: nothing known
    // How long listing a folder or examining an entry waits on a file system
    // that can stall for good (StallGuard); one that does not answer in time
    // is passed over. Default: 10 s.
    std::chrono::milliseconds patience{10'000};
};

// Calls `report` with each path found, in walk order; stops early when `stop`
// is requested.
void scan(const Options& options, const std::function<void(std::string path)>& report,
          std::stop_token stop = {});

}  // namespace quarn::ChangeScan
