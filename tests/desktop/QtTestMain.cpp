// The main of the Qt test programs: GoogleTest runs inside a QApplication, so
// widgets, timers, D-Bus and queued signals work in every test.
//
// CTest starts one process per test (the desktop suites share one, under the
// desktop runner); each gets a private runtime folder and a temporary home
// with its own settings and data folders, so that no test touches the real
// user's settings or index.
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <gtest/gtest.h>

#include "support/TempDir.hpp"

// The leak checker's defaults in the sanitizer build: ignore what system
// libraries keep for the life of the process (the file names libraries only).
extern "C" const char* __lsan_default_options() { return "suppressions=" QUARN_LSAN_SUPPRESSIONS; }

namespace {

void useFolder(const char* variable, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    ::setenv(variable, folder.c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery, which runs without the tests'
    // environment) needs no display.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    const quarn::test::TempDir session;
    useFolder("XDG_RUNTIME_DIR", session.path() / "runtime");
    useFolder("HOME", session.path() / "home");
    useFolder("XDG_CONFIG_HOME", session.path() / "home" / ".config");
    useFolder("XDG_DATA_HOME", session.path() / "home" / ".local" / "share");
    ::unsetenv("QUARN_DB");
    // Started by hand outside a desktop, widgets draw offscreen.
    if (!::getenv("DISPLAY") && !::getenv("WAYLAND_DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
