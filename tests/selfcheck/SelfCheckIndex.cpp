// quarn_selfcheck_index FOLDER: writes the self-check's corpus to
// FOLDER/corpus and indexes it with the real Indexer and the system embedder
// (the one the application takes under QUARN_NO_MLX) into FOLDER/index.sqlite,
// replacing what an earlier run left. The symbol pass runs too, so that the
// application's own background passes find nothing to write. The database is
// closed before the program ends: one file, no write-ahead log beside it.
// FOLDER/empty.sqlite beside it is an index that holds no files, made the
// same way.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>

#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/Embedder.hpp"
#include "QuarnKit/Pipeline/Enricher.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"
#include "QuarnKit/Pipeline/SymbolPass.hpp"
#include "support/FontCaches.hpp"
#include "support/SelfCheckCorpus.hpp"

namespace fs = std::filesystem;

namespace {

int run(const fs::path& folder) {
    fs::remove_all(folder);
    quarn::test::SelfCheckCorpus::write(folder / "corpus");
    const fs::path database = folder / "index.sqlite";
    auto embedder = std::make_shared<quarn::Embedder>();
    {
        quarn::IndexStore store(database.string());
        quarn::Indexer indexer(store, embedder, std::make_shared<quarn::Enricher>(), quarn::IndexOptions{});
        const quarn::IndexReport report = indexer.index(folder / "corpus");
        if (store.symbolCounts().outlined < store.symbolCounts().source)
            static_cast<void>(quarn::SymbolPass(store, embedder).run(100'000));
        std::printf("indexed %d of %d files (%d failed), %d chunks, %d vectors\n", report.indexed, report.scanned,
                    report.failed, report.chunks, report.vectors);
        if (report.indexed == 0 || report.failed > 0) return 1;
    }
    const fs::path empty = folder / "empty.sqlite";
    { quarn::IndexStore store(empty.string()); }
    for (const fs::path& made : {database, empty}) {
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            if (fs::exists(made.string() + suffix)) {
                std::fprintf(stderr, "quarn_selfcheck_index: %s%s was left beside the index\n", made.c_str(), suffix);
                return 1;
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quarn_selfcheck_index FOLDER\n");
        return 2;
    }
    quarn::test::releaseFontCachesAtExit();
    try {
        return run(argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quarn_selfcheck_index: %s\n", error.what());
        return 1;
    }
}
