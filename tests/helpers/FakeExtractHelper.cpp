// quarn_fake_extract: the extraction helper with faults chosen by the file's
// name (as Baloo's fake extractor does), for the tests of the process
// boundary. A name holding
//   "crash"  ends the helper with SIGSEGV,
//   "abort"  ends it with SIGABRT (as a library's panic does),
//   "hang"   never answers,
//   "swell"  allocates and touches memory without end,
//   "pages"  streams the text of two pages, then never answers;
// any other file is read by the real readers.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "QuarnKit/Extract/ExtractionServer.hpp"

namespace {

[[noreturn]] void hang() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

[[noreturn]] void swell() {
    std::vector<char*> blocks;
    for (;;) {
        auto* block = static_cast<char*>(std::malloc(std::size_t{16} << 20));
        if (!block) std::abort();
        std::memset(block, 1, std::size_t{16} << 20);
        blocks.push_back(block);
    }
}

quarn::Extraction faulty(const std::filesystem::path& path, int maxOCRPages, const quarn::ExtractLimits& limits) {
    const std::string name = path.filename().string();
    if (name.find("crash") != std::string::npos) std::raise(SIGSEGV);
    if (name.find("abort") != std::string::npos) std::abort();
    if (name.find("hang") != std::string::npos) hang();
    if (name.find("swell") != std::string::npos) swell();
    if (name.find("pages") != std::string::npos) {
        limits.onText("first page\n");
        limits.onText("second page\n");
        hang();
    }
    return quarn::Extractor::extract(path, maxOCRPages, limits);
}

}  // namespace

int main(int argc, char** argv) { return quarn::ExtractionServer::run(argc, argv, faulty); }
