/*
 * Moves the vectors of the existing index into the space named by EmbedderFactory::space, in
 * batches whose size comes from the arguments. The index is opened first, then the embedder is
 * wrapped in a bridge and handed to a ReembedPass with the store. Progress is printed while the
 * pass runs and a report follows it. The exit status depends on that report as well as on
 * exceptions: a pass that finishes but leaves chunks without a vector counts as a failure.
 */
#include "tools/quarn/ReembedCommand.hpp"

#include <cinttypes>
#include <cstdio>
#include <exception>
#include <string_view>

#include "QuarnML/EmbedderFactory.hpp"
#include "QuarnML/ReembedPass.hpp"
#include "Platform/Linux/BaseDirectories.hpp"
#include "tools/quarn/CommandLine.hpp"
#include "tools/quarn/IndexLocation.hpp"

namespace quarn::ReembedCommand {
namespace {

// The upper bound named here is enforced in run(), so the two numbers have to change together.
constexpr std::string_view kUsage =
    "usage: quarn reembed [--batch <n>]\n"
    "\n"
    "Moves the index into the language model's vector space.\n"
    "\n"
    "  --batch <n>   embed <n> chunks per model pass, 1 to 100000 (64 unless given)\n"
    "  -h, --help    show this help and exit\n";

void printReport(const ReembedPass::Report& report) {
    std::printf("chunks without a vector in the space: %" PRId64 "\n", report.chunks);
    std::printf("vectors written: %" PRId64 "\n", report.embedded);
    std::printf("vectors of other spaces removed: %" PRId64 "\n", report.straysRemoved);
    std::printf("elapsed: %.1f s (%" PRId64 " ms per chunk)\n", report.elapsed, report.perChunkMS());
    if (report.shortfall > 0)
        std::printf("%" PRId64 " chunks got no vector; vectors of other spaces were kept. Run the pass again.\n",
                    report.shortfall);
}

}  // namespace

int run(const std::vector<std::string>& arguments) {
    std::int64_t batchSize = kDefaultBatchSize;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (CommandLine::asksForHelp(arguments[i])) return CommandLine::help(kUsage);
        // Anything but --batch ends the command here, so the lines below can rely on i standing at
        // that option.
        if (arguments[i] != "--batch") return CommandLine::badArgument("reembed", arguments[i], kUsage);
        const auto count = CommandLine::countAfter(arguments, i);
        // The upper bound also keeps the later cast to int lossless: 100000 is accepted, 100001 is
        // a usage error. The missing value is tested first, since an empty optional must not be
        // read.
        if (!count || *count > 100000)
            return CommandLine::badArgument("reembed", CommandLine::withValue(arguments, i), kUsage);
        batchSize = *count;
        ++i;
    }
    const std::string path = BaseDirectories::indexDatabasePath().string();
    int status = 0;
    const auto store = IndexLocation::openExisting(path, "reembed", status);
    if (!store) return status;
    std::printf("re-embedding %s into space %s\n", path.c_str(), std::string(EmbedderFactory::space).c_str());
    auto inner = std::make_shared<MLXTextEmbedder>(std::string(MLXTextEmbedder::defaultModelID), false);
    // The bridge and the pass are given the same space name, so the vectors made and the space the
    // pass fills agree.
    ReembedPass pass(*store, std::make_shared<MLXEmbedderBridge>(inner, std::string(EmbedderFactory::space)),
                     std::string(EmbedderFactory::space));
    try {
        const auto report = pass.run(static_cast<int>(batchSize), [](std::int64_t covered, std::int64_t total) {
            std::printf("embedded %" PRId64 "/%" PRId64 "\n", covered, total);
            std::fflush(stdout);
        });
        printReport(report);
        // Status 1 lets a script see that another run is needed, although nothing was thrown and
        // the report was printed.
        return report.shortfall > 0 ? 1 : 0;
    } catch (const std::exception& error) {
        return IndexLocation::failed("reembed", path, error);
    }
}

}  // namespace quarn::ReembedCommand
