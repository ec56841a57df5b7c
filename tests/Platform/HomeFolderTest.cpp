/*
 * Checks that homeFolder takes HOME without its trailing slashes, and falls back to the user's
 * password entry when HOME is empty.
 */
#include "Platform/Linux/HomeFolder.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "support/ScopedEnvironment.hpp"

namespace quarn {
namespace {

TEST(HomeFolder, IsHomeWithoutTrailingSlashesElseThePasswordEntry) {
    {
        test::ScopedEnvironment home("HOME", "/srv/people/anna//");
        EXPECT_EQ(homeFolder(), "/srv/people/anna");
    }
    test::ScopedEnvironment home("HOME", "");
    const passwd* entry = getpwuid(getuid());
    // Without an entry or a folder in it, an empty string is expected.
    EXPECT_EQ(homeFolder(), entry && entry->pw_dir ? std::string(entry->pw_dir) : std::string());
}

}  // namespace
}  // namespace quarn
