// BaseDirectories: the user's folders for settings, data and runtime files,
// after the XDG base-directory rules, and the index database's place in them.
//
// Thread safety: reads the environment (and the password database through
// homeFolder()); safe from any thread while nothing changes the environment.
#pragma once

#include <filesystem>
#include <optional>

namespace quarn::BaseDirectories {

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config. A relative
// value is ignored, as the rules require.
[[nodiscard]] std::filesystem::path configHome();

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
[[nodiscard]] std::filesystem::path dataHome();

// $XDG_RUNTIME_DIR when it is an absolute path; none otherwise (the rules
// give no default).
[[nodiscard]] std::optional<std::filesystem::path> runtimeDir();

// The index database every opener uses: $QUARN_DB whole when it is set and
// not empty, else dataHome()/Quarn/m0.sqlite.
[[nodiscard]] std::filesystem::path indexDatabasePath();

// Whether `folder` is one of Quarn's own folders, dataHome()/Quarn or
// configHome()/Quarn, which it keeps private whatever their mode was. The
// comparison is of absolute, lexically normal paths: a link is not resolved.
[[nodiscard]] bool isOwnFolder(const std::filesystem::path& folder);

}  // namespace quarn::BaseDirectories
