// IndexLocation: where the passes of the tool find the index database, and
// how they open it.
//
// The database is BaseDirectories::indexDatabasePath(), the one rule the tool
// shares with the application.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "QuarnKit/Index/IndexStore.hpp"

namespace quarn::IndexLocation {

// The exit status of a command that found the index damaged: the caller
// (the application's caption loop) can tell it from other failures.
inline constexpr int kDamagedIndex = 3;

// The index at `path`, checked (IndexRepair::damageAt), or nullptr after
// telling standard error, as "quarn <command>: ...", that there is no index
// there, that it is damaged, or why it cannot be opened; `status` is then the
// exit status (1, or kDamagedIndex). A pass never creates an index, and never
// works on a damaged one.
[[nodiscard]] std::unique_ptr<IndexStore> openExisting(const std::string& path, std::string_view command,
                                                       int& status);

// Tells standard error, as "quarn <command>: ...", of `error`, met while the
// command worked on the index at `path`, in a person's words for a damaged
// or replaced index and with the store's message (never its SQL) for other
// store errors. Returns the exit status: kDamagedIndex for damage, else 1.
[[nodiscard]] int failed(std::string_view command, const std::string& path, const std::exception& error);

// The value of a count option: a whole number from 1 up; none otherwise.
[[nodiscard]] std::optional<std::int64_t> positiveCount(std::string_view text);

}  // namespace quarn::IndexLocation
