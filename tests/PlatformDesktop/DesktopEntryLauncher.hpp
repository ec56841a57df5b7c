// DesktopEntryLauncher: starts a desktop entry file the way a desktop's
// session starts its autostart entries, through GLib's desktop-entry reader
// (an implementation of the Desktop Entry rules independent of ours).
//
// Kept apart from Qt: GLib's headers use names that Qt defines as macros.
#pragma once

#include <string>

namespace quarn::test {

// Launches the entry at `path` without arguments; gives "" on success, else
// what GLib said.
std::string launchDesktopEntry(const std::string& path);

}  // namespace quarn::test
