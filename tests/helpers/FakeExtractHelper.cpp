// quarn_fake_extract: the extraction and thumbnail helper with faults chosen
// by the file's name (as Baloo's fake extractor does), for the tests of the
// process boundary. A name holding
//   "crash"  ends the helper with SIGSEGV,
//   "abort"  ends it with SIGABRT (as a library's panic does),
//   "hang"   never answers,
//   "swell"  allocates and touches memory without end,
//   "hold"   allocates and touches 256 MiB, then never answers,
//   "pages"  streams the text of two pages, then never answers;
// any other file is read by the real readers, and its thumbnail is a white
// picture half as wide as the side and as tall.
#include <algorithm>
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

// Where hold() keeps its block, so that its writes cannot be left out.
char* volatile held = nullptr;

[[noreturn]] void hold() {
    constexpr std::size_t kBytes = std::size_t{256} << 20;
    held = static_cast<char*>(std::malloc(kBytes));
    if (!held) std::abort();
    std::memset(held, 1, kBytes);
    hang();
}

bool named(const std::filesystem::path& path, const char* word) {
    return path.filename().string().find(word) != std::string::npos;
}

// The faults every request meets.
void faultsOf(const std::filesystem::path& path) {
    if (named(path, "crash")) std::raise(SIGSEGV);
    if (named(path, "abort")) std::abort();
    if (named(path, "hang")) hang();
    if (named(path, "swell")) swell();
    if (named(path, "hold")) hold();
}

quarn::Extraction faulty(const std::filesystem::path& path, int maxOCRPages, const quarn::ExtractLimits& limits) {
    faultsOf(path);
    if (named(path, "pages")) {
        limits.onText("first page\n");
        limits.onText("second page\n");
        hang();
    }
    return quarn::Extractor::extract(path, maxOCRPages, limits);
}

quarn::Bitmap faultyThumbnail(const std::filesystem::path& path, int side) {
    faultsOf(path);
    return quarn::Bitmap(std::max(1, side / 2), side);
}

}  // namespace

int main(int argc, char** argv) {
    return quarn::ExtractionServer::run(argc, argv, {.extract = faulty, .thumbnail = faultyThumbnail});
}
