// HomeFolder: the current user's home folder, as the rest of the system sees it.
//
// Thread safety: reads the environment and the password database; safe to call
// from any thread as long as nothing changes the environment meanwhile.
#pragma once

#include <string>

namespace quarn {

// $HOME when it is set and not empty, else the home folder of the password
// database's entry for the real user id, else "". Trailing slashes are removed
// (the root folder stays "/"), so that callers can append "/" and a name.
[[nodiscard]] std::string homeFolder();

}  // namespace quarn
