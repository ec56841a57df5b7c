// quarn: the command-line companion of the Quarn application.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Linux/DescriptorLimit.hpp"
#include "tools/quarn/BakeoffCommand.hpp"
#include "tools/quarn/CaptionCommand.hpp"
#include "tools/quarn/CommandLine.hpp"
#include "tools/quarn/PrepareCommand.hpp"
#include "tools/quarn/ReembedCommand.hpp"

namespace {

// Kept in step with main by hand: a new command needs an entry here and its own branch there.
constexpr const char* kUsage =
    "usage: quarn <command> [options]\n"
    "\n"
    "Quarn is a private, local search for your own files.\n"
    "\n"
    "commands:\n"
    "  prepare [--porcelain] [--no-captioner]\n"
    "               download the models into the model cache\n"
    "  caption [--limit <n>] [--db <path>]\n"
    "               describe the index's images that have no caption yet\n"
    "  reembed [--batch <n>]\n"
    "               move the index into the language model's vector space\n"
    "  bakeoff [--sample <n>] <query>[=<path piece>]...\n"
    "               compare the system embedder with the language model on the index\n"
    "\n"
    "The passes work on the index at $QUARN_DB, else\n"
    "$XDG_DATA_HOME/Quarn/m0.sqlite (~/.local/share/Quarn/m0.sqlite).\n"
    "\n"
    "quarn <command> --help shows the command's own options.\n"
    "\n"
    "options:\n"
    "  -h, --help   show this help and exit\n"
    "  --version    show the version and exit\n";

}  // namespace

int main(int argc, char** argv) {
    quarn::DescriptorLimit::raiseToHard();
    // The count is tested first, so argv[1] is read only when it exists; the later uses of argv[1]
    // and argv + 2 rely on this early return.
    if (argc < 2 || quarn::CommandLine::asksForHelp(argv[1])) {
        // A bare `quarn` is a usage error, so the text goes to standard error with status 2;
        // requested help goes to standard output with status 0.
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("quarn %s\n", QUARN_VERSION);
        return 0;
    }
    // Drops the program and command names: `quarn reembed --batch 8` has argc 4 and passes
    // {"--batch", "8"}, while `quarn reembed` passes an empty vector.
    const std::vector<std::string> arguments(argv + 2, argv + argc);
    // Names must match exactly, case included, and the command's return value becomes the
    // process's exit status.
    if (std::strcmp(argv[1], "prepare") == 0) return quarn::PrepareCommand::run(arguments);
    if (std::strcmp(argv[1], "caption") == 0) return quarn::CaptionCommand::run(arguments);
    if (std::strcmp(argv[1], "reembed") == 0) return quarn::ReembedCommand::run(arguments);
    if (std::strcmp(argv[1], "bakeoff") == 0) return quarn::BakeoffCommand::run(arguments);
    // Unrecognised leading options such as `--batch` end here too.
    std::fprintf(stderr, "quarn: unknown command '%s'\n%s", argv[1], kUsage);
    return 2;
}
