// The store's two passes over many rows:
//   - backfillProjectRoots over 50,000 files in 2,000 folders (200 top folders
//     below the home folder with 9 sub-folders each; every second top folder
//     is a git project): files per second, folder listings included.
//   - filesNeedingSymbols paging through 100,000 rows (one in four a source
//     file) in pages of 200, as the symbol pass does, each page marked before
//     the next: milliseconds per page. Every page scans the unmarked rows from
//     the start, so the figure shows whether the query needs an index.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "QuarnKit/Index/IndexStore.hpp"

namespace {

namespace fs = std::filesystem;
using quarn::IndexStore;

constexpr int kTopFolders = 200;
constexpr int kSubFolders = 9;
constexpr int kFilesPerFolder = 25;  // 2,000 folders x 25 = 50,000 files
constexpr int kSymbolRows = 100000;
constexpr int kSymbolPage = 200;

// A temporary folder that lives as long as the program.
const fs::path& scratch() {
    static const struct Scratch {
        fs::path path;
        Scratch() {
            std::string pattern = (fs::temp_directory_path() / "quarn-bench-XXXXXX").string();
            if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
            path = pattern;
        }
        ~Scratch() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } folder;
    return folder.path;
}

IndexStore::FileUpsert row(const std::string& path) {
    IndexStore::FileUpsert upsert;
    upsert.path = path;
    upsert.name = fs::path(path).filename().string();
    upsert.uttype = "public.data";
    upsert.quickHash = "0";
    return upsert;
}

// The 2,000 folders on disk and a store of their 50,000 files.
IndexStore& backfillStore() {
    static const std::unique_ptr<IndexStore> store = [] {
        fs::path home = scratch() / "home";
        setenv("HOME", home.c_str(), 1);
        auto opened = std::make_unique<IndexStore>((scratch() / "backfill.sqlite").string());
        opened->db().transaction([&] {
            for (int top = 0; top < kTopFolders; ++top) {
                fs::path project = home / "work" / ("t" + std::to_string(top));
                if (top % 2 == 0) fs::create_directories(project / ".git");
                for (int sub = 0; sub <= kSubFolders; ++sub) {
                    fs::path folder = sub == kSubFolders ? project : project / ("s" + std::to_string(sub));
                    fs::create_directories(folder);
                    for (int file = 0; file < kFilesPerFolder; ++file)
                        opened->upsertFile(row((folder / ("f" + std::to_string(file) + ".txt")).string()));
                }
            }
        });
        return opened;
    }();
    return *store;
}

IndexStore& symbolStore() {
    static const std::unique_ptr<IndexStore> store = [] {
        auto opened = std::make_unique<IndexStore>((scratch() / "symbols.sqlite").string());
        opened->db().transaction([&] {
            for (int i = 0; i < kSymbolRows; ++i)
                opened->upsertFile(row("/data/f" + std::to_string(i) + (i % 4 == 3 ? ".c" : ".txt")));
        });
        return opened;
    }();
    return *store;
}

void BM_BackfillProjectRoots(benchmark::State& state) {
    IndexStore& store = backfillStore();
    std::int64_t files = 0;
    for (auto _ : state) {
        state.PauseTiming();
        store.db().exec("UPDATE files SET project_root = NULL;");
        state.ResumeTiming();
        IndexStore::BackfillResult result = store.backfillProjectRoots();
        files += result.scanned;
        benchmark::DoNotOptimize(result);
    }
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BackfillProjectRoots)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilesNeedingSymbolsPage(benchmark::State& state) {
    IndexStore& store = symbolStore();
    store.db().exec("UPDATE files SET symbols_n = 0;");
    for (auto _ : state) {
        std::vector<IndexStore::FilePath> page = store.filesNeedingSymbols(kSymbolPage);
        state.PauseTiming();
        if (page.empty()) {
            store.db().exec("UPDATE files SET symbols_n = 0;");
        } else {
            store.db().transaction([&] {
                for (const IndexStore::FilePath& file : page)
                    store.db().run("UPDATE files SET symbols_n = 1 WHERE id = ?;", {file.id});
            });
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FilesNeedingSymbolsPage)->Unit(benchmark::kMillisecond)->Iterations(126)->UseRealTime();

}  // namespace
