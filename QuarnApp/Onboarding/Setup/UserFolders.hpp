// UserFolders: the desktop's own user folders that the first-run window
// offers: Desktop, Documents, Downloads and Pictures, as xdg-user-dirs records
// them in $XDG_CONFIG_HOME/user-dirs.dirs.
//
// The file is read as bytes, in its own form, one `XDG_<NAME>_DIR="<path>"`
// per line, the path absolute or starting with "$HOME/", with backslash
// escapes; a name that is not UTF-8 stays as it is. A folder without a usable
// record is the plain name under the home folder. A record that resolves to
// the home folder itself marks an unused folder and offers nothing; two
// records that resolve to the same folder give one offer, the first. Only
// folders that exist are offered.
//
// Thread safety: pure functions over the file system; any thread.
#pragma once

#include <filesystem>
#include <vector>

namespace quarn::UserFolders {

struct Offer {
    std::filesystem::path path;
    bool selectedAtFirst = false;  // Pictures is not; the others are
    bool operator==(const Offer&) const = default;
};

// The offers for `home` from the records of `userDirsFile` (which may be
// missing), in the order Desktop, Documents, Downloads, Pictures.
[[nodiscard]] std::vector<Offer> offers(const std::filesystem::path& home, const std::filesystem::path& userDirsFile);

// offers() for $HOME and $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when unset).
[[nodiscard]] std::vector<Offer> offers();

}  // namespace quarn::UserFolders
