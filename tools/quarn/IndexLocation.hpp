// IndexLocation: where the passes of the tool find the index database, and
// how they open it.
//
// The database is BaseDirectories::indexDatabasePath(), the one rule the tool
// shares with the application.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "QuarnKit/Index/IndexStore.hpp"

namespace quarn::IndexLocation {

// The index at `path`, or nullptr after telling standard error, as
// "quarn <command>: ...", that there is no index there or it cannot be opened.
// A pass never creates an index.
[[nodiscard]] std::unique_ptr<IndexStore> openExisting(const std::string& path, std::string_view command);

// The value of a count option: a whole number from 1 up; none otherwise.
[[nodiscard]] std::optional<std::int64_t> positiveCount(std::string_view text);

}  // namespace quarn::IndexLocation
