// searchSync on a generated index (default 10,000 files, 200,000 chunks), the
// chunks and queries embedded by the system embedder; 50 warm queries (1-4
// words, some with filters, some with common words): p50 and p95 in ms, the
// mean time of each phase, and the preload. Then the long queries a user may
// paste (a word repeated hundreds of times, a thousand distinct words, 10,000
// characters), each warm next to the same query cut to its first 64 distinct
// words; the target is at most twice the cut query's time and never 1 s.
// Then filter queries next to a plain word query (target: at most twice its
// time) and queries for words inside mixed-script text.
// Also: opening (the file list and the vector matrix of a new retriever, again
// as on a reopen, then after one vector row was written and once more, and a
// new retriever taking over the file list and the vector index of the one
// before after one file was indexed again), the
// process's CPU time while it waits after its queries, and its resident memory.
//
// Usage: timing_Retriever [files] [chunks per file] [--db PATH] [--memory-statistics]
//   --db PATH   keep the generated index at PATH, and reuse one found there
//               (its build takes minutes); without it a temporary index is
//               built and removed.
//   --memory-statistics  keep SQLite's memory statistics on (as the process
//               did before they were turned off), for an A/B of two runs.
// The warm queries are also timed interleaved, every candidate scored
// against only those that can reach the list.
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/Embedder.hpp"
#include "QuarnKit/Search/Retriever.hpp"
#include "bench/GeneratedIndex.hpp"

