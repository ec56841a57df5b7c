/*
 * Takes the home folder from the environment, else from the password database, and strips trailing
 * slashes from either.
 */
#include "Platform/Linux/HomeFolder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quarn {
namespace {

// Stops at one character, so "///" becomes "/" and not an empty string.
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string passwordEntryHome() {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry can give a zero result with `found` null, so both are tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return {};
    return found->pw_dir;
}

}  // namespace

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    return withoutTrailingSlashes(home && *home ? std::string(home) : passwordEntryHome());
}

}  // namespace quarn
