// The main of the Qt test programs: GoogleTest runs inside a QApplication, so
// widgets, timers, D-Bus and queued signals work in every test.
//
// CTest starts one process per test (the desktop suites share one, under the
// desktop runner); each gets a private runtime folder and a temporary home
// with its own settings and data folders, so that no test touches the real
// user's settings or index. Those folders are laid anew before every test, so
// that tests run together in one process (the desktop suites, or the program
// started by hand, in any order) each find them as a process of its own would.
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <utility>
#include <vector>
#include <gtest/gtest.h>

#include "support/TempDir.hpp"

// The leak checker's defaults in the sanitizer build: ignore what system
// libraries keep for the life of the process (the file names libraries only).
extern "C" const char* __lsan_default_options() { return "suppressions=" QUARN_LSAN_SUPPRESSIONS; }

namespace {

// The session's private folders under `root`, named in the environment. The
// names stay for the life of the process, which keeps what it derived from
// them (the index's default path among them); their contents are laid anew,
// empty, before each test.
class PrivateSession : public testing::EmptyTestEventListener {
public:
    explicit PrivateSession(std::filesystem::path root) : root_(std::move(root)) {
        for (const auto& [variable, folder] : folders()) ::setenv(variable, folder.c_str(), 1);
        ::unsetenv("QUARN_DB");
        lay();
    }

    void OnTestStart(const testing::TestInfo&) override { lay(); }

private:
    std::vector<std::pair<const char*, std::filesystem::path>> folders() const {
        return {{"XDG_RUNTIME_DIR", root_ / "runtime"},
                {"HOME", root_ / "home"},
                {"XDG_CONFIG_HOME", root_ / "home" / ".config"},
                {"XDG_DATA_HOME", root_ / "home" / ".local" / "share"}};
    }
    void lay() const {
        std::filesystem::remove_all(root_ / "runtime");
        std::filesystem::remove_all(root_ / "home");
        for (const auto& [variable, folder] : folders()) {
            std::filesystem::create_directories(folder);
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        }
    }

    const std::filesystem::path root_;
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery, which runs without the tests'
    // environment) needs no display.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    const quarn::test::TempDir session;
    // GoogleTest owns its listeners.
    testing::UnitTest::GetInstance()->listeners().Append(new PrivateSession(session.path()));
    // Started by hand outside a desktop, widgets draw offscreen.
    if (!::getenv("DISPLAY") && !::getenv("WAYLAND_DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
