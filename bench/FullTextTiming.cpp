// The word table's full-text leg (Retriever::bm25) on an index kept by
// timing_Retriever --db PATH: per class of query (rare, common, several
// words, phrase, prefix, CJK), FTS5 ranking every match against the impact
// index, interleaved query by query in one run; p50 and p95 in ms and whether
// both gave the same rows. Also the impact index's build, its file's size
// next to the full-text tables' pages, and its reading.
//
// Usage: timing_FullText PATH [rounds] [limit]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Search/ImpactIndex.hpp"
#include "QuarnKit/Search/Retriever.hpp"
#include "bench/Percentiles.hpp"

namespace {

using namespace quarn;

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double timed(const std::function<void()>& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return msSince(start);
}

struct QueryClass {
    const char* name;
    std::vector<std::string> queries;
};

std::string loadAverage() {
    double load[3] = {0, 0, 0};
    return getloadavg(load, 3) == 3 ? std::to_string(load[0]) : "?";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: timing_FullText PATH [rounds] [limit]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
    const int limit = argc > 3 ? std::atoi(argv[3]) : 400;
    IndexStore store(path);
    std::printf("load %s at the start\n", loadAverage().c_str());

    std::optional<ImpactIndex> built;
    const double buildMS = timed([&] { built = ImpactIndex::build(store.db(), "fts_chunks"); });
    const std::string file = path + ".bench-impact";
    if (!built || !built->write(file)) {
        std::fprintf(stderr, "no impact index\n");
        return 1;
    }
    const double readMS = timed([&] { built = ImpactIndex::read(file); });
    std::vector<std::int64_t> pages;
    try {
        pages = store.db().query(
            "SELECT sum(pgsize) FROM dbstat WHERE name LIKE 'fts_chunks%' AND name NOT LIKE 'fts_chunks_tri%';", {},
            [](const Statement& row) { return row.integer(0); });
    } catch (const SQLiteError&) {  // a library without the dbstat table
    }
    std::printf("impact index: built in %.0f ms, read in %.0f ms, %.1f MB (the word table's pages: %.1f MB)\n",
                buildMS, readMS, static_cast<double>(std::filesystem::file_size(file)) / 1e6,
                pages.empty() ? 0.0 : static_cast<double>(pages[0]) / 1e6);
    std::filesystem::remove(file);

    Retriever retriever(store, nullptr, nullptr);
    retriever.bm25("warm up", limit);  // starts the keeper's build
    retriever.waitForImpactIndex();

    const std::vector<QueryClass> classes = {
        {"rare", {"pitukalox", "minesalox", "vordalkamix", "midallotux"}},
        {"common", {"the", "budget", "report", "data"}},
        {"several words", {"project meeting notes", "the and of", "report 2024", "budget review draft plan"}},
        {"phrase", {"\"the state of the project\"", "\"minutes of the meeting\"", "\"notes on the budget\""}},
        {"prefix", {"budg", "rep", "meet", "project not"}},
        {"CJK", {"会議", "準備", "北京", "东京"}},
    };
    std::printf("\n%-14s %6s %10s %10s %10s %10s %6s\n", "class", "limit", "FTS5 p50", "FTS5 p95", "impact p50",
                "impact p95", "same");
    for (const QueryClass& queryClass : classes) {
        std::vector<double> fts5, impact;
        bool same = true;
        for (int round = 0; round < rounds; ++round) {
            for (const std::string& query : queryClass.queries) {
                std::vector<int64_t> a, b;
                retriever.setUsesImpactIndex(false);
                fts5.push_back(timed([&] { a = retriever.bm25(query, limit); }));
                retriever.setUsesImpactIndex(true);
                impact.push_back(timed([&] { b = retriever.bm25(query, limit); }));
                same = same && a == b;
            }
        }
        const bench::Percentiles before = bench::percentilesOf(fts5), after = bench::percentilesOf(impact);
        std::printf("%-14s %6d %10.2f %10.2f %10.2f %10.2f %6s\n", queryClass.name, limit, before.p50, before.p95,
                    after.p50, after.p95, same ? "yes" : "NO");
    }
    std::printf("load %s at the end\n", loadAverage().c_str());
    return 0;
}
