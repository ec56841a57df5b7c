/*
 * Checks how the program's command line is read and how the environment decides whether it can
 * start and on which Qt platform plugin. Both tests walk tables of rows: one passes argument lists
 * to the parser, the other sets up environment variables and then asks for the missing-session
 * message and the plugin name. The second depends on process-wide variables, so each row must
 * settle them before either question is asked.
 */
#include "QuarnApp/Shell/CommandLine.hpp"

#include <gtest/gtest.h>

#include "support/ScopedEnvironment.hpp"

namespace quarn {
namespace {

using CommandLine::Request;

// The whole list counts, not just its first entry: "--toggle" alone is Toggle, but "--toggle"
// followed by "--help" is Invalid.
TEST(CommandLine, KnowsItsThreeOptionsAndRefusesEverythingElse) {
    const std::vector<std::pair<std::vector<std::string>, Request>> rows{
        {{}, Request::Run},
        {{"--toggle"}, Request::Toggle},
        {{"--help"}, Request::Help},
        {{"--version"}, Request::Version},
        {{"--verbose"}, Request::Invalid},
        {{"-h"}, Request::Invalid},
        {{"toggle"}, Request::Invalid},
        {{"--toggle", "--help"}, Request::Invalid},
        {{""}, Request::Invalid},
    };
    for (const auto& [arguments, expected] : rows) {
        // front() on an empty vector is undefined, so the row without arguments needs its own
        // label.
        SCOPED_TRACE(arguments.empty() ? "(none)" : arguments.front());
        EXPECT_EQ(CommandLine::parse(arguments), expected);
    }
}

TEST(CommandLine, NeedsASessionAndPrefersX11WhereThereIsOne) {
    struct Row {
        const char* name;
        const char* display;
        const char* wayland;
        const char* platform;
        bool startable;
        std::string plugin;
    };
    const std::vector<Row> rows{
        {"nothing", nullptr, nullptr, nullptr, false, "wayland"},
        {"empty values", "", "", "", false, "wayland"},
        {"X11", ":0", nullptr, nullptr, true, "xcb"},
        {"XWayland inside Wayland", ":0", "wayland-0", nullptr, true, "xcb"},
        {"Wayland alone", nullptr, "wayland-0", nullptr, true, "wayland"},
        {"a platform given", ":0", nullptr, "offscreen", true, "offscreen"},
        {"a platform without a display", nullptr, nullptr, "offscreen", true, "offscreen"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::ScopedEnvironment environment;
        const std::pair<const char*, const char*> variables[] = {
            {"DISPLAY", row.display}, {"WAYLAND_DISPLAY", row.wayland}, {"QT_QPA_PLATFORM", row.platform}};
        for (const auto& [name, value] : variables) {
            // A null pointer means unset and "" means set but empty; the first two rows expect
            // both to count as no session.
            if (value)
                environment.set(name, value);
            else
                environment.unset(name);
        }
        const auto missing = CommandLine::missingSession();
        EXPECT_EQ(!missing, row.startable);
        if (missing) {
            EXPECT_EQ(*missing, "no graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set)");
        }
        // The plugin is checked even where no session exists, and "wayland" is expected there.
        // With DISPLAY ":0" and WAYLAND_DISPLAY "wayland-0" it is "xcb", unless QT_QPA_PLATFORM
        // names another.
        EXPECT_EQ(CommandLine::platformPlugin(), row.plugin);
    }
}

}  // namespace
}  // namespace quarn