namespace {

using namespace quarn;
using namespace quarn::bench;

// A long query as pasted, and the same query cut to its first 64 distinct words.
struct LongQuery {
    std::string label;
    std::string text;
    std::string cut;
};

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The first 64 distinct space-separated words of `text`, joined by spaces.
std::string firstDistinctWords(const std::string& text) {
    std::istringstream in(text);
    std::set<std::string> seen;
    std::string out;
    for (std::string word; seen.size() < 64 && in >> word;) {
        if (seen.insert(word).second) out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

std::vector<LongQuery> longQueries(const Vocabulary& vocabulary) {
    std::vector<LongQuery> out;
    auto add = [&](std::string label, std::string text) {
        std::string cut = firstDistinctWords(text);
        out.push_back({std::move(label), std::move(text), std::move(cut)});
    };
    add("\"a \" x 5,000", repeated("a ", 5000));
    std::string rare, frequent, prose;
    for (std::size_t i = 0; i < 2000; ++i) rare += (i ? " " : "") + vocabulary.at(18000 + i);
    add("2,000 distinct rare words", rare);
    add("\"report\" x 200", repeated("report ", 200));
    add("\"report\" x 400", repeated("report ", 400));
    for (std::size_t i = 0; i < 1700; ++i) frequent += (i ? " " : "") + vocabulary.at(i);
    add("1,700 most frequent words", frequent);
    add("\"report\" x 1,700 (12 KB)", repeated("report ", 1700));
    std::mt19937 rng(17);
    Vocabulary prosaic(rng);
    while (prose.size() < 10000) prose += prosaic.draw() + (rng() % 9 ? " " : ". ");
    add("10,000 characters of prose", prose.substr(0, 10000));
    std::string cjk = repeated("会議の議事録と予算案", 334);
    out.push_back({"10,000 CJK characters", cjk, "会議の議事録と予算案"});
    return out;
}

double medianOf(std::vector<double> xs) {
    std::sort(xs.begin(), xs.end());
    return xs[xs.size() / 2];
}

// Warm times of each long query and of its cut form: the first call, then the
// median of `passes` more. Rows are flushed one by one, so a run stopped by a
// time limit still shows the rows it finished.
void timeLongQueries(Retriever& retriever, const Vocabulary& vocabulary, int passes) {
    std::printf("\n%-30s %8s %10s %10s %10s %8s %6s\n", "long query", "chars", "first ms", "warm ms", "cut ms",
                "ratio", "hits");
    for (const LongQuery& q : longQueries(vocabulary)) {
        SearchDiagnostics phases;
        auto time = [&](const std::string& text, std::size_t* hits) {
            std::vector<double> runs;
            for (int i = 0; i <= passes; ++i) {
                auto t = Clock::now();
                auto outcome = retriever.searchSync(text, 25);
                runs.push_back(msSince(t));
                if (hits) *hits = outcome.results.size();
                phases = outcome.diagnostics;
            }
            double first = runs.front();
            runs.erase(runs.begin());
            return std::make_pair(first, runs.empty() ? first : medianOf(runs));
        };
        std::size_t hits = 0;
        auto [cutFirst, cutWarm] = time(q.cut, nullptr);
        (void)cutFirst;
        auto [first, warm] = time(q.text, &hits);
        std::printf("%-30s %8zu %10.1f %10.1f %10.1f %8.2f %6zu   (vector %d, lexical %d, fuse %d ms)\n",
                    q.label.c_str(), q.text.size(), first, warm, cutWarm, warm / cutWarm, hits, phases.vectorMS,
                    phases.lexicalMS, phases.fuseMS);
        std::fflush(stdout);
    }
}

// Warm median of `passes` calls after a first one, and the result count.
std::pair<double, std::size_t> warmMedian(Retriever& retriever, const std::string& query, int passes) {
    std::size_t hits = retriever.searchSync(query, 25).results.size();
    std::vector<double> runs;
    for (int i = 0; i < std::max(passes, 1); ++i) {
        auto t = Clock::now();
        hits = retriever.searchSync(query, 25).results.size();
        runs.push_back(msSince(t));
    }
    return {medianOf(runs), hits};
}

// Filter queries next to a plain word query on the same index: folder, type
// and extension filters alone (a listing) and with words, and a 40 KB folder
// filter (refused). The target is at most twice the plain query.
void timeFilters(Retriever& retriever, int passes) {
    std::string longFolder = "in:";
    while (longFolder.size() < 40000) longFolder += "/a";
    const std::pair<const char*, std::string> rows[] = {
        {"plain word", "budget"},
        {"in:folder", "in:folder12"},
        {"in:folder + word", "in:folder12 budget"},
        {"type:pdf + word", "type:pdf budget"},
        {"ext:md + word", "ext:md budget"},
        {"type: ext: in: together", "type:pdf ext:pdf in:folder1"},
        {"type: ext: in: + word", "type:pdf ext:pdf in:folder1 budget"},
        {"in:/a/a/... (40 KB) + word", longFolder + " budget"},
    };
    // The filter test of every file as a search made it before the corpus kept
    // each folder and extension (path, name and type per file, the folder
    // folded each time), next to the corpus's test, in the same run.
    const Retriever::Corpus& corpus = retriever.corpus();
    auto medianMS = [&](const std::function<void()>& work) {
        std::vector<double> runs;
        for (int i = 0; i < std::max(passes, 1); ++i) {
            auto t = Clock::now();
            work();
            runs.push_back(msSince(t));
        }
        return medianOf(runs);
    };
    std::printf("\n%-30s %10s %8s %6s %14s %14s\n", "filter query", "warm ms", "ratio", "hits", "per-file ms",
                "in-memory ms");
    const double plain = warmMedian(retriever, rows[0].second, passes).first;
    for (const auto& [label, query] : rows) {
        auto [ms, hits] = warmMedian(retriever, query, passes);
        const QueryFilters filters = QueryFilters::parse(query);
        std::size_t passing = 0;
        const double perFile = medianMS([&] {
            for (std::size_t i = 0; i < corpus.files.size(); ++i) {
                const Retriever::CorpusFile file = corpus.files[i];
                passing += filters.matches(file.path, file.name, file.uttype);
            }
        });
        const double inMemory = medianMS([&] { passing += corpus.passing(filters).size(); });
        std::printf("%-30s %10.1f %8.2f %6zu %14.2f %14.2f\n", label, ms, ms / plain, hits, perFile, inMemory);
        std::fflush(stdout);
    }
}

// Mixed-script text: Latin words, digits and identifiers inside Japanese,
// Chinese and Thai sentences, added to the index once (as 300 files of their
// own under /home/user/mixed/), then queries for the words inside them.
void timeMixedScript(IndexStore& store, const std::shared_ptr<TextEmbedding>& embedder, int passes) {
    const std::pair<const char*, const char*> sentences[] = {
        {"Jpan", "東京の会議でPostgreSQLとKubernetesについて話した。明日の会議は十時からです。資料を準備してください。"},
        {"Hans", "我们在北京开会讨论了Docker部署的问题，版本是3.2。我今天买了书和笔。"},
        {"Thai", "ประชุมเรื่องKubernetesวันที่15มกราคม"},
    };
    if (store.indexedPaths("/home/user/mixed").empty()) {
        store.db().transaction([&] {
            for (int f = 0; f < 300; ++f) {
                const auto& [script, text] = sentences[f % 3];
                IndexStore::FileUpsert row;
                row.name = "mixed-" + std::to_string(f) + ".txt";
                row.path = "/home/user/mixed/" + row.name;
                row.uttype = "public.plain-text";
                row.modifiedAt = 1.6e9;
                row.quickHash = row.name;
                row.tier = 1;
                row.script = script;
                std::int64_t id = store.upsertFile(row);
                std::int64_t chunk = store.insertChunk(id, 0, "body", text, script);
                if (auto vector = embedder->embed(text, script)) store.insertVector(chunk, vector->space, vector->values);
            }
        });
    }
    Retriever retriever(store, embedder, nullptr);
    retriever.preload("Latn");
    std::printf("\n%-30s %10s %6s\n", "mixed-script query", "warm ms", "hits");
    for (const char* query : {"kubernetes", "postgresql", "docker", "会議", "準備", "北京", "书", "東京の会議",
                              "ประชุม"}) {
        auto [ms, hits] = warmMedian(retriever, query, passes);
        std::printf("%-30s %10.1f %6zu\n", query, ms, hits);
        std::fflush(stdout);
    }
}

// Opening as the search service does on every reopen: a new retriever over
// the open store, its file list and the vector matrix of the query space.
void timeOpening(IndexStore& store, const std::shared_ptr<TextEmbedding>& embedder) {
    for (const char* label : {"open", "reopen", "changed", "again"}) {
        // "changed": the first opening after a vector was written (the same
        // bytes again, so the answers stay the same); "again": the next one.
        if (std::string(label) == "changed")
            store.db().run("UPDATE vectors SET data = data WHERE chunk_id = (SELECT MAX(chunk_id) FROM vectors);");
        Retriever retriever(store, embedder, nullptr);
        auto start = Clock::now();
        const std::size_t files = retriever.corpus().files.size();
        const double corpusMS = msSince(start);
        start = Clock::now();
        const VectorIndex& index = retriever.vectorIndex("Latn");
        const double vectorMS = msSince(start);
        const double megabytes = static_cast<double>(index.ids().size() * std::size_t(index.dim) * sizeof(float)) / 1e6;
        std::printf("%-7s: file list %.0f ms (%zu files), vector matrix %.0f ms (%.0f MB, %.0f MB/s)\n", label,
                    corpusMS, files, vectorMS, megabytes, megabytes / (vectorMS / 1000));
    }
    // As the search service reopens after one file was indexed again (its
    // row written anew, its chunks and their vectors replaced): a new
    // retriever taking over the file list and the vector index of the one
    // before; the first round is the first take-over in the process.
    auto previous = std::make_unique<Retriever>(store, embedder, nullptr);
    previous->preload("Latn");
    std::mt19937 rng(17);
    for (int round = 0; round < 5; ++round) {
        indexOneFileAgain(store, static_cast<std::size_t>(round) * 997, rng);
        auto next = std::make_unique<Retriever>(store, embedder, nullptr);
        auto begin = Clock::now();
        next->takeOver(*previous);
        const std::size_t files = next->corpus().files.size();
        const double corpusMS = msSince(begin);
        begin = Clock::now();
        next->preload("Latn");
        std::printf("taken over after one file changed: file list %.0f ms (%zu files), preload %.0f ms\n", corpusMS,
                    files, msSince(begin));
        previous = std::move(next);
    }
    auto start = Clock::now();
    IndexStore::VectorMatrix rows = store.loadVectorMatrix("Latn");
    const double readMS = msSince(start);
    start = Clock::now();
    VectorIndex index(std::move(rows.ids), rows.dim, std::move(rows.matrix));
    std::printf("         of the matrix: reading the rows %.0f ms, centring and scaling them %.0f ms\n", readMS,
                msSince(start));
}

// The warm queries, each searched in turn by a retriever that scores every
// candidate and by one that scores only those that can reach the list, three
// passes: p50 and p95 of both, and of their fusion phases.
void timeScoringAB(IndexStore& store, const std::shared_ptr<TextEmbedding>& embedder,
                   const std::vector<std::string>& list) {
    Retriever every(store, embedder, nullptr), bounded(store, embedder, nullptr);
    every.setScoresEveryCandidate(true);
    every.preload("Latn");
    bounded.preload("Latn");
    std::vector<double> times[2], fuse[2];
    for (int pass = 0; pass < 4; ++pass) {
        for (const std::string& q : list) {
            for (int side = 0; side < 2; ++side) {
                auto t = Clock::now();
                auto outcome = (side == 0 ? every : bounded).searchSync(q, 25);
                if (pass == 0) continue;  // warming
                times[side].push_back(msSince(t));
                fuse[side].push_back(outcome.diagnostics.fuseMS);
            }
        }
    }
    for (int side = 0; side < 2; ++side) {
        auto p = [](std::vector<double> xs, double at) {
            std::sort(xs.begin(), xs.end());
            return xs[static_cast<std::size_t>(at * static_cast<double>(xs.size() - 1))];
        };
        std::printf("%-22s p50 %.1f ms, p95 %.1f ms; fusion p50 %.0f ms, p95 %.0f ms\n",
                    side == 0 ? "every candidate:" : "bounded candidates:", p(times[side], 0.5),
                    p(times[side], 0.95), p(fuse[side], 0.5), p(fuse[side], 0.95));
    }
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU time the process spends while it waits after its queries, and its memory.
void measureIdle(int seconds) {
    const double before = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double used = cpuSeconds() - before;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    std::printf("idle: %.1f ms of CPU over %d s; resident %.0f MB, peak %.0f MB\n", used * 1000, seconds,
                static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6,
                static_cast<double>(usage.ru_maxrss) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<std::filesystem::path> keep;
    int passes = 3;
    for (std::size_t i = 0; i < args.size();) {
        if (args[i] == "--memory-statistics") {
            // SQLite's memory statistics on, as before they were turned off:
            // initialised here, SQLite keeps them whatever a connection asks.
            sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 1);
            sqlite3_initialize();
            args.erase(args.begin() + static_cast<long>(i));
        } else if ((args[i] == "--db" || args[i] == "--passes") && i + 1 < args.size()) {
            if (args[i] == "--db") keep = args[i + 1];
            else passes = std::atoi(args[i + 1].c_str());
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        } else {
            ++i;
        }
    }
    const int files = args.size() > 0 ? std::atoi(args[0].c_str()) : 10000;
    const int chunksPerFile = args.size() > 1 ? std::atoi(args[1].c_str()) : 20;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "quarn-retriever-timing";
    std::filesystem::path db = keep ? *keep : dir / "index.sqlite";
    const bool reuse = keep && std::filesystem::exists(db);
    if (!keep) std::filesystem::remove_all(dir);
    std::filesystem::create_directories(db.parent_path());
    std::mt19937 rng(5);
    Vocabulary vocabulary(rng);
    auto embedder = std::make_shared<Embedder>();
    auto start = Clock::now();
    IndexStore store(db.string());
    std::printf("store opened in %.1f ms\n", msSince(start));
    start = Clock::now();
    if (reuse) {
        std::printf("reusing the index at %s\n", db.c_str());
    } else {
        fill(store, files, chunksPerFile, *embedder, vocabulary);
        std::printf("built %d files, %d chunks in %.1f s\n", files, files * chunksPerFile, msSince(start) / 1000);
    }

    timeOpening(store, embedder);
    Retriever retriever(store, embedder, nullptr);
    start = Clock::now();
    retriever.preload("Latn");
    std::printf("preload: %.0f ms\n", msSince(start));
    std::vector<std::string> list = queries(vocabulary);
    for (const std::string& q : list) (void)retriever.searchSync(q, 25);  // warm the caches
    std::vector<double> times;
    SearchDiagnostics sum;
    for (const std::string& q : list) {
        auto t = Clock::now();
        auto outcome = retriever.searchSync(q, 25);
        times.push_back(msSince(t));
        const auto& d = outcome.diagnostics;
        sum.setupMS += d.setupMS, sum.embedMS += d.embedMS, sum.vectorMS += d.vectorMS;
        sum.expandMS += d.expandMS, sum.lexicalMS += d.lexicalMS, sum.fuseMS += d.fuseMS;
        std::printf("  %-28s %7.1f ms  (lexical %d ms, fuse %d ms, %zu results)\n", q.c_str(), times.back(),
                    d.lexicalMS, d.fuseMS, outcome.results.size());
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    auto percentile = [&](double p) { return sorted[static_cast<std::size_t>(p * (sorted.size() - 1))]; };
    const double n = static_cast<double>(list.size());
    std::printf("searchSync over %zu queries: p50 %.1f ms, p95 %.1f ms\n", list.size(), percentile(0.5), percentile(0.95));
    std::printf("mean phases: setup %.1f, embed %.1f, vector %.1f, expand %.1f, lexical %.1f, fuse %.1f ms\n",
                sum.setupMS / n, sum.embedMS / n, sum.vectorMS / n, sum.expandMS / n, sum.lexicalMS / n, sum.fuseMS / n);
    timeScoringAB(store, embedder, list);
    measureIdle(3);
    timeLongQueries(retriever, vocabulary, passes);
    timeFilters(retriever, passes);
    timeMixedScript(store, embedder, passes);
    if (!keep) std::filesystem::remove_all(dir);
    return 0;
}
