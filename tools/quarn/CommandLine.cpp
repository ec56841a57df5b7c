/*
 * Shared answers to help requests and bad arguments, along with the reading of a value that
 * follows an option. The functions only write and return a status; the calling command has to
 * return it to end.
 */
#include "tools/quarn/CommandLine.hpp"

#include <cstdio>

#include "tools/quarn/IndexLocation.hpp"

namespace quarn::CommandLine {

bool asksForHelp(std::string_view argument) { return argument == "--help" || argument == "-h"; }

int help(std::string_view usage) {
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    return 0;
}

std::string withValue(const std::vector<std::string>& arguments, std::size_t at) {
    // The bound is tested first, so an option that comes last is named alone: "--limit", but
    // "--limit x" when a value follows.
    return at + 1 < arguments.size() ? arguments[at] + " " + arguments[at + 1] : arguments[at];
}

std::optional<std::int64_t> countAfter(const std::vector<std::string>& arguments, std::size_t at) {
    return at + 1 < arguments.size() ? IndexLocation::positiveCount(arguments[at + 1]) : std::nullopt;
}

int usageError(std::string_view command, std::string_view problem, std::string_view usage) {
    const std::string line = "quarn " + std::string(command) + ": " + std::string(problem) + "\n";
    std::fputs(line.c_str(), stderr);
    // Written by length, because a string_view need not end in a null character.
    std::fwrite(usage.data(), 1, usage.size(), stderr);
    return kUsageError;
}

int badArgument(std::string_view command, std::string_view argument, std::string_view usage) {
    return usageError(command, "bad argument '" + std::string(argument) + "'", usage);
}

}  // namespace quarn::CommandLine
