// quarn_bench_driver: the Quarn side of the comparison with other desktop
// search engines (compare-recoll.sh). It indexes a folder into a given
// database, or answers queries from it, and prints what it measured as
// "key<TAB>value" lines on standard output.
//
//   quarn_bench_driver index DB FOLDER [--ocr-pages N] [--concurrency N] [--helper PATH]
//       one indexing run of FOLDER with the system embedder, its files read
//       in process or, with --helper, in the extraction helpers PATH names;
//       prints the report's counts and the run's wall time, and, when the
//       run stopped on a full disk, says so on standard error. Exits with 3
//       when a file failed or the disk was full. An index that SQLite's check
//       finds damaged is not written: standard error says so in a person's
//       words, and the driver exits with 4, as it does whenever any command
//       meets damage.
//   quarn_bench_driver search DB QUERIES [--passes N] [--idle S]
//       one process: opens the index as the search service does (a new
//       retriever and its preload; prints open_ms), searches every line of
//       the file QUERIES once to warm up, then N timed passes (default 3);
//       prints one "query" line per query: text, hits, then the milliseconds
//       of each pass; with --phases, one "phases" line per query after it:
//       text, the CPU milliseconds of the process (every thread) per pass,
//       and the search's own phase milliseconds (setup, embed, vector,
//       expand, lexical, fuse) summed over the passes; with --answers, one
//       "answer" line per result of the last pass: text, rank, score (all
//       its digits), path, for comparing two builds' answers. With --idle,
//       then lets go of the pages it read in place (the vector snapshot, the
//       impact index), as the search service does once no search came for a
//       while, waits S seconds and prints the CPU
//       milliseconds the process used meanwhile (idle_cpu_ms). Last, what the
//       search keeps of its own: malloc's bytes in use and the page cache of
//       the store's connection (malloc_in_use_kb, sqlite_cache_kb).
//   quarn_bench_driver search DB --query TEXT
//       one query, for timing a process per query; prints its hits, ms, and
//       the search's phase milliseconds (setup, which builds the corpus,
//       embed, vector, expand, lexical, fuse).
//   quarn_bench_driver open DB [FOLDER [--ocr-pages N]]
//       opens the index twice, as on the first search and on a reopen after
//       an index change (a new retriever over the open store, taking over
//       from the first and preloaded); prints open_ms and reopen_ms. With
//       FOLDER, an indexing run of FOLDER on a connection of its own comes
//       between the two (prints reindex_s), as the application's runs come
//       between its reopens.
//   quarn_bench_driver open DB --again FILES [--reopens N] [--every S] [--answers QUERIES]
//       opens the index, then reopens it N times (default 1), each after
//       FILES files of a generated index were indexed again (as a watcher's
//       batch indexes them), the batches S seconds apart (default 0); prints
//       open_ms, each reopen_ms, and after each open, once its impact index
//       is at hand, the process's own memory (resident anonymous pages,
//       open_anon_mb and reopen_anon_mb). With --answers, then the last
//       retriever's "answer" lines for each line of QUERIES, as search
//       --answers prints them: what a reopened retriever answers, for
//       comparing with a fresh process's answers on the index as it is then.
//   quarn_bench_driver start DB
//       opens the index as the first search of a process does (the store, a
//       preloaded retriever) and answers nothing: the start-up probe of the
//       process-per-query timing; prints open_ms.
//   quarn_bench_driver generate DB FILES [CHUNKS]
//       makes a new database at DB holding the generated index of the search
//       timings (GeneratedIndex: FILES files of CHUNKS chunks each, default
//       6, random vectors), writes its 50 queries to DB.queries.txt, one a
//       line, and prints build_s.
//
// Queries are answered as the search panel asks them: searchSync with a
// limit of 25, synonyms on.
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "QuarnKit/Index/IndexRepair.hpp"
#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/Embedder.hpp"
#include "QuarnKit/Pipeline/Enricher.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"
#include "QuarnKit/Search/Retriever.hpp"
#include "bench/GeneratedIndex.hpp"

namespace {

using namespace quarn;
using Clock = std::chrono::steady_clock;

constexpr int kLimit = 25;
// The exit status of a command that met a damaged index.
constexpr int kDamagedStatus = 4;

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The value after `flag` among `args`, if given.
std::optional<std::string> option(const std::vector<std::string>& args, std::string_view flag) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == flag) return args[i + 1];
    }
    return std::nullopt;
}

