// CommandLine: what every command of the tool does with the arguments it is
// not given to work with: --help or -h prints the command's usage to standard
// output and ends with status 0; an argument it cannot take is named on
// standard error in one wording, "quarn <command>: bad argument '<argument>'",
// followed by the usage, and ends with status 2.
//
// Thread safety: writes to the standard streams; call from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::CommandLine {

// The exit status of a usage error.
inline constexpr int kUsageError = 2;

// Whether `argument` asks for the usage: "--help" or "-h".
[[nodiscard]] bool asksForHelp(std::string_view argument);

// Writes `usage` to standard output; returns 0, the status to exit with.
[[nodiscard]] int help(std::string_view usage);

// The option at `at` of `arguments` with the value after it, when there is
// one ("--limit x"), as a bad argument names it.
[[nodiscard]] std::string withValue(const std::vector<std::string>& arguments, std::size_t at);

// The whole number above zero after the option at `at` of `arguments`; none
// when there is no argument after it or it is not such a number.
[[nodiscard]] std::optional<std::int64_t> countAfter(const std::vector<std::string>& arguments, std::size_t at);

// Writes "quarn <command>: <problem>", then `usage`, to standard error;
// returns kUsageError.
[[nodiscard]] int usageError(std::string_view command, std::string_view problem, std::string_view usage);

// usageError() naming `argument` as a bad argument.
[[nodiscard]] int badArgument(std::string_view command, std::string_view argument, std::string_view usage);

}  // namespace quarn::CommandLine
