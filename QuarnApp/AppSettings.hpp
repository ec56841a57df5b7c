// AppSettings: the settings every window of the application shares, over the
// one settings store of the process.
//
// Keys and their meaning when absent: "Onboarding.completed" (Boolean, false),
// "Setup.describeImages" (Boolean, true), "Index.watchFiles" (Boolean, true),
// "Editor.code" (text: an editor id, "system", or empty for the automatic
// choice; absent means empty). No other component opens a store of its own
// for these keys. "Shortcut.overlay" lives in the same store but belongs to
// the hot key's settings.
//
// Thread safety: defaults() may be called from any thread, its first call
// included; the store itself is thread-safe.
#pragma once

#include "Platform/Defaults/Defaults.hpp"

namespace quarn::AppSettings {

inline constexpr const char* kOnboardingCompleted = "Onboarding.completed";
inline constexpr const char* kDescribeImages = "Setup.describeImages";
inline constexpr const char* kWatchFiles = "Index.watchFiles";
inline constexpr const char* kCodeEditor = "Editor.code";

// The shared store, the settings file SettingsFile::defaultPath(), made on
// first use and kept for the process. Callers use its typed reads and writes
// with the keys above.
[[nodiscard]] Defaults& defaults();

// The Boolean stored under "Index.watchFiles"; true when absent or of any
// other kind.
[[nodiscard]] bool watchFiles(const Defaults& store = defaults());

// The Boolean stored under "Setup.describeImages"; true when absent or of any
// other kind (a text "false" counts as absent).
[[nodiscard]] bool describeImages(const Defaults& store = defaults());

}  // namespace quarn::AppSettings
