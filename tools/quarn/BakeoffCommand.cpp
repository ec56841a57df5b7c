/*
 * Turns the arguments into a sample size and a list of probes, opens the existing index and runs
 * both embedders over it through EmbedderBakeoff, then prints the outcomes of one embedder after
 * the other. The arguments are checked in full before the index is opened, so a usage error is
 * reported even where there is no index. Once the index is open, an exception from the run ends in
 * IndexLocation::failed, which words it and picks the exit status.
 */
#include "tools/quarn/BakeoffCommand.hpp"

#include <cstdio>
#include <exception>
#include <string_view>

#include "QuarnML/EmbedderBakeoff.hpp"
#include "QuarnML/MLXTextEmbedder.hpp"
#include "Platform/Linux/BaseDirectories.hpp"
#include "tools/quarn/CommandLine.hpp"
#include "tools/quarn/IndexLocation.hpp"

namespace quarn::BakeoffCommand {
namespace {

// The default of 1000 is plain text here, so a change of kDefaultSampleSize has to be made in this
// string too.
constexpr std::string_view kUsage =
    "usage: quarn bakeoff [--sample <n>] <query>[=<path piece>]...\n"
    "\n"
    "Compares the system embedder with the language model on the index, one probe per query.\n"
    "\n"
    "  <query>=<path piece>  expect the file whose path holds <path piece>\n"
    "  --sample <n>          sample <n> chunks of the index (1000 unless given)\n"
    "  -h, --help            show this help and exit\n";

EmbedderBakeoff::Probe probe(const std::string& argument) {
    // Only the first '=' splits, so a path piece may hold more of them: "tax=a=b" asks "tax" and
    // expects "a=b". The query also serves as the probe's label.
    const auto equals = argument.find('=');
    if (equals == std::string::npos) return {argument, argument, std::nullopt};
    const std::string query = argument.substr(0, equals);
    return {query, query, argument.substr(equals + 1)};
}

void printOutcomes(const std::vector<EmbedderBakeoff::Outcome>& outcomes, const std::string& embedder) {
    for (const auto& outcome : outcomes) {
        const std::string rank = outcome.rankOfExpected ? std::to_string(*outcome.rankOfExpected) : "-";
        std::printf("%s  %s  peak %.3f  median %.3f  gap %.3f  rank %s\n", outcome.label.c_str(), embedder.c_str(),
                    outcome.peak, outcome.median, outcome.gap(), rank.c_str());
    }
}

}  // namespace

int run(const std::vector<std::string>& arguments) {
    std::int64_t sampleSize = kDefaultSampleSize;
    std::vector<EmbedderBakeoff::Probe> probes;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (CommandLine::asksForHelp(arguments[i])) return CommandLine::help(kUsage);
        if (arguments[i] == "--sample") {
            const auto count = CommandLine::countAfter(arguments, i);
            if (!count) return CommandLine::badArgument("bakeoff", CommandLine::withValue(arguments, i), kUsage);
            sampleSize = *count;
            // Steps over the value just read; otherwise the 50 of "--sample 50" would come round
            // again as a probe query.
            ++i;
        } else if (arguments[i].starts_with("-") || arguments[i].empty() || arguments[i].front() == '=') {
            // Besides unknown options this refuses "" and "=notes", which would make a probe with
            // an empty query.
            return CommandLine::badArgument("bakeoff", arguments[i], kUsage);
        } else {
            probes.push_back(probe(arguments[i]));
        }
    }
    if (probes.empty()) return CommandLine::usageError("bakeoff", "no probe queries", kUsage);
    const std::string path = BaseDirectories::indexDatabasePath().string();
    int status = 0;
    const auto store = IndexLocation::openExisting(path, "bakeoff", status);
    if (!store) return status;
    try {
        const auto result = EmbedderBakeoff(*store).run(probes, sampleSize, [](const std::string& line) {
            std::printf("%s\n", line.c_str());
            // Standard output into a pipe is buffered in blocks, so without the flush the progress
            // would arrive late and in bulk.
            std::fflush(stdout);
        });
        printOutcomes(result.apple, EmbedderBakeoff::kSystemLabel);
        printOutcomes(result.mlx, std::string(MLXTextEmbedder::defaultModelID));
        return 0;
    } catch (const std::exception& error) {
        return IndexLocation::failed("bakeoff", path, error);
    }
}

}  // namespace quarn::BakeoffCommand
