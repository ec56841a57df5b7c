// StatusMenu: the tray item's menu, built whole from a snapshot of the shell's
// state; nothing in it is ever patched.
//
// Rows, top to bottom: "Search…" (with the hot key's keys, or naming a
// shortcut the desktop refused), a separator;
// while a run is active its progress line and "Stop Indexing", otherwise the
// index summary ("No index" when empty; while the index is being brought up
// to date, that progress line instead; after a run or a watcher batch that
// met a full disk, and while changes or folders wait for room,
// kDiskFullNotice) and "Index a Folder…"; the watching line (naming the
// missing folders and what waits); up to four watched folders (a missing one
// marked "— missing", one that cannot be read "— no access"), then, with
// more, "and <n> more…", which opens the folder settings that list them all;
// "Grant Folder Access…" when any watched
// folder cannot be read; a separator, "Settings…", "Setup Assistant…", a
// separator, "Quit Quarn". Information lines are disabled. Numbers are plain
// decimals without grouping. Only "Search…" shows keys: the hot key works
// wherever the menu is, while the keys of the panel's own commands work in
// the panel only, and a tray host may draw this menu itself, keys and all,
// where no key reaches the application.
//
// Thread safety: main thread only.
#pragma once

#include <QKeySequence>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "QuarnKit/Pipeline/IndexWatcher.hpp"

class QMenu;

namespace quarn {

// The last batch the folder watcher reported.
struct WatcherUpdate {
    std::int64_t indexed = 0;
    std::int64_t removed = 0;
    double at = 0;  // seconds since 1970, when it was reported
};

namespace StatusMenu {

struct State {
    QKeySequence searchKey;               // empty: "Search…" shows no keys
    // The display text of the shortcut while it is not registered: the row
    // reads "Search… (Alt+Space is unavailable)", without keys.
    std::optional<QString> unavailableShortcut;
    std::optional<QString> indexProgress;  // set while a run is active
    std::optional<QString> rebuildProgress;  // set while an older index is brought up to date
    QString indexSummary;
    bool diskFull = false;  // the last run or watcher batch met the index's full disk
    int waitingChanges = 0;  // changes the watcher keeps until the full disk has room
    std::size_t waitingFolders = 0;  // folders whose run waits for room on that disk
    // Why the damaged index cannot be rebuilt; the index line says it.
    std::optional<QString> repairBlocked;
    bool watchFiles = true;
    bool watcherStarting = false;
    std::vector<IndexWatcher::WatchedRoot> watchedRoots;
    std::optional<WatcherUpdate> lastWatcherUpdate;
};

struct Actions {
    std::function<void()> showOverlay;
    std::function<void()> stopIndexing;
    std::function<void()> chooseFolder;
    std::function<void()> openPrivacySettings;
    std::function<void()> showSettings;
    std::function<void()> showFolderSettings;  // the settings, at their folders
    std::function<void()> showOnboarding;
    std::function<void()> quit;
};

// The most watched folders that get a line of their own.
inline constexpr std::size_t kFolderLines = 4;

// Fills the empty `menu` with the rows for `state`; `now` (seconds since
// 1970) dates the last watcher batch.
void build(QMenu& menu, const State& state, const Actions& actions, double now);

// Writes the watching line of `menu` (built by build()) anew for `state` at
// `now`, so that its relative time is that of the moment the menu shows;
// nothing else of the menu changes.
void refreshTimes(QMenu& menu, const State& state, double now);

// The watching line: the first that applies of "Watching is off · updates
// are manual", "Waiting for folder permission…", "Not watching any folder",
// "Watching <n> · <b> blocked by the system", "Watching <n> folder(s)", and
// "Watching <n> folder(s) · <i> updated, <r> removed <when>" (the parts that
// are not 0; with neither, "Watching <n> folder(s) · <when>"). Missing
// folders are not counted in <n>: with any, the line is one of the first
// four followed by " · <m> missing", without the last batch.
[[nodiscard]] QString watchStatus(const State& state, double now);

// `at` relative to `now`, in the user's locale, short style ("5 min. ago").
[[nodiscard]] QString relativeTime(double at, double now);

// `path` with the home folder written as "~", bytes that are not UTF-8 as U+FFFD.
[[nodiscard]] QString displayPath(const std::string& path);

}  // namespace StatusMenu
}  // namespace quarn
