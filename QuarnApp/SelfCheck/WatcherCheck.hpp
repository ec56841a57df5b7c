// WatcherCheck: the self-check's proof that folder watching keeps the index
// in step with the disk. It indexes a private scratch folder once, watches it
// with an IndexWatcher over the core's event stream (quiet period 0.6 s,
// latency 0.2 s), creates, edits and deletes files there, and polls a fresh
// connection's full-text table until each change shows or its time limit
// passes. Last it checks that a file in a build folder stays out of the
// index, stops the watcher and removes the folder.
//
// Invariants:
//   1. Everything it writes or deletes lies inside its own ScratchFolder
//      (mode 0700, a random name, links never followed); it never opens the
//      user's index, roots or settings.
//   2. Every check is recorded, a failing one as FAIL with its detail; the
//      folder is removed on every way out.
//
// Thread safety: main thread only. The first indexing run goes to a worker,
// and the check yields at it and at its sleeps, so the main thread stays free.
#pragma once

#include <QString>
#include <chrono>
#include <filesystem>
#include <vector>

#include <qcoro/qcorotask.h>

#include "Platform/Linux/ScratchFolder.hpp"
#include "QuarnApp/SelfCheck/CheckRecorder.hpp"
#include "QuarnKit/Pipeline/IndexWatcher.hpp"

namespace quarn::SelfCheck {

// The time limits of the check's waits.
struct WatcherCheckLimits {
    // Each wait of the new-file, edit and deletion checks, in seconds.
    double changeSeconds = 20.0;
    // Each wait of the repeated create/delete rounds, in seconds.
    double roundSeconds = 15.0;
    // How long a file in a build folder is given to be wrongly indexed.
    std::chrono::milliseconds ignoredWait{2500};
};

struct WatcherCheckSetup {
    WatcherCheckLimits limits;
    // Where the scratch folder may go, in order; a place whose files the
    // watcher would pass over is skipped. Default: ScratchFolder::places().
    std::vector<std::filesystem::path> places = ScratchFolder::places();
    // The watcher's services (its event source); the system's by default.
    IndexWatcher::Services services;
};

// The scratch folder's name before its random suffix.
inline constexpr const char* kWatcherScratchPrefix = "quarn-watch-";

// Runs the check, recording its seven lines (or the one line of a scratch
// index that cannot be made) through `check`.
QCoro::Task<> runWatcherCheck(CheckRecorder::Check check, WatcherCheckSetup setup);

}  // namespace quarn::SelfCheck
