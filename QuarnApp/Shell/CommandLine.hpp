// CommandLine: what the arguments of quarn-app ask for, read before Qt starts.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quarn::CommandLine {

enum class Request {
    Run,      // start, or reach the running instance with Activate
    Toggle,   // --toggle: reach the running instance with Toggle, or start and toggle
    Help,     // --help
    Version,  // --version
    Invalid,  // anything else: print the usage, exit 2
};

inline constexpr const char* kUsage =
    "usage: quarn-app [--toggle | --help | --version]\n"
    "  --toggle   show or hide the search panel of the running Quarn (starting it if needed)\n"
    "  --help     print this text\n"
    "  --version  print the version\n";

// The request of the arguments after the program name. At most one option.
[[nodiscard]] Request parse(const std::vector<std::string>& arguments);

// The reason the application cannot start in this environment, or none: with
// neither DISPLAY nor WAYLAND_DISPLAY set and no QT_QPA_PLATFORM given there is
// no graphical session to show anything in.
[[nodiscard]] std::optional<std::string> missingSession();

// The Qt platform plugin to use: QT_QPA_PLATFORM when given; else "xcb" where
// DISPLAY is set (X11, or XWayland inside a Wayland session: placing panels and
// grabbing keys need X11); else "wayland".
[[nodiscard]] std::string platformPlugin();

}  // namespace quarn::CommandLine