int integerOption(const std::vector<std::string>& args, std::string_view flag, int fallback) {
    auto value = option(args, flag);
    return value ? std::stoi(*value) : fallback;
}

IndexOptions indexOptions(const std::vector<std::string>& args) {
    IndexOptions options;
    options.maxOCRPages = integerOption(args, "--ocr-pages", options.maxOCRPages);
    options.concurrency = integerOption(args, "--concurrency", options.concurrency);
    if (auto helper = option(args, "--helper")) options.extraction.helper = *helper;
    return options;
}

// Tells standard error that the index at `db` is damaged; the exit status.
int damaged(const std::string& db) {
    std::cerr << "quarn_bench_driver: " << IndexRepair::damagedNotice(db) << "\n";
    return kDamagedStatus;
}

int index(const std::string& db, const std::string& folder, const std::vector<std::string>& args) {
    if (std::filesystem::exists(db) && IndexRepair::damageAt(db)) return damaged(db);
    IndexStore store(db);
    Indexer indexer(store, std::make_shared<Embedder>(), std::make_shared<Enricher>(), indexOptions(args));
    const auto start = Clock::now();
    const IndexReport report = indexer.index(folder);
    const double wall = millisecondsSince(start) / 1000;
    std::cout << "scanned\t" << report.scanned << "\nindexed\t" << report.indexed << "\nskipped_unchanged\t"
              << report.skippedUnchanged << "\nunreached\t" << report.unreached << "\nfailed\t" << report.failed
              << "\nchunks\t" << report.chunks
              << "\nvectors\t" << report.vectors << "\nextract_ms\t" << report.extractMS << "\nembed_ms\t"
              << report.embedMS << "\nreader_failures\t" << report.readerFailures << "\nconcurrency\t"
              << report.concurrency << "\ndisk_full\t" << report.diskFull << "\nwall_s\t" << wall << "\n";
    if (report.diskFull) std::cerr << "quarn_bench_driver: " << kDiskFullNotice << "\n";
    return report.failed == 0 && !report.diskFull ? 0 : 3;
}

std::vector<std::string> readQueries(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw UsageError("cannot read the queries file " + path);
    std::vector<std::string> queries;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) queries.push_back(line);
    }
    return queries;
}

double cpuMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_usec) / 1000; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// A new retriever over `store`, preloaded as the search service opens one,
// taking over from the one `retriever` held (as the service does on a
// reopen); the milliseconds it took until the new one could answer. The one
// it replaces closes after that, as the service closes it away from the
// searches.
double openRetriever(IndexStore& store, std::unique_ptr<Retriever>& retriever) {
    const auto start = Clock::now();
    auto opened = std::make_unique<Retriever>(store, std::make_shared<Embedder>(), std::make_shared<Enricher>());
    if (retriever) opened->takeOver(*retriever);
    opened->preload();
    const double milliseconds = millisecondsSince(start);
    retriever = std::move(opened);
    return milliseconds;
}

// Opens the index as a process's first search finds it, and answers nothing:
// the start-up that a process per query pays before its query.
int start(const std::string& db) {
    IndexStore store(db);
    std::unique_ptr<Retriever> retriever;
    std::cout << "open_ms\t" << openRetriever(store, retriever) << "\n";
    return 0;
}

// The resident anonymous memory of this process, in MB.
double anonymousMegabytes() {
    std::ifstream in("/proc/self/smaps_rollup");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Anonymous:")) return std::stod(line.substr(line.find(':') + 1)) / 1024;
    }
    return 0;
}

// One "answer" line per result: the query, the rank, every digit of the score, the path.
void printAnswers(const std::string& query, const std::vector<SearchResult>& results) {
    for (std::size_t r = 0; r < results.size(); ++r) {
        std::cout << "answer\t" << query << "\t" << r + 1 << "\t" << std::setprecision(17) << results[r].score
                  << std::setprecision(6) << "\t" << results[r].path << "\n";
    }
}

