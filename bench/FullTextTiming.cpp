// The word table's full-text leg (Retriever::bm25) on an index kept by
// timing_Retriever --db PATH: per class of query (rare, common, several
// words, phrase, prefix, CJK), FTS5 ranking every match against the impact
// index, interleaved query by query in one run; p50 and p95 in ms and whether
// both gave the same rows. Also the impact index's build, its file's size
// next to the full-text tables' pages, and its reading. Last, the index
// brought up to date after batches of 1 and 50 files indexed again (the
// index at PATH changes), against building it whole, interleaved.
//
// Usage: timing_FullText PATH [rounds] [limit] [update rounds]
#include <stdlib.h>
#include <time.h>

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
#include "bench/GeneratedIndex.hpp"
#include "bench/Percentiles.hpp"

namespace {

using namespace quarn;

double timed(const std::function<void()>& body) {
    const auto start = bench::Clock::now();
    body();
    return bench::msSince(start);
}

struct QueryClass {
    const char* name;
    std::vector<std::string> queries;
};

std::string loadAverage() {
    double load[3] = {0, 0, 0};
    return getloadavg(load, 3) == 3 ? std::to_string(load[0]) : "?";
}

// The calling thread's processor time in ms: on a loaded machine the wall
// time is mostly waiting for a core.
double threadCPUms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Per batch size, rounds of that many files indexed again, each followed by
// the index brought up to date from the last one and the index built whole
// (in alternating order), both compared member for member, and the updated
// index's file written. Wall and processor ms.
void timeUpdates(IndexStore& store, ImpactIndex kept, const std::string& file, int rounds) {
    std::mt19937 rng(7);
    std::printf("\n%-6s %10s %10s %10s %10s %10s %10s %10s %6s  load\n", "batch", "update p50", "update max",
                "(CPU p50)", "build p50", "build max", "(CPU p50)", "write p50", "equal");
    for (int batch : {1, 50}) {
        std::vector<double> updates, builds, writes, updateCPU, buildCPU;
        bool equal = true;
        for (int round = 0; round < rounds; ++round) {
            for (int f = 0; f < batch; ++f)
                bench::indexOneFileAgain(store, static_cast<std::size_t>((round * batch + f) * 997 + batch), rng);
            std::optional<ImpactIndex> updated, built;
            const auto update = [&] {
                const double cpu = threadCPUms();
                updates.push_back(timed([&] { updated = kept.updated(store.db(), "fts_chunks"); }));
                updateCPU.push_back(threadCPUms() - cpu);
            };
            const auto build = [&] {
                const double cpu = threadCPUms();
                builds.push_back(timed([&] { built = ImpactIndex::build(store.db(), "fts_chunks"); }));
                buildCPU.push_back(threadCPUms() - cpu);
            };
            if (round % 2 == 0) {
                update();
                build();
            } else {
                build();
                update();
            }
            equal = equal && updated && built && *updated == *built;
            if (!updated) {
                std::printf("batch of %d: the index was not brought up to date\n", batch);
                return;
            }
            writes.push_back(timed([&] { updated->write(file); }));
            kept = std::move(*updated);
        }
        const bench::Percentiles update = bench::percentilesOf(updates), build = bench::percentilesOf(builds),
                                 write = bench::percentilesOf(writes);
        std::printf("%-6d %10.1f %10.1f %10.1f %10.0f %10.0f %10.0f %10.1f %6s  %s\n", batch, update.p50,
                    update.longest, bench::percentilesOf(updateCPU).p50, build.p50, build.longest,
                    bench::percentilesOf(buildCPU).p50, write.p50, equal ? "yes" : "NO", loadAverage().c_str());
    }
    std::filesystem::remove(file);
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
    const int updateRounds = argc > 4 ? std::atoi(argv[4]) : 4;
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
    ImpactIndex kept = *built;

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
    timeUpdates(store, std::move(kept), file, updateRounds);
    std::printf("load %s at the end\n", loadAverage().c_str());
    return 0;
}
