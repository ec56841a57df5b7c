// ManualEvents: the manual event streams of Platform/FileEvents for the
// shell's tests, behind functions, as their channel's emit() collides with
// Qt's keyword of that name.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Platform/FileEvents/FileEventStream.hpp"

namespace quarn::test {

// A ManualFileEvents source.
[[nodiscard]] std::shared_ptr<FileEventSource> makeManualEvents();

// The streams `source` (made above) has created so far.
[[nodiscard]] std::size_t streamCount(const FileEventSource& source);

// Delivers `paths` on the newest stream of `source`.
void emitOnNewestStream(const FileEventSource& source, std::vector<std::string> paths);

// Reports `line` as a notice of the newest stream of `source`.
void noticeOnNewestStream(const FileEventSource& source, const std::string& line);

}  // namespace quarn::test