// The reopens of `open DB --again FILES`, after the first open.
int reopenAfterBatches(IndexStore& store, std::unique_ptr<Retriever>& retriever, const std::vector<std::string>& args) {
    const int files = integerOption(args, "--again", 1), reopens = integerOption(args, "--reopens", 1);
    const std::chrono::seconds apart(integerOption(args, "--every", 0));
    std::mt19937 rng(7);
    retriever->waitForImpactIndex();
    std::cout << "open_anon_mb\t" << anonymousMegabytes() << "\n";
    for (int reopen = 0; reopen < reopens; ++reopen) {
        if (reopen > 0) std::this_thread::sleep_for(apart);
        for (int file = 0; file < files; ++file) bench::indexOneFileAgain(store, rng(), rng);
        std::cout << "reopen_ms\t" << openRetriever(store, retriever) << "\n";
        retriever->waitForImpactIndex();
        std::cout << "reopen_anon_mb\t" << anonymousMegabytes() << "\n";
    }
    if (auto queries = option(args, "--answers")) {
        for (const std::string& query : readQueries(*queries))
            printAnswers(query, retriever->searchSync(query, kLimit).results);
    }
    return 0;
}

int openTwice(const std::string& db, const std::vector<std::string>& args) {
    const auto start = Clock::now();
    IndexStore store(db);
    std::unique_ptr<Retriever> retriever;
    openRetriever(store, retriever);
    std::cout << "open_ms\t" << millisecondsSince(start) << "\n";
    if (option(args, "--again")) return reopenAfterBatches(store, retriever, args);
    if (!args.empty() && !args[0].starts_with("--")) {
        IndexStore writer(db);
        Indexer indexer(writer, std::make_shared<Embedder>(), std::make_shared<Enricher>(), indexOptions(args));
        const auto run = Clock::now();
        indexer.index(args[0]);
        std::cout << "reindex_s\t" << millisecondsSince(run) / 1000 << "\n";
    }
    std::cout << "reopen_ms\t" << openRetriever(store, retriever) << "\n";
    return 0;
}

// What the search keeps of its own: the bytes malloc has handed out and not
// taken back, and the page cache of the store's connection.
void printOwnMemory(IndexStore& store) {
    const struct mallinfo2 heap = mallinfo2();
    int cacheUsed = 0, highWater = 0;
    sqlite3_db_status(store.db().handle(), SQLITE_DBSTATUS_CACHE_USED, &cacheUsed, &highWater, 0);
    std::cout << "malloc_in_use_kb\t" << (heap.uordblks + heap.hblkhd) / 1024 << "\nsqlite_cache_kb\t"
              << cacheUsed / 1024 << "\n";
}

int search(const std::string& db, const std::vector<std::string>& args) {
    IndexStore store(db);
    if (auto query = option(args, "--query")) {
        Retriever retriever(store, std::make_shared<Embedder>(), std::make_shared<Enricher>());
        const auto start = Clock::now();
        const Retriever::Outcome outcome = retriever.searchSync(*query, kLimit);
        const double ms = millisecondsSince(start);
        const SearchDiagnostics& d = outcome.diagnostics;
        std::cout << "hits\t" << outcome.results.size() << "\nms\t" << ms << "\nphases_ms\t" << d.setupMS << "\t"
                  << d.embedMS << "\t" << d.vectorMS << "\t" << d.expandMS << "\t" << d.lexicalMS << "\t" << d.fuseMS
                  << "\n";
        return 0;
    }
    if (args.empty()) throw UsageError("search needs a queries file or --query TEXT");
    const auto queries = readQueries(args[0]);
    const int passes = integerOption(args, "--passes", 3);
    std::unique_ptr<Retriever> opened;
    std::cout << "open_ms\t" << openRetriever(store, opened) << "\n";
    Retriever& retriever = *opened;
    for (const auto& query : queries) static_cast<void>(retriever.searchSync(query, kLimit));
    std::vector<std::vector<double>> times(queries.size());
    std::vector<double> cpu(queries.size());
    std::vector<std::array<int, 6>> phases(queries.size());
    std::vector<std::size_t> hits(queries.size());
    std::vector<std::vector<SearchResult>> answers(queries.size());
    for (int pass = 0; pass < passes; ++pass) {
        for (std::size_t i = 0; i < queries.size(); ++i) {
            const double cpuBefore = cpuMilliseconds();
            const auto start = Clock::now();
            const Retriever::Outcome outcome = retriever.searchSync(queries[i], kLimit);
            times[i].push_back(millisecondsSince(start));
            cpu[i] += cpuMilliseconds() - cpuBefore;
            hits[i] = outcome.results.size();
            if (pass + 1 == passes) answers[i] = outcome.results;
            const SearchDiagnostics& d = outcome.diagnostics;
            const std::array<int, 6> phase{d.setupMS, d.embedMS, d.vectorMS, d.expandMS, d.lexicalMS, d.fuseMS};
            for (std::size_t k = 0; k < phase.size(); ++k) phases[i][k] += phase[k];
        }
    }
    const bool showPhases = std::find(args.begin(), args.end(), "--phases") != args.end();
    const bool showAnswers = std::find(args.begin(), args.end(), "--answers") != args.end();
    for (std::size_t i = 0; i < queries.size(); ++i) {
        std::cout << "query\t" << queries[i] << "\t" << hits[i];
        for (double ms : times[i]) std::cout << "\t" << ms;
        std::cout << "\n";
        if (showAnswers) printAnswers(queries[i], answers[i]);
        if (!showPhases) continue;
        std::cout << "phases\t" << queries[i] << "\t" << cpu[i] / std::max(passes, 1);
        for (int ms : phases[i]) std::cout << "\t" << ms;
        std::cout << "\n";
    }
    if (auto idle = option(args, "--idle")) {
        // As the search service does once no search came for a while.
        retriever.releaseMappedPages();
        const double before = cpuMilliseconds();
        std::this_thread::sleep_for(std::chrono::seconds(std::stoi(*idle)));
        std::cout << "idle_cpu_ms\t" << cpuMilliseconds() - before << "\n";
    }
    printOwnMemory(store);
    return 0;
}

