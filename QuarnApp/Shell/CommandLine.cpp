/*
 * Reads the argument list and three environment variables and keeps nothing between calls.
 */
#include "QuarnApp/Shell/CommandLine.hpp"

#include <cstdlib>

namespace quarn::CommandLine {
namespace {

// A variable set to an empty string counts as unset, so an empty DISPLAY alone still gives the
// missing-session reason.
bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

Request parse(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return Request::Run;
    if (arguments.size() > 1) return Request::Invalid;
    const std::string& option = arguments.front();
    if (option == "--toggle") return Request::Toggle;
    if (option == "--help") return Request::Help;
    if (option == "--version") return Request::Version;
    return Request::Invalid;
}

std::optional<std::string> missingSession() {
    if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("QT_QPA_PLATFORM")) return std::nullopt;
    return "no graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set)";
}

// Falls back to "wayland" even with nothing set, so missingSession() has to be asked first.
std::string platformPlugin() {
    if (isSet("QT_QPA_PLATFORM")) return std::getenv("QT_QPA_PLATFORM");
    return isSet("DISPLAY") ? "xcb" : "wayland";
}

}  // namespace quarn::CommandLine
