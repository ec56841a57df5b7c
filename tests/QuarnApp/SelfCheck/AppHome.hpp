// AppHome: a private home for one run of quarn-app of this build from a test:
// its home, settings, data, cache, runtime and model folders inside a
// temporary folder, with a fresh copy of an index database, so that nothing
// of the machine's user is read or written.
//
// Thread safety: main thread only.
#pragma once

#include <QProcessEnvironment>
#include <filesystem>
#include <string>

#include "support/TempDir.hpp"

namespace quarn::test {

// The index the fixture-setup entry SelfCheck.Index builds from the
// self-check corpus, and the empty one it builds beside it.
inline const std::filesystem::path kFixtureIndex =
    std::filesystem::path(QUARN_BINARY_DIR) / "selfcheck" / "index.sqlite";
inline const std::filesystem::path kEmptyFixtureIndex =
    std::filesystem::path(QUARN_BINARY_DIR) / "selfcheck" / "empty.sqlite";

struct AppHome {
    // Copies `index` into the home.
    explicit AppHome(const std::filesystem::path& index = kFixtureIndex);

    // The folders above, X11, QUARN_DB on the copy, no caption loop, no
    // folder watching, the system embedder, and the leak checker's
    // suppressions. No developer mode is set.
    [[nodiscard]] QProcessEnvironment environment() const;

    // The same with folder watching and the caption loop on, as a user runs
    // the application, and the caption model a partial download: it counts as
    // cached, so the loop starts its helper, which opens the index and fails.
    [[nodiscard]] QProcessEnvironment environmentWithLoops() const;

    // Stores "Onboarding.completed" as true in the run's settings, as after a
    // completed first run.
    void completeOnboarding() const;

    TempDir dir;
    std::filesystem::path database = dir.path() / "db" / "index.sqlite";
};

// The first line of what sqlite3, a process of its own, answers to `sql` on
// `database`; empty when it does not answer within two minutes.
[[nodiscard]] std::string askFreshProcess(const std::filesystem::path& database, const std::string& sql);

}  // namespace quarn::test
