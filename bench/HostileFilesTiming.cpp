// Hostile files, full size: documents made to hold an indexing worker for
// minutes or take gigabytes (aliased zip entries, inflation bombs, huge text
// parts). Each file is built into a temporary folder and extracted in a fresh
// child process (this program run with --extract), so that the child's peak
// resident set (ru_maxrss) is the extraction's own. A child that runs past the
// time limit, or whose resident set passes the memory cap (the machine is
// shared), is killed and reported as such.
//
//   timing_HostileFiles [--limit SECONDS] [--max-rss MiB] [--only TEXT]
//   (defaults 120 s, 3,000 MiB; --only runs the rows whose name holds TEXT)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "QuarnKit/Extract/Extractor.hpp"
#include "support/HostileFiles.hpp"

namespace fs = std::filesystem;
using namespace quarn;

namespace {

constexpr std::size_t MB = 1'000'000;

struct Hostile {
    const char* name;
    const char* file;
    std::function<std::string()> build;
};

std::vector<Hostile> hostileFiles() {
    return {
        {"pptx, 64 slides aliasing one 200 MB stream", "aliased.pptx", [] { return test::overlappingPptx(64, 200 * MB); }},
        {"pptx, 3,000 slides aliasing one 1 MB stream", "aliased3000.pptx", [] { return test::overlappingPptx(3000, MB); }},
        {"xlsx, 10 sheets aliasing one 250 MB stream", "aliased.xlsx", [] { return test::aliasedXlsx(10, 250 * MB); }},
        {"pdf, one page of 200 MB deflated text operators", "bomb.pdf", [] { return test::pdfContentBomb(1, 200 * MB); }},
        {"pdf, 1,000 pages of 200 MB text operators each", "pages.pdf",
         [] { return test::pdfContentBomb(1000, 200 * MB); }},
        {"pdf, 100 pages of 1 MB text operators each", "full.pdf", [] { return test::pdfContentBomb(100, MB); }},
        {"docx, 250 MB of paragraphs", "text.docx", [] { return test::largeDocx(250 * MB, test::DocxShape::Paragraphs); }},
        {"docx, 250 MB of empty paragraphs", "empty.docx",
         [] { return test::largeDocx(250 * MB, test::DocxShape::EmptyParagraphs); }},
        {"docx, 250 MB of one-letter runs", "runs.docx", [] { return test::largeDocx(250 * MB, test::DocxShape::TinyRuns); }},
        {"lottie, 250 MB animation JSON", "huge.lottie", [] { return test::largeLottie(250 * MB); }},
    };
}

int extractOne(const char* path) {
    const Extraction extraction = Extractor::extract(path, 5);
    std::printf("%zu\n", extraction.text.size());
    return 0;
}

struct Outcome {
    double seconds = 0;
    long peakKiB = 0;
    const char* killed = nullptr;  // why the child was killed
    std::string textBytes;
};

// The resident set of process `pid` in KiB, 0 when unknown.
long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    }
    return 0;
}

Outcome measure(const fs::path& file, double limitSeconds, long maxRssMiB) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) std::exit(1);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::execl("/proc/self/exe", "timing_HostileFiles", "--extract", file.c_str(), nullptr);
        std::_Exit(127);
    }
    ::close(pipeFds[1]);
    Outcome outcome;
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, WNOHANG, &usage) == 0) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!outcome.killed && elapsed > limitSeconds) outcome.killed = "killed at time limit";
        if (!outcome.killed && residentKiB(child) > maxRssMiB * 1024) outcome.killed = "killed at memory cap";
        if (outcome.killed) ::kill(child, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.peakKiB = usage.ru_maxrss;
    char buffer[64] = {};
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer - 1);
    ::close(pipeFds[0]);
    if (got > 0) outcome.textBytes.assign(buffer, static_cast<std::size_t>(got));
    while (!outcome.textBytes.empty() && outcome.textBytes.back() == '\n') outcome.textBytes.pop_back();
    return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--extract") == 0) return extractOne(argv[2]);
    double limit = 120;
    long maxRss = 3000;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--limit") == 0) limit = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--max-rss") == 0) maxRss = std::atol(argv[i + 1]);
        if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    }

    const fs::path dir = fs::temp_directory_path() / ("quarn-hostile-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::printf("%-50s %10s %10s %12s %22s\n", "file", "size MB", "seconds", "peak MiB", "text bytes");
    for (const Hostile& hostile : hostileFiles()) {
        if (std::string_view(hostile.name).find(only) == std::string_view::npos) continue;
        const fs::path path = dir / hostile.file;
        std::size_t size = 0;
        {
            const std::string bytes = hostile.build();
            size = bytes.size();
            std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        const Outcome outcome = measure(path, limit, maxRss);
        std::printf("%-50s %10.2f %10.2f %12.0f %22s\n", hostile.name, static_cast<double>(size) / MB, outcome.seconds,
                    static_cast<double>(outcome.peakKiB) / 1024.0,
                    outcome.killed ? outcome.killed : outcome.textBytes.c_str());
        std::fflush(stdout);
        fs::remove(path);
    }
    fs::remove_all(dir);
    return 0;
}
