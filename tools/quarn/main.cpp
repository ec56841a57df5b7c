// quarn: the command-line companion of the Quarn application.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/quarn/PrepareCommand.hpp"

namespace {

constexpr const char* kUsage =
    "usage: quarn <command> [options]\n"
    "\n"
    "Quarn is a private, local search for your own files.\n"
    "\n"
    "commands:\n"
    "  prepare [--porcelain] [--no-captioner]\n"
    "               download the models into the model cache\n"
    "\n"
    "options:\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("quarn %s\n", QUARN_VERSION);
        return 0;
    }
    const std::vector<std::string> arguments(argv + 2, argv + argc);
    if (std::strcmp(argv[1], "prepare") == 0) return quarn::PrepareCommand::run(arguments);
    std::fprintf(stderr, "quarn: unknown command '%s'\n%s", argv[1], kUsage);
    return 2;
}
