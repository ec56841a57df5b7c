// Hostile files, full size: documents made to hold an indexing worker for
// minutes, take gigabytes or crash a native library (aliased zip entries,
// inflation bombs, huge text parts, deep XML, SVG filters and reference
// chains, PDF forms and images drawn over and over, 16-bit pictures). Each
// file is built into a temporary folder and extracted in a fresh child
// process (this program run with --extract): in that process, or, with
// --helper, through the extraction helper pool as the indexer reads files.
// Hostile folders (chains of nested folders, plain and inside a document
// package) are indexed by a fresh child (--index) as the application's runs
// index a folder.
// The peak is the largest resident set the child's process group (the child
// and its helpers) held together, sampled every 20 ms. A child that runs
// past the time limit, or whose memory passes the cap (the machine is
// shared), is killed and reported as such. --folder then extracts all the
// files at once, with the indexer's default concurrency.
//
//   timing_HostileFiles [--limit SECONDS] [--max-rss MiB] [--only TEXT] [--helper PATH] [--folder]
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
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "QuarnKit/Extract/Extractor.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/Embedder.hpp"
#include "QuarnKit/Pipeline/Enricher.hpp"
#include "QuarnKit/Pipeline/ExtractorPool.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"
#include "support/FolderChain.hpp"
#include "support/HostileFiles.hpp"
#include "support/TempDir.hpp"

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
        {"svg, feConvolveMatrix of order 50", "convolve.svg", [] { return test::hostileSvg(test::SvgShape::ConvolveOrder, 50); }},
        {"svg, 2,000 chained <use>", "uses.svg", [] { return test::hostileSvg(test::SvgShape::UseChain, 2000); }},
        {"svg, 1,000 chained masks", "masks.svg", [] { return test::hostileSvg(test::SvgShape::MaskChain, 1000); }},
        {"svg, feTurbulence of 10^9 octaves", "octaves.svg",
         [] { return test::hostileSvg(test::SvgShape::Octaves, 1'000'000'000); }},
        {"svg, 100,000 chained blurs", "blurs.svg", [] { return test::hostileSvg(test::SvgShape::Blurs, 100'000); }},
        {"svg, 110,000 text elements", "texts.svg", [] { return test::hostileSvg(test::SvgShape::Texts, 110'000); }},
        {"pdf, annotation appearance of 50 MB operators", "annot.pdf",
         [] { return test::pdfAnnotationAppearance(50 * MB); }},
        {"pdf, one 1 KB form drawn 140,000 times", "forms.pdf", [] { return test::pdfFormDrawnOften(140'000, 1000); }},
        {"pdf, forms fanning out 8 levels of 10", "fanout.pdf", [] { return test::pdfFormFanOut(8, 10); }},
        {"pdf, text-less page drawing an image 30,000 times", "images.pdf",
         [] { return test::pdfImageDrawnOften(30'000, 100); }},
        {"pptx, 20 members of 250 MB ending in a bad block", "failing.pptx",
         [] { return test::failingMembersPptx(20, 250 * MB); }},
        {"docx, 50 million nested paragraphs", "nested.docx", [] { return test::nestedDocx(50'000'000); }},
        {"png, 16-bit RGBA of 100 Mpx", "deep.png", [] { return test::zeroPng(10'000, 10'000, 16, 6); }},
    };
}

// A folder of nested folders `depth` deep, each holding a text file; with
// `inPackage`, inside the Index folder of a Pages document, each holding an
// archive file instead.
struct HostileFolder {
    const char* name;
    const char* folder;
    int depth;
    bool inPackage;
};

std::vector<HostileFolder> hostileFolders() {
    return {
        {"folders, a chain 3,000 deep", "chain3000", 3000, false},
        {"folders, a chain 6,000 deep", "chain6000", 6000, false},
        {"pages package, a chain 3,000 deep in its Index", "package3000", 3000, true},
        {"pages package, a chain 6,000 deep in its Index", "package6000", 6000, true},
    };
}

bool build(const HostileFolder& hostile, const fs::path& root) {
    const fs::path chainRoot = hostile.inPackage ? root / "Chain.pages" / "Index" : root;
    std::error_code ec;
    fs::create_directories(chainRoot, ec);
    const std::string file = hostile.inPackage ? "a.iwa" : "a.txt";
    std::map<int, test::ChainFile> files;
    for (int depth = 0; depth <= hostile.depth; depth += 100) files[depth] = {file, "some words " + std::to_string(depth)};
    return !ec && test::makeFolderChain(chainRoot, hostile.depth, "d", files);
}

// Indexes the folder `root` into a new index beside it (its files read in
// the helper pool when `helper` is not empty) and prints what the run found.
int indexFolder(const fs::path& root, const char* helper) {
    IndexOptions options;
    if (helper) options.extraction.helper = helper;
    IndexStore store(root.string() + ".sqlite");
    Indexer indexer(store, std::make_shared<Embedder>(), std::make_shared<Enricher>(), options);
    const IndexReport report = indexer.index(root);
    std::printf("scanned %d, indexed %d, unreached %d\n", report.scanned, report.indexed, report.unreached);
    return 0;
}

// Extracts `paths` (in the helper pool when `helper` is not empty, with the
// indexer's default concurrency) and prints the text bytes of each, and how
// each ended.
int extractAll(const std::vector<fs::path>& paths, const char* helper) {
    ExtractorPool::Options options;
    if (helper) options.helper = helper;
    const int slots = std::max(1, std::min(static_cast<int>(paths.size()), Indexer::defaultConcurrency()));
    std::vector<std::string> lines(paths.size());
    {
        ExtractorPool pool(options, slots);
        std::vector<std::jthread> workers;
        for (int slot = 0; slot < slots; ++slot) {
            workers.emplace_back([&, slot] {
                for (std::size_t i = static_cast<std::size_t>(slot); i < paths.size(); i += static_cast<std::size_t>(slots)) {
                    const ExtractorPool::Result result = pool.extract(slot, paths[i], 5);
                    static const char* const names[] = {"read", "in process", "crashed", "timed out", "out of memory"};
                    lines[i] = std::to_string(result.extraction.text.size()) + " " +
                               names[static_cast<int>(result.outcome)];
                }
            });
        }
    }
    for (const std::string& line : lines) std::printf("%s; ", line.c_str());
    std::printf("\n");
    return 0;
}

struct Outcome {
    double seconds = 0;
    long peakKiB = 0;
    const char* killed = nullptr;  // why the child was killed
    std::string textBytes;
};

// The resident sets of the processes in process group `group`, together,
// in KiB.
long groupResidentKiB(pid_t group) {
    long total = 0;
    for (const auto& entry : fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        std::string state;
        long parent = 0, pgrp = 0;
        fields >> state >> parent >> pgrp;
        if (pgrp != group) continue;
        std::ifstream statm(entry.path() / "statm");
        long size = 0, resident = 0;
        if (statm >> size >> resident) total += resident * (::sysconf(_SC_PAGESIZE) / 1024);
    }
    return total;
}

// Runs this program with `mode` (--extract, --index) over `files` in a child
// of its own process group and watches the group's time and memory.
Outcome measure(const char* mode, const std::vector<fs::path>& files, const char* helper, double limitSeconds,
                long maxRssMiB) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) std::exit(1);
    std::vector<std::string> words{"timing_HostileFiles", mode, helper ? helper : ""};
    for (const fs::path& file : files) words.push_back(file.string());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::execv("/proc/self/exe", argv.data());
        std::_Exit(127);
    }
    ::setpgid(child, child);
    ::close(pipeFds[1]);
    Outcome outcome;
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, WNOHANG, &usage) == 0) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const long resident = groupResidentKiB(child);
        outcome.peakKiB = std::max(outcome.peakKiB, resident);
        if (!outcome.killed && elapsed > limitSeconds) outcome.killed = "killed at time limit";
        if (!outcome.killed && resident > maxRssMiB * 1024) outcome.killed = "killed at memory cap";
        if (outcome.killed) ::kill(-child, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-child, SIGKILL);  // helpers left behind, if any
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.peakKiB = std::max(outcome.peakKiB, usage.ru_maxrss);
    char buffer[4096] = {};
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer - 1);
    ::close(pipeFds[0]);
    if (got > 0) outcome.textBytes.assign(buffer, static_cast<std::size_t>(got));
    while (!outcome.textBytes.empty() && outcome.textBytes.back() == '\n') outcome.textBytes.pop_back();
    return outcome;
}

void print(const char* name, std::size_t size, const Outcome& outcome) {
    std::printf("%-52s %9.2f %9.2f %9.0f  %s\n", name, static_cast<double>(size) / MB, outcome.seconds,
                static_cast<double>(outcome.peakKiB) / 1024.0, outcome.killed ? outcome.killed : outcome.textBytes.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--extract") == 0) {
        return extractAll(std::vector<fs::path>(argv + 3, argv + argc), argv[2][0] ? argv[2] : nullptr);
    }
    if (argc == 4 && std::strcmp(argv[1], "--index") == 0) return indexFolder(argv[3], argv[2][0] ? argv[2] : nullptr);
    double limit = 120;
    long maxRss = 3000;
    std::string only;
    const char* helper = nullptr;
    bool folder = false;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--folder") == 0) folder = true;
        if (!hasValue) continue;
        if (std::strcmp(argv[i], "--limit") == 0) limit = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--max-rss") == 0) maxRss = std::atol(argv[++i]);
        else if (std::strcmp(argv[i], "--only") == 0) only = argv[++i];
        else if (std::strcmp(argv[i], "--helper") == 0) helper = argv[++i];
    }

    // Removed at the end, deep chains too.
    const test::TempDir scratch;
    const fs::path& dir = scratch.path();
    std::printf("reading %s\n", helper ? helper : "in process");
    std::printf("%-52s %9s %9s %9s  %s\n", "file", "size MB", "seconds", "peak MiB", "text bytes, outcome");
    std::vector<fs::path> all;
    std::size_t allBytes = 0;
    for (const Hostile& hostile : hostileFiles()) {
        if (std::string_view(hostile.name).find(only) == std::string_view::npos) continue;
        const fs::path path = dir / hostile.file;
        std::size_t size = 0;
        {
            const std::string bytes = hostile.build();
            size = bytes.size();
            std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        print(hostile.name, size, measure("--extract", {path}, helper, limit, maxRss));
        all.push_back(path);
        allBytes += size;
    }
    if (folder) print("the whole folder at once", allBytes, measure("--extract", all, helper, limit * 4, maxRss));
    for (const HostileFolder& hostile : hostileFolders()) {
        if (std::string_view(hostile.name).find(only) == std::string_view::npos) continue;
        const fs::path root = dir / hostile.folder;
        if (!build(hostile, root)) {
            std::printf("%-52s could not be built\n", hostile.name);
            continue;
        }
        print(hostile.name, 0, measure("--index", {root}, helper, limit, maxRss));
    }
    return 0;
}
