/*
 * Captions images of an index until the limit is reached or a signal asks for a stop. The
 * arguments settle the limit and the database, the index is opened, and a CaptionPass gets the
 * store, an embedder and a captioner that both stay off the network. The signal handler and the
 * pass share a single atomic flag: the handler sets it and the pass asks for it through a
 * callback. A stop therefore ends the pass in the normal way, with a summary and status 0.
 */
#include "tools/quarn/CaptionCommand.hpp"

#include <atomic>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string_view>
#include <optional>
#include <variant>

#include "QuarnML/CaptionPass.hpp"
#include "QuarnML/EmbedderFactory.hpp"
#include "Platform/Linux/BaseDirectories.hpp"
#include "tools/quarn/CommandLine.hpp"
#include "tools/quarn/IndexLocation.hpp"

namespace quarn::CaptionCommand {
namespace {

constexpr std::string_view kUsage =
    "usage: quarn caption [--limit <n>] [--db <path>]\n"
    "\n"
    "Describes the index's images that have no caption yet, with the caption model on this computer.\n"
    "\n"
    "  --limit <n>   caption at most <n> files (25 unless given)\n"
    "  --db <path>   the index database ($QUARN_DB, else ~/.local/share/Quarn/m0.sqlite, unless given)\n"
    "  -h, --help    show this help and exit\n";

// Set by SIGINT and SIGTERM; the pass stops at its next question. Lock-free,
// so the handler may store it; sequentially consistent, nothing else hangs on it.
std::atomic<bool> stopRequested{false};
// A signal handler may touch an atomic only if it is lock-free, since a lock could be held by the
// very thread it interrupted. The build stops where that does not hold.
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void requestStop(int) { stopRequested.store(true); }

struct Options {
    std::int64_t limit = kDefaultLimit;
    std::string database;
};

// The options, or the exit status of a command that ends at its arguments
// (the usage asked for, or a bad argument).
std::variant<Options, int> parse(const std::vector<std::string>& arguments) {
    // Starts from the shared database path, which --db replaces. When an option is given twice,
    // the last one wins.
    Options options{.database = BaseDirectories::indexDatabasePath().string()};
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (CommandLine::asksForHelp(arguments[i])) return CommandLine::help(kUsage);
        if (arguments[i] == "--limit") {
            const auto count = CommandLine::countAfter(arguments, i);
            if (!count) return CommandLine::badArgument("caption", CommandLine::withValue(arguments, i), kUsage);
            options.limit = *count;
            ++i;
        } else if (arguments[i] == "--db") {
            // An empty path is refused like a missing one, so `--db ""` is a usage error and not a
            // failed search for an index.
            if (i + 1 >= arguments.size() || arguments[i + 1].empty())
                return CommandLine::badArgument("caption", CommandLine::withValue(arguments, i), kUsage);
            // The increment both fetches the path and moves past it, so the loop does not take it
            // for an argument of its own.
            options.database = arguments[++i];
        } else {
            return CommandLine::badArgument("caption", arguments[i], kUsage);
        }
    }
    return options;
}

void installStopHandlers() {
    struct sigaction action {};
    action.sa_handler = requestStop;
    // Interrupted reads and writes (the database, standard output) resume.
    action.sa_flags = SA_RESTART;
    // No further signals are blocked while the handler runs; it makes one store, which a second
    // signal can only repeat.
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void printSummary(const CaptionPass::Report& report) {
    std::printf("captioned %" PRId64 " of %" PRId64 " files tried (%" PRId64 " captions, %" PRId64 " failed), %" PRId64
                " ms per file, %.1f s\n",
                report.captioned, report.attempted, report.pages, report.failed, report.meanMS(), report.elapsed);
}

}  // namespace

int run(const std::vector<std::string>& arguments) {
    const auto parsed = parse(arguments);
    // An int here means the command is already over, with 0 after the help text or 2 after a bad
    // argument.
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    const Options& options = std::get<Options>(parsed);
    int status = 0;
    const auto store = IndexLocation::openExisting(options.database, "caption", status);
    if (!store) return status;
    // Installed only once the index is open: until then SIGINT and SIGTERM keep the effect they
    // had at the start, and nothing has been captioned that a sudden end could interrupt.
    installStopHandlers();
    auto captioner = std::make_shared<Captioner>();
    // Set before the pass receives the captioner, so that it has no chance to fetch a model first.
    captioner->setLocalOnly(true);
    CaptionPass pass(*store, EmbedderFactory::best(/*allowDownload=*/false), captioner);
    try {
        const auto report = pass.run(
            options.limit, [] { return !stopRequested.load(); },
            [](const CaptionPass::Report&, const std::string& label, const std::string& caption) {
                std::printf("%s: %s\n", label.c_str(), caption.c_str());
                // Shows each caption as soon as it is written, also to a program that reads
                // through a pipe.
                std::fflush(stdout);
            });
        printSummary(report);
        return 0;
    } catch (const std::exception& error) {
        return IndexLocation::failed("caption", options.database, error);
    }
}

}  // namespace quarn::CaptionCommand