int generate(const std::string& db, const std::vector<std::string>& args) {
    if (args.empty()) throw UsageError("generate needs the number of files");
    if (std::filesystem::exists(db)) throw UsageError("generate makes a new database; " + db + " exists");
    const int files = std::stoi(args[0]);
    const int chunksPerFile = args.size() > 1 ? std::stoi(args[1]) : 6;
    std::mt19937 rng(5);
    bench::Vocabulary vocabulary(rng);
    IndexStore store(db);
    bench::RandomQueryEmbedder vectors;
    const auto start = Clock::now();
    bench::fill(store, files, chunksPerFile, vectors, vocabulary);
    std::ofstream out(db + ".queries.txt");
    for (const std::string& query : bench::queries(vocabulary)) out << query << "\n";
    std::cout << "build_s\t" << millisecondsSince(start) / 1000 << "\n";
    return out ? 0 : 1;
}

int run(const std::vector<std::string>& args) {
    if (args.size() >= 3 && args[0] == "index") return index(args[1], args[2], {args.begin() + 3, args.end()});
    if (args.size() >= 2 && args[0] == "search") return search(args[1], {args.begin() + 2, args.end()});
    if (args.size() >= 2 && args[0] == "open") return openTwice(args[1], {args.begin() + 2, args.end()});
    if (args.size() == 2 && args[0] == "start") return start(args[1]);
    if (args.size() >= 2 && args[0] == "generate") return generate(args[1], {args.begin() + 2, args.end()});
    throw UsageError("usage: quarn_bench_driver index DB FOLDER [--ocr-pages N] [--concurrency N]\n"
                     "       quarn_bench_driver search DB (QUERIES [--passes N] [--phases] [--answers] [--idle S] | --query TEXT)\n"
                     "       quarn_bench_driver open DB [FOLDER [--ocr-pages N]]\n"
                     "       quarn_bench_driver open DB --again FILES [--reopens N] [--every S] [--answers QUERIES]\n"
                     "       quarn_bench_driver start DB\n"
                     "       quarn_bench_driver generate DB FILES [CHUNKS]");
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string db = args.size() >= 2 ? args[1] : "";
    try {
        return run(args);
    } catch (const UsageError& error) {
        std::cerr << error.what() << "\n";
        return 2;
    } catch (const std::exception& error) {
        if (SQLiteError::isCorrupt(error)) return damaged(db);
        if (SQLiteError::isMoved(error)) {
            std::cerr << "quarn_bench_driver: " << IndexRepair::movedNotice(db) << "\n";
            return 1;
        }
        std::cerr << "quarn_bench_driver: " << error.what() << "\n";
        return 1;
    }
}
