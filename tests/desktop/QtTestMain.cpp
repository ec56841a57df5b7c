// The main of the Qt test programs: GoogleTest runs inside a QApplication, so
// widgets, timers, D-Bus and queued signals work in every test.
//
// CTest starts one process per test; each gets a private runtime folder and a
// temporary home with its own settings and data folders, so that no test
// touches the real user's settings or index. Widgets draw offscreen unless
// the caller chose a platform.
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <gtest/gtest.h>

#include "support/TempDir.hpp"

namespace {

void useFolder(const char* variable, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    ::setenv(variable, folder.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const quarn::test::TempDir session;
    useFolder("XDG_RUNTIME_DIR", session.path() / "runtime");
    useFolder("HOME", session.path() / "home");
    useFolder("XDG_CONFIG_HOME", session.path() / "home" / ".config");
    useFolder("XDG_DATA_HOME", session.path() / "home" / ".local" / "share");
    ::unsetenv("QUARN_DB");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
